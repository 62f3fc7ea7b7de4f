#pragma once

#include "agentlog.h"
#include "agentsettings.h"
#include "mailsession.h"
#include "passcontrol.h"
#include "profiletable.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <memory>

class Clock;
class StateStore;

// The agent: it starts (settings, profiles), then repeats at the configured
// interval (or once) a cycle over the active profiles: log on, outbound pass,
// inbox pass, log off. A stop request only sets a flag that the cycle honours
// at its next check point, so no file or message is ever left half done.
//
// It never shows anything: its boxes go through MessageBoxes (desktop
// notifications in the engine), its lines through the log.
class Agent : public QObject, private PassControl
{
    Q_OBJECT

public:
    enum State : qint32
    {
        NotRunning = 0,
        Running = 1
    };

    // `temporaryLogName` is the engine process's temporary log (see
    // AgentLog); it outlives the agent.
    Agent(Clock& clock, QString& temporaryLogName, QObject* parent = nullptr);
    // Deletes the temporary log (its name is kept for the next agent).
    ~Agent() override;

    // Starts the agent; false when the start failed (it has stopped again).
    bool start();
    // Starts the agent for one cycle, after which it stops (as with
    // AutoExit), whatever interval the settings give.
    bool startOneCycle();
    // The start/stop toggle: asks a running agent to stop, starts a stopped one.
    void startOrStop();

    qint32 state() const { return m_state; }
    bool stopRequested() const { return m_stopRequested; }
    // Whether the last stop was asked for (a stop request, or the end of a
    // run of one cycle) rather than made by the agent itself (a failed
    // start, no active profile, an outbound folder missing).
    bool lastStopRequested() const { return m_lastStopRequested; }
    const AgentSettings& settings() const { return m_settings; }
    const ProfileTable& profiles() const { return m_profiles; }
    const AgentLog& log() const { return m_log; }
    // True while one of the agent's own functions is on the stack (a start,
    // a tick, a cycle): its pumps serve other events then, and it must not
    // be deleted from one of them.
    bool working() const { return m_working > 0; }

    // What an interval that is zero, negative, not a number or of an unknown
    // unit becomes: a logon per minute, not one per tick.
    static constexpr qint64 FallbackIntervalSeconds = 60;

Q_SIGNALS:
    // After every change of the running flag, synchronously.
    void stateChanged(qint32 state);
    // The agent's outermost function has returned (see working()).
    void workEnded();

private:
    class WorkScope;

    bool startRun(bool oneCycle);
    bool readConfiguration();
    // One cycle (AutoExit, or a start for one cycle), or the interval
    // between cycles, made sound (logged when it had to be).
    void choosePace();
    // Opens the agent's memory across crashes; false (logged) when it cannot.
    bool openStateStore();
    // Every 100 ms while running: starts a cycle when the interval is over.
    void tick();
    void runCycle();

    void setState(qint32 state);
    // Logs on with the profile; false when it is to be skipped.
    bool logOn(ProfileRecord& profile, qint32& skipped);
    void logOff();
    // Logs off, and logs what the logoff reports.
    void endSession();

    // What the passes ask of the agent.
    bool stopPending() const override;
    void stopNow() override;
    void enterProfileLogSection() override;
    StateStore* stateStore() override;

    Clock& m_clock;
    AgentSettings m_settings;
    ProfileTable m_profiles;
    AgentLog m_log;
    MailSession m_session;
    // Open while the agent runs.
    std::unique_ptr<StateStore> m_stateStore;
    QTimer m_cycleTimer;
    qint32 m_state = NotRunning;
    bool m_stopRequested = false;
    bool m_stopAskedFor = false; // m_stopRequested came from outside, or the one cycle ended
    bool m_lastStopRequested = false;
    bool m_sessionActive = false;
    QString m_currentProfile;
    QString m_loggedProfile;
    bool m_oneCycle = false; // this run: one cycle, then stop
    qint64 m_intervalSeconds = 0;
    qint64 m_waitStartMs = -1; // on the clock's elapsed time; -1: not waiting
    bool m_firstCycleDone = false;
    int m_working = 0;
};
