#pragma once

#include <QObject>

class AgentHost;

// A client's view of the agent's running flag: the property, and the event
// raised at every change of the flag of whichever agent is loaded, to every
// live object, whichever objects came and went before.
class AgentStateObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int AgentState READ state)
    Q_PROPERTY(bool LastStopRequested READ lastStopRequested)

public:
    AgentStateObject(const AgentHost& host, QObject* parent);
    int state() const;
    bool lastStopRequested() const;

Q_SIGNALS:
    void AgentState(int State);

private:
    const AgentHost& m_host;
};
