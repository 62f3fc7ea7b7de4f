#pragma once

#include <QObject>
#include <QPointer>

class Agent;
class Clock;

// The one agent of the engine process, loaded on the first start request,
// and the start and stop requests that the engine's clients make of it.
class AgentHost : public QObject
{
    Q_OBJECT

public:
    // `temporaryLogName` is the process's temporary log, kept across loads.
    AgentHost(Clock& clock, QString& temporaryLogName, QObject* parent = nullptr);
    ~AgentHost() override;

    // The loaded agent, or null.
    Agent* agent() const;
    // The loaded agent's state; not running when none is loaded.
    qint32 state() const;
    // Whether the last stop of an agent of this process was asked for (see
    // Agent::lastStopRequested()); false before the first stop.
    bool lastStopRequested() const { return m_lastStopRequested; }
    // The temporary log of the process; "" before its first line.
    const QString& temporaryLogName() const { return m_temporaryLogName; }

    enum Cycles
    {
        AsSettingsSay,
        OneCycle // then it stops, whatever interval the settings give
    };
    // Nothing while the agent runs (also during its start); otherwise starts
    // the loaded agent again, or loads one (which starts it). `client` (the
    // client's start/stop object) is who started it, see release().
    void startRequest(const QObject* client = nullptr, Cycles cycles = AsSettingsSay);
    // Asks a running agent to stop at its next check point; nothing otherwise.
    void stopRequest();
    // Unloads the agent (its temporary log is deleted, its name kept).
    void unload();
    // A client let go of its start/stop object: when that object started
    // the agent (or its starter is gone), a running agent is asked to stop
    // and is unloaded once it has stopped, so that no file or message is
    // left half done; a stopped one is unloaded at once. Both happen from
    // the top of the event loop, never inside the agent's own work. Any
    // other client's release leaves the agent alone: only an explicit stop
    // ends an agent someone else started.
    void release(const QObject* client = nullptr);

Q_SIGNALS:
    // The new state, after every change of the loaded agent's running flag.
    void stateChanged(qint32 state);

private:
    void unloadLater();

    Clock& m_clock;
    QString& m_temporaryLogName;
    QPointer<Agent> m_agent;
    QPointer<const QObject> m_startedBy;
    bool m_unloadWhenStopped = false;
    bool m_unloadWhenIdle = false;
    bool m_lastStopRequested = false;
};
