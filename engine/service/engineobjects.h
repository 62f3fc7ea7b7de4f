#pragma once

#include <QDBusContext>
#include <QObject>
#include <QSet>

// The engine's public classes as the engine serves them: one object per
// client request, all sharing the one agent of the process.
namespace EngineObjects {

class ClsStartStopEng : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vorlan.PostwickAgentEngine.ClsStartStopEng")

public:
    using QObject::QObject;

public Q_SLOTS:
    void StartMailAgent();
    void StopMailAgent();
};

class ClsAgentState : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vorlan.PostwickAgentEngine.ClsAgentState")
    Q_PROPERTY(int AgentState READ agentState)

public:
    explicit ClsAgentState(QObject* parent = nullptr);
    ~ClsAgentState() override;
    int agentState() const;

Q_SIGNALS:
    void AgentState(int State);
};

class ClsGetLog : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vorlan.PostwickAgentEngine.ClsGetLog")
    Q_PROPERTY(QString GetTempLogFileName READ tempLogFileName)

public:
    using QObject::QObject;
    QString tempLogFileName() const;
};

// The notifier: every live ClsAgentState object hears every change of the
// running flag, whichever objects came and went before.
namespace FrmAgentState {
void FireEventAgentState();
}

} // namespace EngineObjects
