/*
 * Wraps the engine's D-Bus objects for a client. EngineObject asks the factory at the fixed
 * service and path to create an object of the given kind and waits for the answer. It keeps the
 * new object's path and the bus name of the process that answered. Each subclass builds a
 * generated proxy on that name and path for its calls, and a failed call stores a readable reason
 * in m_error. The destructor asks the same process's factory to release the object; an object
 * whose creation failed has an empty path, is not valid and releases nothing.
 */
#include "engineclient.h"

#include "org_vorlan_postwickagentengine_clsagentstate_interface.h"
#include "org_vorlan_postwickagentengine_clsgetlog_interface.h"
#include "org_vorlan_postwickagentengine_clsstartstopeng_interface.h"
#include "org_vorlan_postwickagentengine_interface.h"

using namespace Qt::StringLiterals;

namespace {

const QString Service = u"org.vorlan.PostwickAgentEngine"_s;
const QString FactoryPath = u"/org/vorlan/PostwickAgentEngine"_s;

// ServiceUnknown gets a fixed sentence; any other error keeps the bus's own message after the
// common prefix.
QString describe(const QDBusError& error)
{
    if (error.type() == QDBusError::ServiceUnknown)
        return u"The Postwick engine cannot be reached: it is not installed for this session"_s;
    return u"The Postwick engine cannot be reached: "_s + error.message();
}

} // namespace

EngineObject::EngineObject(Kind kind, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Without a connection no factory call is made: m_path stays empty, so isValid() is false and
    // the destructor skips Release.
    if (!m_bus.isConnected()) {
        m_error = u"No session bus: "_s + m_bus.lastError().message();
        return;
    }
    OrgVorlanPostwickAgentEngineInterface factory(Service, FactoryPath, m_bus);
    QDBusPendingReply<QDBusObjectPath> reply;
    switch (kind) {
    case Kind::StartStopEng:
        reply = factory.CreateStartStopEng();
        break;
    case Kind::AgentState:
        reply = factory.CreateAgentState();
        break;
    case Kind::GetLog:
        reply = factory.CreateGetLog();
        break;
    }
    // Blocks until the answer arrives; on error m_path stays empty, which is exactly what
    // isValid() tests.
    reply.waitForFinished();
    if (reply.isError()) {
        m_error = describe(reply.error());
        return;
    }
    m_path = reply.value().path();
    // The object lives in the engine process that made it. Calls go to that
    // process by its own bus name: should it end, they fail, instead of
    // starting a new engine or reaching another object at the same path.
    m_engine = reply.reply().service();
    // Falls back to the well-known service name when the reply carries no sender.
    if (m_engine.isEmpty())
        m_engine = Service;
}

EngineObject::~EngineObject()
{
    // Only a created object is released, and the call waits so the release is answered before this
    // object is gone.
    if (m_path.isEmpty())
        return;
    OrgVorlanPostwickAgentEngineInterface factory(m_engine, FactoryPath, m_bus);
    factory.Release(QDBusObjectPath(m_path)).waitForFinished();
}

ClsStartStopEng::ClsStartStopEng(const QDBusConnection& bus, QObject* parent)
    : EngineObject(Kind::StartStopEng, bus, parent)
{}

bool ClsStartStopEng::call(const QString& method)
{
    if (!isValid())
        return false;
    OrgVorlanPostwickAgentEngineClsStartStopEngInterface object(m_engine, m_path, m_bus);
    // Any name other than StartMailAgent or RunOnce sends StopMailAgent; only the three public
    // wrappers pass a name here.
    QDBusPendingReply<> reply = method == u"StartMailAgent" ? object.StartMailAgent()
                                : method == u"RunOnce"      ? object.RunOnce()
                                                            : object.StopMailAgent();
    reply.waitForFinished();
    if (reply.isError()) {
        m_error = describe(reply.error());
        return false;
    }
    return true;
}

bool ClsStartStopEng::StartMailAgent()
{
    return call(u"StartMailAgent"_s);
}

bool ClsStartStopEng::StopMailAgent()
{
    return call(u"StopMailAgent"_s);
}

bool ClsStartStopEng::RunOnce()
{
    return call(u"RunOnce"_s);
}

struct ClsAgentState::Private
{
    std::unique_ptr<OrgVorlanPostwickAgentEngineClsAgentStateInterface> object;
};

ClsAgentState::ClsAgentState(const QDBusConnection& bus, QObject* parent)
    : EngineObject(Kind::AgentState, bus, parent)
    , d(std::make_unique<Private>())
{
    if (!isValid())
        return;
    // One proxy is kept for the object's life so its AgentState signal can be forwarded; an
    // invalid object gets none, and readProperty then returns -1.
    d->object = std::make_unique<OrgVorlanPostwickAgentEngineClsAgentStateInterface>(m_engine,
                                                                                     m_path, m_bus);
    connect(d->object.get(), &OrgVorlanPostwickAgentEngineClsAgentStateInterface::AgentState, this,
            &ClsAgentState::AgentState);
}

ClsAgentState::~ClsAgentState() = default;

int ClsAgentState::agentState()
{
    return readProperty("AgentState");
}

int ClsAgentState::lastStopRequested()
{
    return readProperty("LastStopRequested");
}

int ClsAgentState::readProperty(const char* name)
{
    if (!d->object)
        return -1;
    // An invalid QVariant means the property read failed, and the proxy's lastError holds the
    // reason.
    const QVariant value = d->object->property(name);
    if (!value.isValid()) {
        m_error = describe(d->object->lastError());
        return -1;
    }
    return value.toInt();
}

ClsGetLog::ClsGetLog(const QDBusConnection& bus, QObject* parent)
    : EngineObject(Kind::GetLog, bus, parent)
{}

QString ClsGetLog::GetTempLogFileName()
{
    if (!isValid())
        return {};
    OrgVorlanPostwickAgentEngineClsGetLogInterface object(m_engine, m_path, m_bus);
    // Unlike the other calls, this one records nothing in m_error when the engine does not answer.
    return object.getTempLogFileName();
}
