#include "agent.h"
#include "agentfixture.h"
#include "passwordscrambler.h"
#include "settingsstore.h"
#include "testmailservers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The outbound pass through a real SMTP server.
class TestOutboundPassServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sentThroughTheServer();
    void serverSaysLaterFilesStay();
    void serverReplies_data();
    void serverReplies();
    void serverWithoutStartTls();
    void greetingRefusedAtSend();
    void stopWaitsForTheAnswerToASentMessage();
    void tooManyRecipientsGoInBatches();
    void fileKeptDeferredIsSetAside();
    void serverQuotingTheLogon();

private:
    void run();
    int delivered(const QString& user) const;

    TestMailServers m_servers;
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    ProfileRecord m_profile;
};

void TestOutboundPassServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
}

void TestOutboundPassServers::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_profile = m_f->profile(u"Sales"_s);
    m_profile.ProfileName = "SalesSmtp";
    m_profile.Password = PasswordScrambler::ScrambleText("pass1");
    m_f->mailProfiles(
        u"[SalesSmtp]\nIncoming=imap://user1@127.0.0.1:"_s + m_servers.value(u"IMAP_PORT"_s) +
        u"\nOutgoing=smtp://user1@127.0.0.1:"_s + m_servers.value(u"SUBMISSION_PORT"_s) +
        u"\nFrom=user1@postwick.test\nCaFile="_s + m_servers.value(u"CA_FILE"_s) + u'\n');
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, QByteArray(100000, 'x')));
    for (const QString& user : {u"user1"_s, u"user2"_s}) {
        for (const char16_t* sub : {u"/new", u"/cur"}) {
            QDir dir(m_servers.maildirOf(user) + sub);
            for (const QString& name : dir.entryList(QDir::Files))
                dir.remove(name);
        }
    }
}

void TestOutboundPassServers::cleanup()
{
    m_agent.reset();
    m_f.reset();
}

void TestOutboundPassServers::run()
{
    QVERIFY(m_f->writeProfiles({m_profile}));
    // Started again, an agent keeps its log: a test sees every cycle's lines.
    if (m_agent)
        m_agent->startOrStop();
    else
        m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 20000);
}

int TestOutboundPassServers::delivered(const QString& user) const
{
    int n = 0;
    for (const char16_t* sub : {u"/new", u"/cur"})
        n += int(QDir(m_servers.maildirOf(user) + sub).entryList(QDir::Files).size());
    return n;
}

