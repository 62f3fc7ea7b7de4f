#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QTimer>

class AgentHost;

// The engine's service object: clients create their objects here and release
// them. An object belongs to the client that created it; a client that leaves
// the bus releases everything it held. The process ends by itself once no
// object is held and no agent is loaded. Its slots are the D-Bus methods,
// reached through the adaptor generated from the interface, as are the
// objects' (registerOn() exports it).
class EngineFactory : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    static constexpr const char* ServiceName = "org.vorlan.PostwickAgentEngine";
    static constexpr const char* ObjectPath = "/org/vorlan/PostwickAgentEngine";

    EngineFactory(const QDBusConnection& bus, AgentHost& host, QObject* parent = nullptr);

    // Exports the factory at ObjectPath; false when the bus refused.
    bool registerOn(QDBusConnection& bus);

public Q_SLOTS:
    QDBusObjectPath CreateStartStopEng();
    QDBusObjectPath CreateAgentState();
    QDBusObjectPath CreateGetLog();
    void Release(const QDBusObjectPath& path);

private:
    struct Held
    {
        QString owner;
        QObject* object = nullptr;
    };

    QDBusObjectPath add(QObject* object, const QString& kind);
    void release(const QString& path);
    void clientLeft(const QString& client);
    void checkIdle();

    QDBusConnection m_bus;
    AgentHost& m_host;
    QDBusServiceWatcher m_clients;
    QHash<QString, Held> m_held;
    quint64 m_next = 0;
    QTimer m_idle;
};
