#include "pwctl.h"

#include "engineclient.h"
#include "logfollower.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const char Usage[] =
    "usage: pwctl COMMAND\n"
    "\n"
    "The command line of the Postwick engine of this session.\n"
    "\n"
    "  start              start the agent and stay until it stops; Ctrl-C,\n"
    "                     SIGTERM or SIGHUP stops it in order (for a service\n"
    "                     manager), also when it arrives during the start\n"
    "  stop               ask the agent to stop after the file or message at hand\n"
    "  state              print Running or NotRunning\n"
    "  wait [SECONDS]     wait until the agent has stopped (default 3600 s)\n"
    "  log [-f]           print the agent's log; -f follows it\n"
    "  run-once           run the agent for one cycle, whatever interval the\n"
    "                     settings give, and print what it logged\n"
    "  --help             this text\n"
    "\n"
    "Exit codes:\n"
    "  0  done: for start and run-once, the agent stopped because it was asked\n"
    "     to (pwctl stop, a signal, the end of the one cycle)\n"
    "  1  the agent did not start, stopped by itself (no active profile left,\n"
    "     an outbound folder missing, the profile file missing), or its\n"
    "     run-once logged errors\n"
    "  2  wrong command line\n"
    "  3  the engine cannot be reached, or it or the session bus ended while\n"
    "     the agent ran\n"
    "  4  wait timed out\n";

int failWith(const QString& message, int code)
{
    std::fprintf(stderr, "pwctl: %s\n", qPrintable(message));
    return code;
}

int unreachable(const EngineObject& object)
{
    return failWith(object.errorText(), ExitUnreachable);
}

const char* stateName(int state)
{
    return state == Running ? "Running" : "NotRunning";
}

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

std::function<void()> interruptHandler;
bool interruptPending = false;

// From the first call on, SIGINT, SIGTERM and SIGHUP (a closed terminal) no
// longer end pwctl: each calls `handler`, the latest given, in the event
// loop. A signal that arrives while there is no handler, or during a call
// to the engine (which runs no event loop), waits for the next handler: a
// pwctl killed during the start would leave the agent running.
void onInterrupt(std::function<void()> handler)
{
    interruptHandler = std::move(handler);
    if (signalPipe[0] < 0) {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        auto* notifier =
            new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte;
            while (::read(signalPipe[0], &byte, 1) > 0) {
            }
            if (interruptHandler)
                interruptHandler();
            else
                interruptPending = true;
        });
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }
    if (interruptPending && interruptHandler) {
        interruptPending = false;
        onSignal(0); // handled once the event loop runs
    }
}

enum class Waited
{
    Stopped,
    TimedOut,
    EngineGone,
    BusGone
};

// How often a wait looks whether the session bus is still there: a bus that
// goes away says nothing to its clients' service watchers.
constexpr int BusCheckMs = 200;

// Waits until the agent reports NotRunning, `timeoutMs` passes (negative: no
// limit), or the engine process or the session bus ends without saying so
// (killed, crashed): a service manager must see that, not a pwctl waiting for
// ever. With `control`, a signal asks the agent to stop, and ends the wait
// when the engine can no longer be asked.
Waited waitUntilStopped(ClsAgentState& state, int timeoutMs, ClsStartStopEng* control = nullptr)
{
    QEventLoop loop;
    if (control) {
        onInterrupt([&loop, control] {
            if (!control->StopMailAgent())
                loop.exit(int(QDBusConnection::sessionBus().isConnected() ? Waited::EngineGone
                                                                          : Waited::BusGone));
        });
    }
    const auto noHandler = qScopeGuard([] { interruptHandler = nullptr; });
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &loop, [&loop] {
        if (!QDBusConnection::sessionBus().isConnected())
            loop.exit(int(Waited::BusGone));
    });
    busCheck.start(BusCheckMs);
    QObject::connect(&state, &ClsAgentState::AgentState, &loop, [&loop](int s) {
        if (s == NotRunning)
            loop.exit(int(Waited::Stopped));
    });
    QDBusServiceWatcher engine(state.engineName(), QDBusConnection::sessionBus(),
                               QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&engine, &QDBusServiceWatcher::serviceUnregistered, &loop,
                     [&loop] { loop.exit(int(Waited::EngineGone)); });
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(int(Waited::TimedOut)); });
    // The event, or the end of the engine, may have come before we listened:
    // ask once more.
    QTimer::singleShot(0, &loop, [&loop, &state] {
        const int s = state.agentState();
        if (s == NotRunning)
            loop.exit(int(Waited::Stopped));
        else if (s < 0)
            loop.exit(int(Waited::EngineGone));
    });
    return Waited(loop.exec());
}

// The exit of a wait that did not end with the agent's stop.
int ended(Waited waited)
{
    if (waited == Waited::BusGone)
        return failWith(u"the session bus ended while the agent ran"_s, ExitUnreachable);
    return failWith(u"the engine ended while the agent ran"_s, ExitUnreachable);
}

