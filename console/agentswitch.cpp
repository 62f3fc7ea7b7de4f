#include "agentswitch.h"

#include "engineclient.h"
#include "leadingnumber.h"
#include "messageboxes.h"
#include "settingsstore.h"

#include <QAction>
#include <QDBusServiceWatcher>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

void exclaim(const QString& text)
{
    MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
}

// A flag is on exactly when its number is 1.
bool settingIsOn(const QString& name)
{
    return LeadingNumber(SettingsStore::Value(SettingsStore::GlobalConfig, name)) == 1;
}

} // namespace

AgentSwitch::AgentSwitch(const QDBusConnection& bus, const Controls& controls, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_controls(controls)
{
    // No value the configuration window stores in AutoExit (-1, or an
    // interval followed by its unit digit) reads as 1, so the console starts
    // out ending with the agent only when the setting was written by hand;
    // the exit command asks for it.
    m_startAtLaunch = settingIsOn(SettingsStore::AutoInit);
    m_exitWhenStopped = settingIsOn(SettingsStore::AutoExit);

    m_exitTimer = addTimer(u"Timer2"_s);
    m_deferredExit = addTimer(u"Timer3"_s);
    m_deferredStart = addTimer(u"TimerInitAgent"_s);
    m_deferredStop = addTimer(u"TimerStopAgent"_s);
    connect(m_exitTimer, &QTimer::timeout, this, &AgentSwitch::exitConfirmed);
    connect(m_deferredExit, &QTimer::timeout, this, &AgentSwitch::exit);
    // The agent may have started or stopped by itself while the command
    // waited: a stop of a stopped agent, for one, brings no event to end
    // "Stopping".
    connect(m_deferredStart, &QTimer::timeout, this, [this] {
        if (m_controls.start->isEnabled())
            startAgent();
    });
    connect(m_deferredStop, &QTimer::timeout, this, [this] {
        if (m_controls.stop->isEnabled())
            stopAgent();
    });

    createEngineObjects();
    // An engine that ends while the console holds its objects has failed:
    // its agent has stopped with it, and no event will say so.
    m_engineWatcher = new QDBusServiceWatcher(u"org.vorlan.PostwickAgentEngine"_s, m_bus,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_engineWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &AgentSwitch::engineLost);
}

AgentSwitch::~AgentSwitch() = default;

QTimer* AgentSwitch::addTimer(const QString& name)
{
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(100);
    timer->setSingleShot(true);
    return timer;
}

void AgentSwitch::createEngineObjects()
{
    m_logObject = std::make_unique<ClsGetLog>(m_bus);
    m_stateEvents = std::make_unique<ClsAgentState>(m_bus);
    m_stateQuery = std::make_unique<ClsAgentState>(m_bus);
    m_agentControl = std::make_unique<ClsStartStopEng>(m_bus);
    connect(m_stateEvents.get(), &ClsAgentState::AgentState, this, &AgentSwitch::applyAgentState);
}

void AgentSwitch::engineLost()
{
    // New objects start a new engine, whose agent is not running; an exit
    // that waited for the stop goes ahead.
    createEngineObjects();
    applyAgentState(NotRunning);
}

void AgentSwitch::takeOver()
{
    // A start of a running agent brings no event to end "Starting".
    if (m_stateQuery->agentState() == Running) {
        setConfigurationEnabled(false);
        applyAgentState(Running);
    } else if (m_startAtLaunch) {
        startAgent();
    }
}

void AgentSwitch::setCommandsEnabled(bool start, bool stop)
{
    m_controls.start->setEnabled(start);
    m_controls.stop->setEnabled(stop);
    m_controls.startItem->setEnabled(start);
    m_controls.stopItem->setEnabled(stop);
}

void AgentSwitch::setConfigurationEnabled(bool enabled)
{
    m_controls.configure->setEnabled(enabled);
    m_controls.configureItem->setEnabled(enabled);
}

void AgentSwitch::startAgent()
{
    Q_EMIT displayChanged(Display::Starting);
    setCommandsEnabled(false, false);
    setConfigurationEnabled(false);
    if (!m_agentControl || m_agentControl->StartMailAgent())
        return;
    // No event will come to end the wait: the display goes back to where it
    // was, and the user learns why.
    const QString why = m_agentControl->errorText();
    Q_EMIT displayChanged(Display::Inactive);
    setCommandsEnabled(true, false);
    setConfigurationEnabled(true);
    exclaim(u"The Postwick agent could not be started: "_s + why);
}

void AgentSwitch::stopAgent()
{
    Q_EMIT displayChanged(Display::Stopping);
    setCommandsEnabled(false, false);
    if (!m_agentControl || m_agentControl->StopMailAgent())
        return;
    const QString why = m_agentControl->errorText();
    Q_EMIT displayChanged(Display::Active);
    setCommandsEnabled(false, true);
    m_controls.exit->setEnabled(true);
    exclaim(u"The Postwick agent could not be stopped: "_s + why);
}

void AgentSwitch::applyAgentState(int state)
{
    if (state == NotRunning) {
        setCommandsEnabled(true, false);
        setConfigurationEnabled(true);
        Q_EMIT displayChanged(Display::Inactive);
        Q_EMIT runningChanged(false);
        if (m_exitWhenStopped)
            m_exitTimer->start();
    } else if (state == Running) {
        setCommandsEnabled(false, true);
        Q_EMIT displayChanged(Display::Active);
        Q_EMIT runningChanged(true);
    }
}

void AgentSwitch::exit()
{
    if (m_stateQuery && m_stateQuery->agentState() == Running) {
        const bool before = m_exitWhenStopped;
        m_controls.exit->setEnabled(false);
        m_exitWhenStopped = true;
        stopAgent();
        // A stop that failed gave Exit back; no exit is pending then, and a
        // later Stop must not end the console.
        if (m_controls.exit->isEnabled())
            m_exitWhenStopped = before;
        return;
    }
    Q_EMIT exitConfirmed();
}

void AgentSwitch::startAfterMenu()
{
    m_deferredStart->start();
}

void AgentSwitch::stopAfterMenu()
{
    m_deferredStop->start();
}

void AgentSwitch::exitAfterMenu()
{
    m_deferredExit->start();
}

bool AgentSwitch::configurationAllowed()
{
    const int state = m_stateQuery ? m_stateQuery->agentState() : -1;
    if (state == Running) {
        exclaim(u"Postwick is active. To access configuration you must stop it first"_s);
        return false;
    }
    // Without an answer the agent may be running all the same; changing its
    // profiles under it is not safe.
    if (state != NotRunning) {
        exclaim(u"Postwick cannot tell whether the agent is running, so the "
                u"configuration cannot be opened: "_s +
                (m_stateQuery ? m_stateQuery->errorText() : QString()));
        return false;
    }
    return true;
}

void AgentSwitch::release()
{
    for (QTimer* timer : {m_exitTimer, m_deferredExit, m_deferredStart, m_deferredStop})
        timer->stop();
    // The engine may end once released; that is no failure to recover from.
    delete m_engineWatcher;
    m_engineWatcher = nullptr;
    m_logObject.reset();
    m_stateEvents.reset();
    m_stateQuery.reset();
    m_agentControl.reset();
}
