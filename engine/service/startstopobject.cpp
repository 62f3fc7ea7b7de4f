#include "startstopobject.h"

#include "agenthost.h"

StartStopObject::StartStopObject(AgentHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{}

void StartStopObject::StartMailAgent()
{
    m_host.startRequest(this);
}

void StartStopObject::RunOnce()
{
    m_host.startRequest(this, AgentHost::OneCycle);
}

void StartStopObject::StopMailAgent()
{
    m_host.stopRequest();
}