// After the agent's stop: a failure unless the stop was asked for.
int stoppedAsAsked(ClsAgentState& state)
{
    switch (state.lastStopRequested()) {
    case 1:
        return ExitOk;
    case 0:
        return failWith(u"the agent stopped without being asked to; see pwctl log"_s, ExitFailed);
    default:
        return unreachable(state);
    }
}

int start()
{
    // From here on a signal is kept until the agent can be asked to stop.
    onInterrupt({});
    ClsAgentState state;
    if (!state.isValid())
        return unreachable(state);
    ClsStartStopEng control;
    if (!control.StartMailAgent())
        return unreachable(control);
    // A stop asked for during the start may have ended the agent already.
    const int started = state.agentState();
    if (started < 0)
        return unreachable(state);
    if (started != Running)
        return stoppedAsAsked(state);
    const Waited waited = waitUntilStopped(state, -1, &control);
    return waited == Waited::Stopped ? stoppedAsAsked(state) : ended(waited);
}

int stop()
{
    ClsStartStopEng control;
    if (!control.isValid())
        return unreachable(control);
    return control.StopMailAgent() ? ExitOk : unreachable(control);
}

int printState()
{
    ClsAgentState state;
    const int s = state.isValid() ? state.agentState() : -1;
    if (s < 0)
        return unreachable(state);
    std::printf("%s\n", stateName(s));
    return ExitOk;
}

int waitForStop(const QStringList& args)
{
    bool ok = true;
    const int seconds = args.isEmpty() ? 3600 : args.first().toInt(&ok);
    if (!ok || seconds < 0 || args.size() > 1)
        return failWith(u"wait takes a number of seconds"_s, ExitUsage);
    ClsAgentState state;
    if (!state.isValid())
        return unreachable(state);
    const Waited waited = waitUntilStopped(state, seconds * 1000);
    switch (waited) {
    case Waited::Stopped:
        return ExitOk;
    case Waited::TimedOut:
        return ExitTimeout;
    case Waited::EngineGone:
    case Waited::BusGone:
        break;
    }
    return ended(waited);
}

int printLog(const QStringList& args)
{
    const bool follow = args == QStringList{u"-f"_s};
    if (!args.isEmpty() && !follow)
        return failWith(u"log takes only -f"_s, ExitUsage);
    ClsGetLog log;
    if (!log.isValid())
        return unreachable(log);
    QString path = log.GetTempLogFileName();
    if (path.isEmpty() && !follow)
        return ExitOk; // nothing logged yet
    LogFollower follower(path);
    const auto printNew = [&] {
        // The engine logs under a new name when it had to give up its old
        // one (something else took its place), or once it has logged at all.
        const QString now = follow ? log.GetTempLogFileName() : path;
        if (!now.isEmpty() && now != path) {
            path = now;
            follower = LogFollower(path);
        }
        const QByteArray bytes = follower.newLines();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    printNew();
    if (!follow)
        return ExitOk;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, printNew);
    poll.start(250);
    onInterrupt([&loop] { loop.quit(); });
    const auto noHandler = qScopeGuard([] { interruptHandler = nullptr; });
    loop.exec();
    return ExitOk;
}

int runOnce()
{
    onInterrupt({}); // as for start
    ClsAgentState state;
    if (!state.isValid())
        return unreachable(state);
    ClsGetLog log;
    ClsStartStopEng control;
    if (state.agentState() == Running)
        return failWith(u"the agent is running already"_s, ExitFailed);
    const QString before = log.GetTempLogFileName();
    LogFollower earlier(before);
    earlier.skipPresent();
    if (!control.RunOnce())
        return unreachable(control);
    // Asked now as well: an engine that ends during the run can no longer be
    // asked afterwards.
    const QString early = log.GetTempLogFileName();
    const Waited waited = waitUntilStopped(state, -1, &control);

    const QString path = waited == Waited::Stopped ? log.GetTempLogFileName() : early;
    const QByteArray lines = path == before ? earlier.newLines() : LogFollower(path).newLines();
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
    std::fflush(stdout);
    if (waited != Waited::Stopped)
        return ended(waited);
    // Every run logs at least its start: nothing means that the engine could
    // not write its temporary log, and what the run did is unknown here.
    if (lines.isEmpty())
        return failWith(u"the agent's log of the run could not be read: its temporary folder "
                        u"($TMPDIR) may be full or missing; the permanent log, when one is "
                        u"set, has the lines"_s,
                        ExitFailed);
    if (lines.contains("\xc2\xbb ERROR:"))
        return ExitFailed;
    return stoppedAsAsked(state);
}

} // namespace

int RunPwctl(const QStringList& arguments)
{
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (command == u"--help" || command == u"-h" || command == u"help") {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (command == u"start" && rest.isEmpty())
        return start();
    if (command == u"stop" && rest.isEmpty())
        return stop();
    if (command == u"state" && rest.isEmpty())
        return printState();
    if (command == u"wait")
        return waitForStop(rest);
    if (command == u"log")
        return printLog(rest);
    if (command == u"run-once" && rest.isEmpty())
        return runOnce();
    std::fputs(Usage, stderr);
    return ExitUsage;
}
