#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A D-Bus session bus of the test's own (never the desktop's), started from a
// bus configuration file; the services it starts inherit the test's
// environment as it was at start(). Ends with the object.
class PrivateBus
{
public:
    explicit PrivateBus(const QString& configFile);
    ~PrivateBus();

    // False, with the reason in why(), when the daemon did not start.
    bool start();
    const QString& why() const { return m_why; }
    const QString& address() const { return m_address; }

    // A new client connection, under its own unique name.
    QDBusConnection connect();
    // Kills the daemon, as when the session ends or its bus crashes.
    void kill();

private:
    QString m_config;
    QProcess m_daemon;
    QString m_address;
    QString m_why;
    QStringList m_connections;
};
