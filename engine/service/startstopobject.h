#pragma once

#include <QObject>

class AgentHost;

// A client's handle for starting and stopping the agent. Its slots are the
// D-Bus methods, reached through the adaptor generated from the interface.
class StartStopObject : public QObject
{
    Q_OBJECT

public:
    StartStopObject(AgentHost& host, QObject* parent);

public Q_SLOTS:
    void StartMailAgent();
    void StopMailAgent();
    void RunOnce();

private:
    AgentHost& m_host;
};