void TestOutboundPassServers::sentThroughTheServer()
{
    for (const char* name : {"A.INF", "B.INF", "C.INF"})
        QVERIFY(m_f->writeFile(u"Sales/out/"_s + QLatin1StringView(name),
                               "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();
    QCOMPARE(m_f->log().count(u"INFORMATION: Message Successfully Sent"_s), 3);
    QVERIFY(QDir(m_f->path(u"Sales/out"_s)).entryList({u"*.INF"_s}, QDir::Files).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(delivered(u"user2"_s), 3, 20000);
}

void TestOutboundPassServers::serverSaysLaterFilesStay()
{
    // 450 at RCPT: the server asks to come back later.
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s,
                           "TO:[deferred@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    QVERIFY(m_f->writeFile(u"Sales/out/B.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();
    const QStringList log = m_f->log();
    const qsizetype error = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(error > 0);
    QVERIFY2(log.at(error).startsWith(u"ERROR:       -2147221237 RCPT failed: 450"_s),
             qPrintable(log.at(error)));
    QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
    // The pass ended there: both files wait for the next cycle, untouched.
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/B.INF"_s)));
    QVERIFY(log.filter(u"B.INF"_s).isEmpty());
}

void TestOutboundPassServers::serverReplies_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("error"); // the start of the line logged for the first file
    QTest::addColumn<bool>("later");    // else the file is refused for good
    const QString user2 = u"user2@postwick.test"_s;
    const QString badRecipient = u"ERROR:       Destination Address Not Found or Invalid: \""_s;
    QTest::newRow("451 after DATA: both files wait")
        << user2 << u"x [defer after data]"_s << u"ERROR:       -2147221237 "_s << true;
    QTest::newRow("550 after DATA: BAD, the pass goes on")
        << user2 << u"x [refuse after data]"_s << u"ERROR:       -2147219964 "_s << false;
    QTest::newRow("550 at RCPT, unknown user: BAD, the pass goes on")
        << u"nobody@postwick.test"_s << u"x"_s << badRecipient + u"nobody@postwick.test\""_s
        << false;
    QTest::newRow("554 at RCPT, other domain: BAD, the pass goes on")
        << u"someone@elsewhere.test"_s << u"x"_s << badRecipient + u"someone@elsewhere.test\""_s
        << false;
}

void TestOutboundPassServers::serverReplies()
{
    QFETCH(QString, recipient);
    QFETCH(QString, subject);
    QFETCH(QString, error);
    QFETCH(bool, later);
    // The subjects that make the server answer hold brackets themselves.
    m_profile.SubjectSep1 = "SUBJ:<";
    m_profile.SubjectSep2 = ">";
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s, "TO:[" + recipient.toUtf8() +
                                                     "]\nFILE:[data.bin]\nSUBJ:<" +
                                                     subject.toUtf8() + ">\n"));
    QVERIFY(m_f->writeFile(u"Sales/out/B.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:<y>\n"));
    run();

    const QStringList log = m_f->log();
    const QString out = m_f->path(u"Sales/out/"_s);
    const qsizetype first = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(first > 0 && first < log.size());
    QVERIFY2(log.at(first).startsWith(error), qPrintable(log.at(first)));
    // With the server's own words, where it gave a reason.
    const QString reply = subject.contains(u"defer"_s)    ? u": 451 4.7.1"_s
                          : subject.contains(u"refuse"_s) ? u": 550 "_s
                                                          : QString();
    QVERIFY2(log.at(first).contains(reply), qPrintable(log.at(first)));
    QCOMPARE(log.constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
    const QStringList left = QDir(out).entryList({u"*.INF"_s, u"*.BAD"_s}, QDir::Files, QDir::Name);
    if (later) {
        // Untouched, and the pass ended there: the server is asked again at
        // the next cycle, for both files.
        QCOMPARE(left, QStringList({u"A.INF"_s, u"B.INF"_s}));
        QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
        QVERIFY(log.filter(u"B.INF"_s).isEmpty());
        QCOMPARE(delivered(u"user2"_s), 0);
        return;
    }
    // Refused for good: this file is BAD, and the next one still goes out.
    QCOMPARE(log.at(first + 1), u"INFORMATION: Changing File Name To: "_s + out + u"A.BAD"_s);
    QCOMPARE(log.count(u"INFORMATION: Message Successfully Sent"_s), 1);
    QCOMPARE(left, QStringList({u"A.BAD"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(delivered(u"user2"_s), 1, 20000);
}

void TestOutboundPassServers::serverWithoutStartTls()
{
    // A server that offers no STARTTLS (it would take any password): an SMTP
    // server is never given the password in clear text, whatever the
    // profile allows for its incoming store.
    const int port = m_servers.startSink(u"plain"_s, {});
    QVERIFY(port > 0);
    m_profile.ProfileName = "SalesPlain";
    m_f->mailProfiles(u"[SalesPlain]\nIncoming=maildir://"_s + m_f->path(u"Sales/mail"_s) +
                      u"\nOutgoing=smtp://user1@127.0.0.1:"_s + QString::number(port) +
                      u"\nAllowPlainText=true\nFrom=user1@postwick.test\n"_s);
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();

    const QStringList log = m_f->log();
    const qsizetype error = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(error > 0 && error < log.size());
    const QString refused = u"ERROR:       -2147221227 The server offers no STARTTLS, and the "
                            u"password is not sent in clear text (127.0.0.1:"_s +
                            QString::number(port) + u')';
    QVERIFY2(log.at(error).startsWith(refused), qPrintable(log.at(error)));
    // No advice that would not help: the profile allows clear text already.
    QVERIFY2(!log.at(error).contains(u"AllowPlainText"_s), qPrintable(log.at(error)));
    // Not the file's fault: it waits for a server that can be trusted with it.
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
}

void TestOutboundPassServers::greetingRefusedAtSend()
{
    // The logon reads a maildir; the SMTP server is first met when the file
    // is sent, and refuses the session in its greeting.
    const int port = m_servers.startSink(
        u"refusing"_s, {u"-f"_s, u"CONNECT"_s, u"-B"_s, u"554 5.7.1 No service (test)"_s});
    QVERIFY(port > 0);
    m_profile.ProfileName = "SalesRefused";
    m_f->mailProfiles(u"[SalesRefused]\nIncoming=maildir://"_s + m_f->path(u"Sales/mail"_s) +
                      u"\nOutgoing=smtp://user1@127.0.0.1:"_s + QString::number(port) +
                      u"\nFrom=user1@postwick.test\n"_s);
    for (const char* name : {"A.INF", "B.INF"})
        QVERIFY(m_f->writeFile(u"Sales/out/"_s + QLatin1StringView(name),
                               "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();

    const QStringList log = m_f->log();
    const qsizetype error = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(error > 0 && error < log.size());
    QVERIFY2(log.at(error).startsWith(u"ERROR:       -2147221227 "_s), qPrintable(log.at(error)));
    QVERIFY2(log.at(error).contains(u"554"_s), qPrintable(log.at(error)));
    // Not the files' fault: both wait, untouched.
    QCOMPARE(QDir(m_f->path(u"Sales/out"_s)).entryList({u"*.INF"_s, u"*.BAD"_s}, QDir::Files),
             QStringList({u"A.INF"_s, u"B.INF"_s}));
    QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
}

void TestOutboundPassServers::stopWaitsForTheAnswerToASentMessage()
{
    // The server has the whole message and takes three seconds to answer
    // for it. A stop requested then waits for the answer: abandoned, the
    // message would be delivered and still be sent again.
    QProcess server;
    const int port = m_servers.startSlowAnswerSmtp(server, 3);
    QVERIFY(port > 0);
    m_profile.ProfileName = "SalesSlow";
    m_f->mailProfiles(u"[SalesSlow]\nIncoming=maildir://"_s + m_f->path(u"Sales/mail"_s) +
                      u"\nOutgoing=smtp://user1@127.0.0.1:"_s + QString::number(port) +
                      u"\nFrom=user1@postwick.test\nCaFile="_s + m_servers.value(u"CA_FILE"_s) +
                      u'\n');
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    QVERIFY(m_f->writeProfiles({m_profile}));

    // The agent's transfer pumps this test's events: the stop comes from
    // one of them, well after the 100 KB went out and before the answer.
    QElapsedTimer sinceSent;
    QTimer stopWhileAnswering;
    connect(&stopWhileAnswering, &QTimer::timeout, this, [&] {
        if (!sinceSent.isValid() &&
            m_f->log().contains(u"INFORMATION: Attachment File: data.bin"_s))
            sinceSent.start();
        if (sinceSent.isValid() && sinceSent.elapsed() > 1500 && !m_agent->stopRequested())
            m_agent->startOrStop();
    });
    stopWhileAnswering.start(50);
    m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 20000);
    // Stopped by the request: the interval alone would keep it running.
    const QStringList log = m_f->log();
    QVERIFY2(log.contains(u"INFORMATION: Message Successfully Sent"_s),
             qPrintable(log.join(u'\n')));
    QVERIFY(!QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
}

void TestOutboundPassServers::tooManyRecipientsGoInBatches()
{
    // Postfix takes 1,000 recipients in one transaction and answers the
    // next one "452 4.5.3 Error: too many recipients".
    QByteArray to = "user2@postwick.test";
    for (int i = 1; i < 1001; ++i)
        to += ";user2@postwick.test";
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s, "TO:[" + to + "]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();
    const QStringList log = m_f->log();
    QCOMPARE(log.count(u"INFORMATION: Message Successfully Sent"_s), 1);
    QVERIFY2(log.filter(Err).isEmpty(), qPrintable(log.filter(Err).join(u'\n')));
    QVERIFY(!QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    // One copy from each transaction (Postfix sends one to each address of
    // a transaction).
    QTRY_COMPARE_WITH_TIMEOUT(delivered(u"user2"_s), 2, 20000);
}

void TestOutboundPassServers::fileKeptDeferredIsSetAside()
{
    // The server puts A off at every try (450 at RCPT); B comes after it.
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s,
                           "TO:[deferred@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    QVERIFY(m_f->writeFile(u"Sales/out/B.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    const QString setAside = Err +
                             u"File Set Aside After Repeated Deferrals, Tried Again Later: "_s +
                             m_f->path(u"Sales/out/A.INF"_s);
    const QString tried = u"INFORMATION: Processing File: "_s + m_f->path(u"Sales/out/A.INF"_s);
    const QString sentB = u"INFORMATION: Processing File: "_s + m_f->path(u"Sales/out/B.INF"_s);
    run();
    run();
    QCOMPARE(m_f->log().count(tried), 2);
    QCOMPARE(m_f->log().count(sentB), 0); // behind A, waiting
    // The third try in a row sets A aside, and B goes in the same cycle.
    run();
    QCOMPARE(m_f->log().count(tried), 3);
    QCOMPARE(m_f->log().count(setAside), 1);
    QCOMPARE(m_f->log().count(sentB), 1);
    QVERIFY(!QFile::exists(m_f->path(u"Sales/out/B.INF"_s)));
    // Set aside: named at every cycle, not tried, left as it is.
    run();
    QCOMPARE(m_f->log().count(tried), 3);
    QCOMPARE(m_f->log().count(setAside), 2);
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    // Tried again once the pause is over.
    m_f->now = m_f->now.addSecs(16 * 60);
    run();
    QCOMPARE(m_f->log().count(tried), 4);
    QCOMPARE(m_f->log().count(setAside), 3);
    QTRY_COMPARE_WITH_TIMEOUT(delivered(u"user2"_s), 1, 20000);
}

// A server that refuses the logon quoting the AUTH exchange: the log says
// what it said, without the password in any form (pwctl shows the log).
void TestOutboundPassServers::serverQuotingTheLogon()
{
    const QByteArray password = "Quoted-Secret-5521";
    QProcess server;
    const int port = m_servers.startAuthEchoSmtp(server, u"PLAIN LOGIN"_s);
    QVERIFY(port > 0);
    server.write(" (" + password + ")\n");
    QVERIFY(server.waitForReadyRead(5000));
    m_profile.ProfileName = "SalesEcho";
    m_profile.Password = PasswordScrambler::ScrambleText(password);
    m_f->mailProfiles(u"[SalesEcho]\nIncoming=maildir://"_s + m_f->path(u"Sales/mail"_s) +
                      u"\nOutgoing=smtp://user1@127.0.0.1:"_s + QString::number(port) +
                      u"\nFrom=user1@postwick.test\nCaFile="_s + m_servers.value(u"CA_FILE"_s) +
                      u'\n');
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s,
                           "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    run();

    const QString log = m_f->log().join(u'\n');
    QVERIFY2(log.contains(u"535 5.7.8 Authentication failed for AUTH PLAIN ******** (********)"_s),
             qPrintable(log));
    for (const QByteArray& form : {password, password.toBase64(),
                                   QByteArray('\0' + "user1"_ba + '\0' + password).toBase64()})
        QVERIFY2(!log.contains(QString::fromLatin1(form)), qPrintable(log));
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    server.closeWriteChannel();
    QVERIFY(server.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TestOutboundPassServers)
#include "tst_outboundpass_servers.moc"
