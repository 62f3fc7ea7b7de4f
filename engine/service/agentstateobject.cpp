/*
 * Exposes the host's agent state and last-stop flag as read-only properties, and re-emits the
 * host's stateChanged as AgentState.
 */
#include "agentstateobject.h"

#include "agenthost.h"

AgentStateObject::AgentStateObject(const AgentHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    connect(&host, &AgentHost::stateChanged, this, &AgentStateObject::AgentState);
}

int AgentStateObject::state() const
{
    return m_host.state();
}

bool AgentStateObject::lastStopRequested() const
{
    return m_host.lastStopRequested();
}
