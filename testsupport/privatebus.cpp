/*
 * Runs dbus-daemon as a child process, reads the bus address it prints, and hands out client
 * connections to that bus under unique names. The destructor disconnects those connections before
 * stopping the daemon, first by terminate and then by kill.
 */
#include "privatebus.h"

#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

PrivateBus::PrivateBus(const QString& configFile)
    : m_config(configFile)
{}

PrivateBus::~PrivateBus()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

bool PrivateBus::start()
{
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // A test that crashes must not leave its bus (and the engine on it) behind.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    m_daemon.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + m_config, u"--nofork"_s, u"--print-address=1"_s});
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) {
        m_why = u"dbus-daemon did not start: "_s + m_daemon.errorString();
        return false;
    }
    // --print-address=1 writes the address to standard output, so the first line is the address;
    // if it trims to empty, start fails.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_why = u"dbus-daemon printed no address"_s;
        return false;
    }
    return true;
}

QDBusConnection PrivateBus::connect()
{
    // Each call needs a fresh name, because connectToBus with a name already in use hands back the
    // existing connection.
    const QString name = u"private-"_s + QUuid::createUuid().toString(QUuid::Id128);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::kill()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}
