/*
 * Serves the GetTempLogFileName property by asking the host at every read.
 */
#include "logobject.h"

#include "agenthost.h"

LogObject::LogObject(const AgentHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{}

QString LogObject::temporaryLogName() const
{
    return m_host.temporaryLogName();
}
