#include "agent.h"
#include "agentfixture.h"
#include "inboxpass.h"
#include "passwordscrambler.h"
#include "scriptedmailserver.h"
#include "settingsstore.h"

#include <QFile>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using Answer = ScriptedMailServer::Answer;
using Then = ScriptedMailServer::Then;

// Nothing holds the agent: a file dated ahead of the clock, a wait, or a
// server that sends two bytes a second all give way, and a stop request ends
// them promptly.
class TestStopRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fileDatedAheadIsSentInTheSameRun();
    void waitEndsOnAStopRequest();
    void stopEndsASlowTransfer();
    void stopLetsPop3DeletionsTakeEffect();

private:
    // Runs the agent on the scripted server's inbox, and asks it to stop
    // once the server was sent `command`.
    void runStoppedOnceAsked(const ScriptedMailServer& server, const QByteArray& command);

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
};

void TestStopRequests::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->isValid());
}

void TestStopRequests::cleanup()
{
    m_agent.reset();
    m_f.reset();
}

void TestStopRequests::runStoppedOnceAsked(const ScriptedMailServer& server,
                                           const QByteArray& command)
{
    ProfileRecord p = m_f->profile(u"Sales"_s);
    p.ProfileName = "Remote";
    p.Password = PasswordScrambler::ScrambleText("secret");
    m_f->mailProfiles(u"[Remote]\nIncoming="_s + server.url().toString() + u'\n');
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);

    // The agent's transfer pumps this test's events: the stop request comes
    // from one of them, as a client's does, once the server was asked.
    QTimer stopOnceAsked;
    connect(&stopOnceAsked, &QTimer::timeout, this, [&] {
        if (server.commands().contains(command) && !m_agent->stopRequested())
            m_agent->startOrStop();
    });
    stopOnceAsked.start(50);
    m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 20000);
}

void TestStopRequests::fileDatedAheadIsSentInTheSameRun()
{
    QVERIFY(m_f->writeProfiles({m_f->sendingProfile(u"Sales"_s)}));
    const QString info = m_f->path(u"Sales/out/ORDER.INF"_s);
    const QString data = m_f->path(u"Sales/out/data.bin"_s);
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           "TO:[a@example.com]\nFILE:[data.bin]\nSUBJ:[Order]\nMSG:[Ship]\n"));
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, "payload"));
    // Copied with their times from a machine whose clock is an hour ahead.
    for (const QString& path : {info, data}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(3600),
                              QFileDevice::FileModificationTime));
    }

    m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
    const QStringList log = m_f->log();
    QVERIFY2(log.contains(u"INFORMATION: Message Successfully Sent"_s),
             qPrintable(log.join(u'\n')));
    QVERIFY(log.contains(u"INFORMATION: File Dated Ahead Of The Clock: "_s + info));
    QVERIFY(log.contains(u"INFORMATION: File Dated Ahead Of The Clock: "_s + data));
    QVERIFY(!QFile::exists(info));
    // A settling wait for each, not the hour of the skew.
    QVERIFY2(m_f->clock.waitedMs() <= 2000, qPrintable(QString::number(m_f->clock.waitedMs())));
}

void TestStopRequests::waitEndsOnAStopRequest()
{
    bool stopAsked = false;
    QTimer::singleShot(100, this, [&stopAsked] { stopAsked = true; });
    QVERIFY(!SystemClock().wait(3600 * 1000, [&stopAsked] { return stopAsked; }));
    QVERIFY(SystemClock().wait(10, [] { return false; }));
}

void TestStopRequests::stopEndsASlowTransfer()
{
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    server.setCapabilities({"IMAP4rev1", "UIDPLUS", "AUTH=PLAIN", "SASL-IR"});
    // The mailbox's answer, two bytes a second: some three minutes.
    server.on("SELECT", Answer{"* OK [UIDVALIDITY 1] " + QByteArray(300, 'x') +
                                   "\r\n* 0 EXISTS\r\n$tag OK [READ-WRITE] selected\r\n",
                               Then::Continue, 2});
    runStoppedOnceAsked(server, "SELECT INBOX");
    const QStringList log = m_f->log();
    QVERIFY2(log.contains(Err +
                          u"-2147221227 The transfer was ended by a stop request (127.0.0.1:"_s +
                          QString::number(server.port()) + u')'),
             qPrintable(log.join(u'\n')));
    QCOMPARE(log.constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

void TestStopRequests::stopLetsPop3DeletionsTakeEffect()
{
    // A POP3 server deletes only when the session ends in order: once a
    // message was written and marked, the session must not be abandoned,
    // or that message would stay and be written again.
    ScriptedMailServer server(ScriptedMailServer::Protocol::Pop3);
    QVERIFY(server.port() > 0);
    server.setCapabilities({"USER", "UIDL"});
    const QByteArray message = "Subject: x\r\n\r\nx\r\n";
    // The first fills a batch by itself: it is written and marked before
    // the second is asked for.
    QByteArray first = "Subject: x\r\n\r\n";
    while (first.size() <= InboxPass::MaxBatchBytes)
        first += QByteArray(998, 'x') + "\r\n";
    const QByteArray size = QByteArray::number(message.size());
    server.on("LIST", Answer{"+OK\r\n1 " + QByteArray::number(first.size()) + "\r\n2 " + size +
                             "\r\n.\r\n"});
    server.on("UIDL", Answer{"+OK\r\n1 first\r\n2 second\r\n.\r\n"});
    server.on("RETR 1", Answer{"+OK\r\n" + first + ".\r\n"});
    // The second one slowly: some four seconds.
    server.on("RETR 2", Answer{"+OK\r\n" + message + ".\r\n", Then::Continue, 10});
    server.on("DELE", Answer{"+OK\r\n"_ba});
    runStoppedOnceAsked(server, "RETR 2");
    const QList<QByteArray> commands = server.commands();
    QVERIFY2(commands.contains("DELE 1") && commands.contains("QUIT"),
             commands.join(' ').constData());
}

QTEST_GUILESS_MAIN(TestStopRequests)
#include "tst_stoprequests.moc"
