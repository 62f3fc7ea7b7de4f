#include "enginefactory.h"

#include "agentcontrol.h"
#include "engineobjects.h"

#include <QCoreApplication>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace {

// How long the engine waits, holding nothing, before it ends.
constexpr int IdleMs = 2000;

} // namespace

EngineFactory::EngineFactory(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_clients(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_clients, &QDBusServiceWatcher::serviceUnregistered, this,
            &EngineFactory::clientLeft);
    m_idle.setInterval(IdleMs);
    connect(&m_idle, &QTimer::timeout, this, &EngineFactory::checkIdle);
    m_idle.start(); // a process started for nobody ends too
}

QDBusObjectPath EngineFactory::CreateStartStopEng()
{
    return add(new EngineObjects::ClsStartStopEng(this), u"ClsStartStopEng"_s);
}

QDBusObjectPath EngineFactory::CreateAgentState()
{
    return add(new EngineObjects::ClsAgentState(this), u"ClsAgentState"_s);
}

QDBusObjectPath EngineFactory::CreateGetLog()
{
    return add(new EngineObjects::ClsGetLog(this), u"ClsGetLog"_s);
}

QDBusObjectPath EngineFactory::add(QObject* object, const QString& kind)
{
    const QString path =
        QLatin1StringView(ObjectPath) + u'/' + kind + u'/' + QString::number(++m_next);
    const QString owner = calledFromDBus() ? message().service() : QString();
    m_bus.registerObject(path, object,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                             QDBusConnection::ExportAllProperties);
    m_held.insert(path, {owner, object});
    if (!owner.isEmpty())
        m_clients.addWatchedService(owner);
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
    if (calledFromDBus() && held->owner != message().service()) {
        sendErrorReply(QDBusError::AccessDenied, u"Not your object: "_s + path.path());
        return;
    }
    release(path.path());
}

void EngineFactory::release(const QString& path)
{
    const Held held = m_held.take(path);
    m_bus.unregisterObject(path);
    if (qobject_cast<EngineObjects::ClsStartStopEng*>(held.object))
        AgentControl::ReleaseWindow();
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
    const QStringList paths = m_held.keys();
    for (const QString& path : paths) {
        if (m_held.value(path).owner == client)
            release(path);
    }
}

void EngineFactory::checkIdle()
{
    if (!m_held.isEmpty()) {
        m_idle.stop();
        return;
    }
    // An agent window still loaded (stopping after its release) keeps the
    // engine alive until it is gone.
    if (!AgentControl::Window())
        QCoreApplication::quit();
}
