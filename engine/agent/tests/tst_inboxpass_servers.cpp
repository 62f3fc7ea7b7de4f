/*
 * Runs the agent's inbox pass against live mail servers. Each test empties a user's maildir, sends
 * two messages in through SMTP with curl, and waits until both are stored. It then runs agent
 * cycles built by AgentFixture against the IMAP or POP3 port. Afterwards it checks the log, the
 * files written to the profile's inbound folder, and what is left on the server. Both tests run
 * once per protocol from the same data rows, and initTestCase skips them all when the servers
 * cannot be loaded.
 */
#include "agent.h"
#include "agentfixture.h"
#include "mountedfolder.h"
#include "passwordscrambler.h"
#include "testmailservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// An attachment large enough to take many reads from the server.
QByteArray attachmentBytes()
{
    QByteArray bytes;
    // Chunks are appended until the size reaches 300000, so the attachment ends slightly larger.
    // Each chunk carries a CRLF-dot-CRLF sequence, a NUL and a 0xff byte, so a bad dot or binary
    // handling on the path corrupts the compared bytes.
    for (int i = 0; bytes.size() < 300000; ++i)
        bytes += QByteArray::number(i) + "\r\n.\r\n\x00\xff"_ba;
    return bytes;
}

QByteArray message(const QByteArray& subject, const QByteArray& name, const QByteArray& content)
{
    QByteArray base64 = content.toBase64();
    QByteArray folded;
    // The base64 is cut into 76-character lines ending in CRLF. For example, "small\r\n" (7 bytes)
    // becomes 12 characters on a single line.
    for (qsizetype i = 0; i < base64.size(); i += 76)
        folded += base64.mid(i, 76) + "\r\n";
    // The text part holds a line that is just ".". SMTP must dot-stuff it going in, and the reader
    // must unstuff it coming out, for the .RES check to pass.
    return "From: Jane Roe <jane@elsewhere.test>\r\nTo: someone@postwick.test\r\nSubject: " +
           subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
           "--b0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee attached.\r\n.\r\n"
           "Bye\r\n--b0\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + folded + "--b0--\r\n";
}

} // namespace

// The inbox pass against the real servers: mail that arrived through SMTP
// read over IMAP and over POP3 into files, and gone from the server after.
class TestInboxPassServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readIntoFiles_data();
    void readIntoFiles();
    void failingMessageIsSetAside_data();
    void failingMessageIsSetAside();

private:
    void emptyMailbox(const QString& user);
    int stored(const QString& user) const;
    void inject(const QString& user, const QByteArray& raw);

    // Holds the values that load() reads, such as ports, mail domain, CA file and maildir
    // locations.
    TestMailServers m_servers;
};

void TestInboxPassServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
}

void TestInboxPassServers::emptyMailbox(const QString& user)
{
    // Both subfolders are cleared because a message that has been read can sit in cur instead of
    // new.
    for (const char16_t* sub : {u"/new", u"/cur"}) {
        QDir dir(m_servers.maildirOf(user) + sub);
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
}

int TestInboxPassServers::stored(const QString& user) const
{
    int n = 0;
    // Counts every stored message whether or not it has been seen. The tests rely on this to tell
    // that a message is gone from the server.
    for (const char16_t* sub : {u"/new", u"/cur"})
        n += int(QDir(m_servers.maildirOf(user) + sub).entryList(QDir::Files).size());
    return n;
}

void TestInboxPassServers::inject(const QString& user, const QByteArray& raw)
{
    // Through the plain SMTP port, as mail from outside arrives.
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(raw);
    // Closing flushes the written bytes so curl uploads the whole message. The file itself is
    // removed only when the QTemporaryFile is destroyed, after curl has finished.
    file.close();
    QProcess curl;
    curl.start(u"curl"_s,
               {u"-sS"_s, u"--url"_s, u"smtp://127.0.0.1:"_s + m_servers.value(u"SMTP_PORT"_s),
                u"--mail-from"_s, u"jane@elsewhere.test"_s, u"--mail-rcpt"_s,
                user + u'@' + m_servers.value(u"MAIL_DOMAIN"_s), u"--upload-file"_s,
                file.fileName()});
    // Waits up to 20 seconds. A timeout or a nonzero exit fails the check, and the failure message
    // shows curl's stderr.
    QVERIFY(curl.waitForFinished(20000));
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
}

void TestInboxPassServers::readIntoFiles_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    // Each row uses its own user, so the IMAP and POP3 runs never share a mailbox.
    QTest::newRow("IMAP") << u"imap"_s << u"IMAP_PORT"_s << u"user2"_s << "pass2"_ba;
    QTest::newRow("POP3") << u"pop3"_s << u"POP3_PORT"_s << u"user3"_s << "pass3"_ba;
}

