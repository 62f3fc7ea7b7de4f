#include "curlconnection.h"
#include "imapclient.h"
#include "mailprofile.h"
#include "mailsession.h"
#include "scriptedmailserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Protocol = ScriptedMailServer::Protocol;

// A line break or NUL in a user name or password would end the command that
// carries it (IMAP LOGIN, POP3 USER and PASS) and send one of its own: such
// a logon is refused before any server hears of it, and our own commands
// never carry one either.
class TestLineBreakCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void commandWithLineBreakNeverSent();

private:
    QTemporaryDir m_dir;
};

void TestLineBreakCredentials::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir.path()));
}

void TestLineBreakCredentials::refusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("user"); // as written in the URL
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("problem");

    const QByteArray good = "Good-Secret-1";
    const QString badUser = u" has a user name with a line break or NUL, which no server takes"_s;
    const QString badPassword =
        u"The password for messaging profile Trial holds a line break or NUL, which no server "
        u"takes"_s;
    QTest::newRow("IMAP user with CR LF and a command")
        << u"Incoming"_s << u"imap"_s << u"user1%0d%0aA1%20DELETE%20INBOX"_s << good
        << u"Incoming"_s + badUser;
    QTest::newRow("IMAP user with NUL")
        << u"Incoming"_s << u"imap"_s << u"user1%00"_s << good << u"Incoming"_s + badUser;
    QTest::newRow("POP3 user with CR LF and a command")
        << u"Incoming"_s << u"pop3"_s << u"user1%0d%0aDELE%201"_s << good
        << u"Incoming"_s + badUser;
    QTest::newRow("POP3 user with a bare LF")
        << u"Incoming"_s << u"pop3"_s << u"user1%0aDELE%201"_s << good << u"Incoming"_s + badUser;
    QTest::newRow("SMTP user with CR LF")
        << u"Outgoing"_s << u"smtp"_s << u"user1%0d%0aRSET"_s << good << u"Outgoing"_s + badUser;
    QTest::newRow("SMTP user with NUL")
        << u"Outgoing"_s << u"smtp"_s << u"user1%00"_s << good << u"Outgoing"_s + badUser;
    QTest::newRow("IMAP password with CR LF and a command")
        << u"Incoming"_s << u"imap"_s << u"user1"_s << "pass\r\nA1 DELETE INBOX"_ba << badPassword;
    QTest::newRow("POP3 password with a bare CR")
        << u"Incoming"_s << u"pop3"_s << u"user1"_s << "pass\rDELE 1"_ba << badPassword;
    QTest::newRow("SMTP password with NUL")
        << u"Outgoing"_s << u"smtp"_s << u"user1"_s << QByteArray("pass\0word", 9) << badPassword;
}

void TestLineBreakCredentials::refusedBeforeConnecting()
{
    QFETCH(QString, key);
    QFETCH(QString, scheme);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, problem);

    // Stands for any server: it only has to show that nobody came.
    ScriptedMailServer server(scheme == u"pop3" ? Protocol::Pop3 : Protocol::Imap);
    QVERIFY(server.port() > 0);
    const QString url =
        scheme + u"://"_s + user + u"@127.0.0.1:"_s + QString::number(server.port());
    // The settings reader trusts a file whose size and time did not change.
    QTest::qWait(5);
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write((u"[Trial]\nFrom=user1@postwick.test\nTimeoutSeconds=5\n"_s + key + u'=' + url + u'\n')
                .toUtf8());
    f.close();

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, password);
    QCOMPARE(status.error, ErrorCode::LogonFailed);
    QVERIFY2(status.description.startsWith(problem), qPrintable(status.description));
    // The log takes it as one line.
    QVERIFY(!status.description.contains(u'\r') && !status.description.contains(u'\n') &&
            !status.description.contains(QChar(0)));
    QCOMPARE(server.connectionCount(), 0);
}

// Our own commands are checked as they go out: a mailbox name with a line
// break sends nothing, and the connection is not used again.
void TestLineBreakCredentials::commandWithLineBreakNeverSent()
{
    ScriptedMailServer server(Protocol::Imap);
    QVERIFY(server.port() > 0);
    server.setCapabilities({"IMAP4rev1", "UIDPLUS"});
    MailProfile profile;
    profile.incoming = server.url();
    profile.timeoutSeconds = 5;
    CurlConnection connection(profile.incoming, "Good-Secret-1", profile, {});
    QVERIFY(connection.open().ok());
    ImapClient client(connection);
    QVERIFY(client.start().ok());

    quint32 exists = 0;
    const Outcome status = client.select("INBOX\r\nW9 DELETE INBOX"_ba, exists);
    QCOMPARE(status.error, ErrorCode::CallFailed);
    QVERIFY2(status.description.startsWith(u"A command holding a line break or NUL was not sent"_s),
             qPrintable(status.description));
    QCOMPARE(client.select("INBOX"_ba, exists).error, ErrorCode::CallFailed);
    // What start() asked for, and nothing after it.
    const QByteArray commands = server.commands(0).join(" / ");
    QVERIFY2(!commands.contains("SELECT") && !commands.contains("DELETE"), commands.constData());
}

QTEST_GUILESS_MAIN(TestLineBreakCredentials)
#include "tst_linebreakcredentials.moc"
