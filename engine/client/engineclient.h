#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

// The engine's three public classes, as a client holds them. Constructing one
// creates the object in the engine (starting the engine on demand);
// destroying it releases it. Calls wait for the engine's answer. When the
// engine cannot be reached, isValid() is false and errorText() says why.

// AgentStateConsts
enum AgentStateConsts : int
{
    NotRunning = 0,
    Running = 1
};

class EngineObject : public QObject
{
    Q_OBJECT

public:
    ~EngineObject() override;
    bool isValid() const { return !m_path.isEmpty(); }
    const QString& errorText() const { return m_error; }
    // The bus name of the engine process that holds the object: it goes
    // away when that process ends, however it ends.
    const QString& engineName() const { return m_engine; }

protected:
    enum class Kind
    {
        StartStopEng,
        AgentState,
        GetLog
    };
    EngineObject(Kind kind, const QDBusConnection& bus, QObject* parent);

    QDBusConnection m_bus;
    QString m_path;
    QString m_engine; // the unique bus name of the engine process
    QString m_error;
};

class ClsStartStopEng : public EngineObject
{
    Q_OBJECT

public:
    explicit ClsStartStopEng(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);
    // False, with errorText(), when the engine did not answer.
    bool StartMailAgent();
    bool StopMailAgent();
    // Starts the agent for one cycle (pwctl run-once).
    bool RunOnce();

private:
    bool call(const QString& method);
};

class ClsAgentState : public EngineObject
{
    Q_OBJECT

public:
    explicit ClsAgentState(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);
    ~ClsAgentState() override;
    // The property AgentState: Running or NotRunning now; -1 when the engine
    // did not answer.
    int agentState();
    // The property LastStopRequested: 1 when the agent's last stop was asked
    // for, 0 when it stopped by itself; -1 when the engine did not answer.
    int lastStopRequested();

Q_SIGNALS:
    // Every change of the running flag, in order.
    void AgentState(int State);

private:
    // The property `name` as a number; -1 when the engine did not answer.
    int readProperty(const char* name);

    struct Private;
    std::unique_ptr<Private> d;
};

class ClsGetLog : public EngineObject
{
    Q_OBJECT

public:
    explicit ClsGetLog(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                       QObject* parent = nullptr);
    // The engine's temporary log; empty before its first line.
    QString GetTempLogFileName();
};
