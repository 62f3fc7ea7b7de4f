/*
 * Hands out per-client D-Bus objects for start/stop, agent state and the log, each registered
 * under a numbered path and recorded with the bus name of its caller. Objects go away through
 * Release, or all at once when their owner leaves the bus. While nothing is held an idle timer
 * runs, and when it fires with nothing held and no agent loaded, the application quits.
 */
#include "enginefactory.h"

#include "agenthost.h"
#include "agentstate_adaptor.h"
#include "agentstateobject.h"
#include "engine_adaptor.h"
#include "log_adaptor.h"
#include "logobject.h"
#include "startstop_adaptor.h"
#include "startstopobject.h"

#include <QCoreApplication>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace {

// How long the engine waits, holding nothing, before it ends.
constexpr int IdleMs = 2000;

} // namespace

// The watcher starts with no name; each owner is added when it takes an object.
EngineFactory::EngineFactory(const QDBusConnection& bus, AgentHost& host, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_host(host)
    , m_clients(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_clients, &QDBusServiceWatcher::serviceUnregistered, this,
            &EngineFactory::clientLeft);
    m_idle.setInterval(IdleMs);
    connect(&m_idle, &QTimer::timeout, this, &EngineFactory::checkIdle);
    m_idle.start(); // a process started for nobody ends too
}

bool EngineFactory::registerOn(QDBusConnection& bus)
{
    // The adaptor is a child of the factory, so ExportAdaptors publishes its interface at
    // ObjectPath.
    new EngineAdaptor(this);
    return bus.registerObject(QLatin1StringView(ObjectPath), this, QDBusConnection::ExportAdaptors);
}

QDBusObjectPath EngineFactory::CreateStartStopEng()
{
    auto* object = new StartStopObject(m_host, this);
    new StartStopAdaptor(object);
    return add(object, u"ClsStartStopEng"_s);
}

QDBusObjectPath EngineFactory::CreateAgentState()
{
    auto* object = new AgentStateObject(m_host, this);
    new AgentStateAdaptor(object);
    return add(object, u"ClsAgentState"_s);
}

QDBusObjectPath EngineFactory::CreateGetLog()
{
    auto* object = new LogObject(m_host, this);
    new LogAdaptor(object);
    return add(object, u"ClsGetLog"_s);
}

QDBusObjectPath EngineFactory::add(QObject* object, const QString& kind)
{
    // One counter serves every kind, so a path is never reused: a log made third is
    // ObjectPath/ClsGetLog/3.
    const QString path =
        QLatin1StringView(ObjectPath) + u'/' + kind + u'/' + QString::number(++m_next);
    // An in-process call records an empty owner, which clientLeft never matches, so such objects
    // leave only through Release.
    const QString owner = calledFromDBus() ? message().service() : QString();
    m_bus.registerObject(path, object, QDBusConnection::ExportAdaptors);
    m_held.insert(path, {owner, object});
    if (!owner.isEmpty())
        m_clients.addWatchedService(owner);
    // Holding anything cancels the idle countdown.
    m_idle.stop();
    return QDBusObjectPath(path);
}

void EngineFactory::Release(const QDBusObjectPath& path)
{
    const auto held = m_held.constFind(path.path());
    if (held == m_held.constEnd()) {
        sendErrorReply(QDBusError::UnknownObject, u"No such object: "_s + path.path());
        return;
    }
    // Over D-Bus only the name that created an object may release it; in-process calls skip this
    // check.
    if (calledFromDBus() && held->owner != message().service()) {
        sendErrorReply(QDBusError::AccessDenied, u"Not your object: "_s + path.path());
        return;
    }
    release(path.path());
}

void EngineFactory::release(const QString& path)
{
    // Taking the entry out first keeps it from counting in ownerHoldsMore below.
    const Held held = m_held.take(path);
    m_bus.unregisterObject(path);
    // Start/stop objects are also handed back to the host.
    if (qobject_cast<StartStopObject*>(held.object))
        m_host.release(held.object);
    held.object->deleteLater();

    const bool ownerHoldsMore =
        std::any_of(m_held.cbegin(), m_held.cend(),
                    [&held](const Held& other) { return other.owner == held.owner; });
    if (!held.owner.isEmpty() && !ownerHoldsMore)
        m_clients.removeWatchedService(held.owner);
    if (m_held.isEmpty())
        m_idle.start();
}

void EngineFactory::clientLeft(const QString& client)
{
    // The keys are copied because release removes entries while the loop runs.
    const QStringList paths = m_held.keys();
    for (const QString& path : paths) {
        if (m_held.value(path).owner == client)
            release(path);
    }
}

void EngineFactory::checkIdle()
{
    // A timeout may already be queued after something was taken; add restarts nothing, the last
    // release does.
    if (!m_held.isEmpty()) {
        m_idle.stop();
        return;
    }
    // An agent still loaded (stopping after its release) keeps the engine
    // alive until it is gone.
    if (!m_host.agent())
        QCoreApplication::quit();
}