void TestInboxPassServers::readIntoFiles()
{
    QFETCH(QString, scheme);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    emptyMailbox(user);
    const QByteArray big = attachmentBytes();
    inject(user, message("First", "report.pdf", big));
    inject(user, message("Second", "report.pdf", "small\r\n"));
    // Delivery is asynchronous, so this polls until both messages are in the maildir or 20 seconds
    // pass.
    QVERIFY(QTest::qWaitFor([&] { return stored(user) == 2; }, 20000));

    AgentFixture f;
    ProfileRecord p = f.profile(u"Desk"_s);
    p.Password = PasswordScrambler::ScrambleText(password);
    // Turns on the .RES result files that are checked below.
    p.CreateResultFiles = Flag::True;
    f.mailProfiles(u"[Desk]\nIncoming="_s + scheme + u"://"_s + user + u"@127.0.0.1:"_s +
                   m_servers.value(port) + u"\nCaFile="_s + m_servers.value(u"CA_FILE"_s) +
                   u"\nTimeoutSeconds=10\n"_s);
    QVERIFY(f.writeProfiles({p}));
    std::unique_ptr<Agent> agent(f.load());
    // The agent runs one session and stops on its own. The test waits up to 30 seconds for
    // NotRunning before reading the log.
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 30000);

    const QString in = f.path(u"Desk/in"_s);
    const QString sender = u"Processing New Message From: Jane Roe - jane@elsewhere.test"_s;
    // Both attachments are named report.pdf, so the second one gets the "1-" prefix instead of
    // overwriting the first file.
    QCOMPARE(f.log(), Info(Started() << u"Starting Session with the Profile: Desk"_s << sender
                                     << u"Creating File: "_s + in + u"/report.TXT"_s
                                     << u"Message Successfully Processed"_s << sender
                                     << u"Creating File: "_s + in + u"/1-report.TXT"_s
                                     << u"Message Successfully Processed"_s
                                     << u"Stopping Session with the Profile: Desk"_s
                                     << u"Postwick Agent Stopped"_s));
    // Hidden files are listed too, so a leftover temporary file would make the comparison fail.
    QStringList files = QDir(in).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files,
             QStringList({u"1-report.RES"_s, u"1-report.TXT"_s, u"report.RES"_s, u"report.TXT"_s}));
    QFile first(in + u"/report.TXT"_s), second(in + u"/1-report.TXT"_s);
    QVERIFY(first.open(QIODevice::ReadOnly));
    // If this fails, only the expression is reported rather than the full 300000-byte contents.
    QVERIFY(first.readAll() == big);
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), "small\r\n"_ba);
    // The text's lone "." line came through the server's dot-stuffing.
    const QStringList result = AgentFixture::fileLines(in + u"/report.RES"_s);
    QCOMPARE(result.mid(4, 6), QStringList({u"First"_s, QString(75, u'#'), u"Message: "_s,
                                            u"See attached."_s, u"."_s, u"Bye"_s}));
    // Deleted on the server for good (POP3: at the logoff).
    QCOMPARE(stored(user), 0);
}

void TestInboxPassServers::failingMessageIsSetAside_data()
{
    readIntoFiles_data();
}

// A message the inbound folder has no room for stays on the server, known
// across logons by what the server keeps for it (UIDVALIDITY and UID, the
// POP3 unique id): set aside after three tries, while the one behind it
// goes through at once.
void TestInboxPassServers::failingMessageIsSetAside()
{
    QFETCH(QString, scheme);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    emptyMailbox(user);
    // The first message carries 2 << 20 = 2097152 bytes, which the small disk mounted below has no
    // room for.
    inject(user, message("First", "big.pdf", QByteArray(2 << 20, 'x')));
    inject(user, message("Second", "small.pdf", "small\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return stored(user) == 2; }, 20000));

    AgentFixture f;
    ProfileRecord p = f.profile(u"Desk"_s);
    p.Password = PasswordScrambler::ScrambleText(password);
    const QString server = scheme + u"://"_s + user + u"@127.0.0.1:"_s + m_servers.value(port);
    f.mailProfiles(u"[Desk]\nIncoming="_s + server + u"\nCaFile="_s +
                   m_servers.value(u"CA_FILE"_s) + u"\nTimeoutSeconds=10\n"_s);
    QVERIFY(f.writeProfiles({p}));
    const QString in = f.path(u"Desk/in"_s);
    // The disk is mounted before any agent loads, so every cycle writes onto it. If mounting
    // fails, the test is skipped.
    MountedFolder disk(in, MountedFolder::Kind::SmallDisk);
    if (!disk.ready())
        QSKIP(disk.why().constData());

    // IMAP identifies the message by two numbers joined with a dot. POP3 uses any id without
    // whitespace.
    const QRegularExpression setAside(u"^ERROR: +Message Set Aside After 3 Failures In A Row: "_s +
                                      QRegularExpression::escape(server) +
                                      (scheme == u"imap" ? u" [0-9]+\\.[0-9]+$"_s : u" \\S+$"_s));
    // Each agent writes a temporary log of its own: the log of its cycle.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        std::unique_ptr<Agent> agent(f.load());
        QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 30000);
        const QStringList log = f.log();
        QVERIFY2(log.contains(Err + u"Cannot Create The File: "_s + in + u"/big.TXT"_s),
                 qPrintable(log.join(u'\n')));
        QCOMPARE(!log.filter(setAside).isEmpty(), cycle == 3);
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList{u"small.TXT"_s});
        QCOMPARE(stored(user), 1);
    }
    // On the fourth cycle the set-aside message is reported once and not tried again, and it still
    // remains on the server.
    std::unique_ptr<Agent> agent(f.load());
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 30000);
    const QStringList log = f.log();
    QCOMPARE(log.filter(u"Message Set Aside After Repeated Failures: "_s + server).size(), 1);
    QVERIFY(!log.contains(Err + u"Cannot Create The File: "_s + in + u"/big.TXT"_s));
    QCOMPARE(stored(user), 1);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestInboxPassServers)
#include "tst_inboxpass_servers.moc"
