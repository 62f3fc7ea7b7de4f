#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

class ClsAgentState;
class ClsGetLog;
class ClsStartStopEng;
class QAction;
class QDBusServiceWatcher;
class QPushButton;
class QTimer;

// The rules behind the console's Start, Stop, Configuration and Exit: when
// each is allowed, what it asks of the engine, and what an exit does while
// the agent runs. It holds the console's objects in the engine, follows the
// agent's state event and enables the commands' controls as the state
// allows; the window shows the state it reports.
class AgentSwitch : public QObject
{
    Q_OBJECT

public:
    // The controls whose use depends on the agent's state; the window owns
    // them.
    struct Controls
    {
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        QPushButton* configure = nullptr;
        QPushButton* exit = nullptr;
        QAction* startItem = nullptr;
        QAction* stopItem = nullptr;
        QAction* configureItem = nullptr;
    };

    // What the window shows of the agent: the state's name and lamp.
    enum class Display
    {
        Inactive,
        Starting,
        Active,
        Stopping
    };

    // Creates the console's objects in the engine on `bus`.
    AgentSwitch(const QDBusConnection& bus, const Controls& controls, QObject* parent = nullptr);
    ~AgentSwitch() override;

    // The console has started: an agent started before it (by pwctl, or by
    // a console that ended) is shown as running, so that Start is not
    // offered for it; otherwise the agent starts when so configured.
    void takeOver();

    void startAgent();
    void stopAgent();
    // Ends the console; a running agent is stopped first, and the console
    // ends once the engine reports it stopped.
    void exit();
    // The tray menu's commands, carried out once the menu has closed.
    void startAfterMenu();
    void stopAfterMenu();
    void exitAfterMenu();

    // The handler of the engine's state event; Running (1) or NotRunning (0),
    // other values change nothing.
    void applyAgentState(int state);

    // Whether the configuration may be opened: only while the agent is known
    // to be stopped. When not, the user is told why.
    bool configurationAllowed();

    // The console ends: its commands stop waiting and its objects in the
    // engine are released.
    void release();

Q_SIGNALS:
    void displayChanged(AgentSwitch::Display display);
    // The agent has been reported running, or stopped.
    void runningChanged(bool running);
    // The console is to end now.
    void exitConfirmed();

private:
    void createEngineObjects();
    void engineLost();
    void setCommandsEnabled(bool start, bool stop);
    void setConfigurationEnabled(bool enabled);
    QTimer* addTimer(const QString& name);

    QDBusConnection m_bus;
    Controls m_controls;

    std::unique_ptr<ClsGetLog> m_logObject;
    std::unique_ptr<ClsAgentState> m_stateEvents;
    std::unique_ptr<ClsAgentState> m_stateQuery;
    std::unique_ptr<ClsStartStopEng> m_agentControl;
    QDBusServiceWatcher* m_engineWatcher = nullptr;

    bool m_startAtLaunch = false;
    // The console ends when the agent is next reported stopped.
    bool m_exitWhenStopped = false;

    QTimer* m_exitTimer = nullptr;
    QTimer* m_deferredExit = nullptr;
    QTimer* m_deferredStart = nullptr;
    QTimer* m_deferredStop = nullptr;
};
