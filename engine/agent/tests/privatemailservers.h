#pragma once

#include "testmailservers.h"

#include <QString>
#include <QTemporaryDir>

// Mail servers of one test's own, for tests that stop them: the shared ones
// serve other tests at the same time. Needs root, as the servers do.
class PrivateMailServers
{
public:
    ~PrivateMailServers();

    // Starts fresh servers (empty mailboxes, new ports); false, with the
    // reason in why(), when that is not possible here.
    bool start();
    const QString& why() const { return m_why; }
    const TestMailServers& servers() const { return m_servers; }

    // Kills one daemon ("postfix" or "dovecot") at once, as a crash or a
    // power cut at the server would, and returns once its ports refuse
    // connections.
    bool kill(const QString& daemon, const QString& portKey);

private:
    bool run(const QString& command);

    QTemporaryDir m_dir{QStringLiteral("/tmp/pw-private-servers-XXXXXX")};
    TestMailServers m_servers;
    bool m_started = false;
    QString m_why;
};
