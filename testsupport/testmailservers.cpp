/*
 * Reads the run folder that ctest passes in POSTWICK_TEST_MAILSERVERS and the KEY=VALUE lines of
 * servers.env in it, then starts extra SMTP servers when a test asks. The other methods build
 * their paths from m_run, which only load() sets. Each start method gives the server's port, or 0
 * when the server did not start or did not report a port in time.
 */
#include "testmailservers.h"

#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;

bool TestMailServers::load()
{
    m_run = qEnvironmentVariable("POSTWICK_TEST_MAILSERVERS");
    if (m_run.isEmpty()) {
        m_why = u"needs the test mail servers: run it through ctest"_s;
        return false;
    }
    QFile env(m_run + u"/servers.env"_s);
    if (!env.open(QIODevice::ReadOnly)) {
        m_why = u"the test mail servers did not start: no "_s + env.fileName();
        return false;
    }
    // Lines without '=', lines with '=' first and lines starting with '#' are skipped; the value
    // is everything after the first '=', so "A=b=c" gives key A and value "b=c". A later duplicate
    // key replaces the earlier one.
    while (!env.atEnd()) {
        const QString line = QString::fromUtf8(env.readLine()).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && !line.startsWith(u'#'))
            m_values.insert(line.left(eq), line.mid(eq + 1));
    }
    return true;
}

QString TestMailServers::maildirOf(const QString& user) const
{
    // With MAIL_ROOT=/r, maildirOf("user1") gives "/r/user1/Maildir"; without MAIL_ROOT the path
    // starts at "/user1".
    return value(u"MAIL_ROOT"_s) + u'/' + user + u"/Maildir"_s;
}

int TestMailServers::startSink(const QString& name, const QStringList& args) const
{
    const QString script = QStringLiteral(POSTWICK_SOURCE_DIR "/scripts/mailservers");
    // Any exit status other than 0 counts as failure, including the negative ones
    // QProcess::execute gives when the script could not start or crashed.
    if (QProcess::execute(script, QStringList{u"sink"_s, m_run, name} + args) != 0)
        return 0;
    QFile portFile(m_run + u'/' + name + u".port"_s);
    if (!portFile.open(QIODevice::ReadOnly))
        return 0;
    return portFile.readAll().trimmed().toInt();
}

int TestMailServers::startSlowAnswerSmtp(QProcess& server, int seconds) const
{
    const QString script = QStringLiteral(POSTWICK_SOURCE_DIR "/testsupport/slowanswersmtp.py");
    server.start(u"python3"_s, {script, m_run + u"/tls/server.pem"_s, m_run + u"/tls/server.key"_s,
                                QString::number(seconds)});
    // Waits up to 10 seconds for the first output, whose first line holds the port.
    if (!server.waitForReadyRead(10000))
        return 0;
    return server.readLine().trimmed().toInt();
}

int TestMailServers::startAuthEchoSmtp(QProcess& server, const QString& mechanisms) const
{
    const QString script = QStringLiteral(POSTWICK_SOURCE_DIR "/testsupport/authechosmtp.py");
    server.start(u"python3"_s,
                 {script, m_run + u"/tls/server.pem"_s, m_run + u"/tls/server.key"_s, mechanisms});
    // The whole line: what follows it answers the lines the test writes.
    while (!server.canReadLine()) {
        // Each wait allows another 10 seconds.
        if (!server.waitForReadyRead(10000))
            return 0;
    }
    return server.readLine().trimmed().toInt();
}
