#include "agenthost.h"

#include "agent.h"

#include <QTimer>

AgentHost::AgentHost(Clock& clock, QString& temporaryLogName, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_temporaryLogName(temporaryLogName)
{}

AgentHost::~AgentHost()
{
    unload();
}

Agent* AgentHost::agent() const
{
    return m_agent;
}

qint32 AgentHost::state() const
{
    return m_agent ? m_agent->state() : qint32(Agent::NotRunning);
}

void AgentHost::startRequest(const QObject* client, Cycles cycles)
{
    if (state() != Agent::NotRunning)
        return;
    m_startedBy = client;
    if (m_agent) {
        if (cycles == OneCycle)
            m_agent->startOneCycle();
        else
            m_agent->startOrStop();
        return;
    }
    // The first state change already comes from inside the start: the
    // listener must be attached before it.
    m_agent = new Agent(m_clock, m_temporaryLogName);
    connect(m_agent, &Agent::stateChanged, this, [this](qint32 state) {
        if (state == Agent::NotRunning)
            m_lastStopRequested = m_agent->lastStopRequested();
        Q_EMIT stateChanged(state);
        if (state == Agent::NotRunning && m_unloadWhenStopped) {
            m_unloadWhenStopped = false;
            unloadLater();
        }
    });
    connect(m_agent, &Agent::workEnded, this, [this] {
        if (m_unloadWhenIdle) {
            m_unloadWhenIdle = false;
            unloadLater();
        }
    });
    if (cycles == OneCycle)
        m_agent->startOneCycle();
    else
        m_agent->start();
}

void AgentHost::stopRequest()
{
    if (state() == Agent::Running)
        m_agent->startOrStop();
}

void AgentHost::unload()
{
    m_unloadWhenStopped = false;
    m_unloadWhenIdle = false;
    delete m_agent.data();
    m_agent = nullptr;
}

void AgentHost::release(const QObject* client)
{
    if (!m_agent || (m_startedBy && m_startedBy != client))
        return;
    if (state() == Agent::Running) {
        m_unloadWhenStopped = true;
        stopRequest();
    } else {
        unloadLater();
    }
}

void AgentHost::unloadLater()
{
    // The agent's own work pumps events too, and this timer may fire in one
    // of its pumps: the agent is then deleted once its work has returned.
    QTimer::singleShot(0, this, [this] {
        // Started again meanwhile: it belongs to its new run now.
        if (!m_agent || m_agent->state() != Agent::NotRunning)
            return;
        if (m_agent->working())
            m_unloadWhenIdle = true;
        else
            unload();
    });
}
