#include "pwctl.h"

#include "engineclient.h"
#include "logfollower.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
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
    "  start              start the agent and stay until it stops; Ctrl-C or\n"
    "                     SIGTERM stops it in order (for a service manager)\n"
    "  stop               ask the agent to stop after the file or message at hand\n"
    "  state              print Running or NotRunning\n"
    "  wait [SECONDS]     wait until the agent has stopped (default 3600 s)\n"
    "  log [-f]           print the agent's log; -f follows it\n"
    "  run-once           start the agent, wait for it to stop, print what it logged\n"
    "                     (with AutoExit -1 in the settings this is one cycle)\n"
    "  --help             this text\n"
    "\n"
    "Exit codes: 0 done; 1 the agent did not start, or its run logged errors;\n"
    "2 wrong command line; 3 the engine cannot be reached, or it ended while\n"
    "the agent ran; 4 wait timed out.\n";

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

// Calls `handler` in the event loop when SIGINT or SIGTERM arrives.
void onInterrupt(QObject* context, std::function<void()> handler)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        handler();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

enum class Waited
{
    Stopped,
    TimedOut,
    EngineGone
};

// Waits until the agent reports NotRunning, `timeoutMs` passes (negative: no
// limit), or the engine process ends without saying so (killed, crashed): a
// service manager must see that, not a pwctl waiting for ever.
Waited waitUntilStopped(ClsAgentState& state, int timeoutMs)
{
    QEventLoop loop;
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

int engineGone()
{
    return failWith(u"the engine ended while the agent ran"_s, ExitUnreachable);
}

int start()
{
    ClsAgentState state;
    if (!state.isValid())
        return unreachable(state);
    ClsStartStopEng control;
    if (!control.StartMailAgent())
        return unreachable(control);
    if (state.agentState() != Running)
        return failWith(u"the agent did not start; see pwctl log"_s, ExitFailed);
    onInterrupt(&state, [&control] { control.StopMailAgent(); });
    return waitUntilStopped(state, -1) == Waited::EngineGone ? engineGone() : ExitOk;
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
    switch (waitUntilStopped(state, seconds * 1000)) {
    case Waited::Stopped:
        return ExitOk;
    case Waited::TimedOut:
        return ExitTimeout;
    case Waited::EngineGone:
        break;
    }
    return engineGone();
}

int printLog(const QStringList& args)
{
    const bool follow = args == QStringList{u"-f"_s};
    if (!args.isEmpty() && !follow)
        return failWith(u"log takes only -f"_s, ExitUsage);
    ClsGetLog log;
    if (!log.isValid())
        return unreachable(log);
    const QString path = log.GetTempLogFileName();
    if (path.isEmpty() && !follow)
        return ExitOk; // nothing logged yet
    LogFollower follower(path);
    const auto printNew = [&] {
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
    onInterrupt(&loop, [&loop] { loop.quit(); });
    loop.exec();
    return ExitOk;
}

int runOnce()
{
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
    if (!control.StartMailAgent())
        return unreachable(control);
    // Asked now as well: an engine that ends during the run can no longer be
    // asked afterwards.
    const QString early = log.GetTempLogFileName();
    onInterrupt(&state, [&control] { control.StopMailAgent(); });
    const Waited waited = waitUntilStopped(state, -1);

    const QString path = waited == Waited::EngineGone ? early : log.GetTempLogFileName();
    const QByteArray lines = path == before ? earlier.newLines() : LogFollower(path).newLines();
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
    std::fflush(stdout);
    if (waited == Waited::EngineGone)
        return engineGone();
    // Every run logs at least its start: nothing means that the engine could
    // not write its temporary log, and what the run did is unknown here.
    if (lines.isEmpty())
        return failWith(u"the agent's log of the run could not be read: its temporary folder "
                        u"($TMPDIR) may be full or missing; the permanent log, when one is "
                        u"set, has the lines"_s,
                        ExitFailed);
    return lines.contains("\xc2\xbb ERROR:") ? ExitFailed : ExitOk;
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
