// pwagent: the Postwick engine of one desktop session, a D-Bus service
// started on demand. Its start-up only serves; the agent runs when a client
// asks for it.

#include "agent.h"
#include "agenthost.h"
#include "clock.h"
#include "desktopnotifier.h"
#include "enginefactory.h"
#include "messageboxes.h"
#include "temporarylogfile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the engine in order: a running agent finishes the
// file or message at hand and stops first.
void stopInOrderOnSignals(QCoreApplication& app, AgentHost& host)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &host] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        host.stopRequest();
        auto* wait = new QTimer(&app);
        QObject::connect(wait, &QTimer::timeout, &app, [&app, &host] {
            if (host.state() == Agent::NotRunning)
                app.quit();
            else
                host.stopRequest(); // an agent started after the signal came
        });
        wait->start(50);
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("pwagent"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "pwagent: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    DesktopNotifier notifier(bus);
    MessageBoxes::SetPresenter(&notifier);

    SystemClock clock;
    QString temporaryLogName; // the process's, across every agent it loads
    AgentHost host(clock, temporaryLogName);
    EngineFactory factory(bus, host);
    factory.registerOn(bus);
    if (!bus.registerService(QLatin1StringView(EngineFactory::ServiceName))) {
        std::fprintf(stderr, "pwagent: an engine already serves this session\n");
        MessageBoxes::SetPresenter(nullptr);
        return 1;
    }
    stopInOrderOnSignals(app, host);
    // Engines that were killed could not delete their logs.
    TemporaryLogFile::RemoveLeftovers();

    // Started by the bus, the engine must not outlive it.
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [&bus, &app] {
        if (!bus.isConnected())
            app.quit();
    });
    busCheck.start(1000);

    const int rc = app.exec();
    host.unload();
    MessageBoxes::SetPresenter(nullptr);
    return rc;
}
