/*
 * Starts a test's own mail servers through the source tree's scripts/mailservers script in a
 * temporary folder, and can crash one daemon on demand. start() checks for root and the folder,
 * then runs the script's start command. It exports the folder in POSTWICK_TEST_MAILSERVERS and
 * then loads the servers' description. The destructor runs stop whenever start got as far as the
 * script. kill() reads the daemon's pid from the folder's pids file, kills its whole session, then
 * polls its port on loopback until connections are refused.
 */
#include "privatemailservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Every process of the session that `leader` started: a daemon's children
// may leave its process group, never its session.
void killSession(pid_t leader)
{
    ::kill(-leader, SIGKILL);
    // The group signal misses children that moved to a group of their own, so every numeric /proc
    // entry is checked as well.
    const QDir proc(u"/proc"_s);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: state, ppid, pgrp, session.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Index 3 is the session id. Processes whose stat file vanished or cannot be opened were
        // passed over above.
        if (fields.size() > 3 && fields.at(3).toInt() == leader)
            ::kill(pid, SIGKILL);
    }
}

} // namespace

PrivateMailServers::~PrivateMailServers()
{
    // Also reached after a start whose script failed, since m_started is set before the script
    // runs.
    if (m_started)
        run(u"stop"_s);
}

bool PrivateMailServers::run(const QString& command)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(POSTWICK_SOURCE_DIR "/scripts/mailservers"),
                 {command, m_dir.path()});
    // Up to 60 seconds. A timeout, a crash or a non-zero exit all count as failure, and the merged
    // output becomes the reason.
    if (script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
        script.exitCode() == 0)
        return true;
    m_why = u"scripts/mailservers "_s + command + u" failed: "_s +
            QString::fromLocal8Bit(script.readAll());
    return false;
}

bool PrivateMailServers::start()
{
    if (::geteuid() != 0) {
        m_why = u"starting and killing mail servers of its own needs root"_s;
        return false;
    }
    if (!m_dir.isValid()) {
        m_why = u"no temporary folder for the servers"_s;
        return false;
    }
    // Set before the script so that the destructor stops whatever a half-finished start left
    // running.
    m_started = true;
    if (!run(u"start"_s))
        return false;
    qputenv("POSTWICK_TEST_MAILSERVERS", QFile::encodeName(m_dir.path()));
    if (!m_servers.load()) {
        m_why = m_servers.why();
        return false;
    }
    return true;
}

bool PrivateMailServers::kill(const QString& daemon, const QString& portKey)
{
    QFile pidFile(m_dir.path() + u"/pids/"_s + daemon);
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(pidFile.readAll().split(' ').value(0).toInt());
    // A pid of 0 or 1 is refused: -leader would be 0 (the test's own group) or -1 (every process
    // it may signal).
    if (pid <= 1)
        return false;
    killSession(pid);
    const int port = m_servers.port(portKey);
    // The port is polled every 20 ms for up to 10 seconds. A port still accepting after that makes
    // kill() return false.
    const QDeadlineTimer deadline(10000);
    while (accepts(port)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}
