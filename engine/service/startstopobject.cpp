/*
 * Forwards start and stop to the shared host; a start names this object as requester.
 */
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

void StartStopObject::StopMailAgent()
{
    m_host.stopRequest();
}
