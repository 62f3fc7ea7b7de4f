// pwagent: the Postwick engine of one desktop session, a D-Bus service
// started on demand. Its start-up only serves; the agent runs when a client
// asks for it.

#include "agentcontrol.h"
#include "desktopnotifier.h"
#include "enginefactory.h"
#include "engineobjects.h"
#include "mdlagent.h"
#include "messageboxes.h"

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
void stopInOrderOnSignals(QCoreApplication& app)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        AgentControl::StopRequest();
        auto* wait = new QTimer(&app);
        QObject::connect(wait, &QTimer::timeout, &app, [&app] {
            if (MdlAgent::AgentRunning == MdlAgent::NotRunning)
                app.quit();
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

    EngineFactory factory(bus);
    bus.registerObject(QLatin1StringView(EngineFactory::ObjectPath), &factory,
                       QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QLatin1StringView(EngineFactory::ServiceName))) {
        std::fprintf(stderr, "pwagent: an engine already serves this session\n");
        MessageBoxes::SetPresenter(nullptr);
        return 1;
    }
    AgentControl::SetStateListener(
        [](qint32) { EngineObjects::FrmAgentState::FireEventAgentState(); });
    stopInOrderOnSignals(app);

    // Started by the bus, the engine must not outlive it.
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [&bus, &app] {
        if (!bus.isConnected())
            app.quit();
    });
    busCheck.start(1000);

    const int rc = app.exec();
    AgentControl::UnloadWindow();
    MessageBoxes::SetPresenter(nullptr);
    return rc;
}
