/*
 * Sends outbound information files through a real SMTP server and checks what the pass does with
 * them. Each test writes .INF files into Sales/out. run() then writes the profile table, loads the
 * agent and waits up to 20 seconds for it to stop by itself. The log, the outbound folder and the
 * recipients' maildirs are checked afterwards.
 */
#include "agentfixture.h"
#include "frmagent.h"
#include "mdl_crypto.h"
#include "mdlagent.h"
#include "testmailservers.h"

#include <QDir>
#include <QFile>
#include <QTest>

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

private:
    void run();
    int delivered(const QString& user) const;

    TestMailServers m_servers;
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<FrmAgent> m_agent;
    ProfileRecord m_profile;
};

void TestOutboundPassServers::initTestCase()
{
    // Every test is skipped when the servers cannot be loaded.
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
}

void TestOutboundPassServers::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_profile = m_f->profile(u"Sales"_s);
    // The profile's folders stay those of Sales, but it uses the messaging profile SalesSmtp,
    // written just below with an IMAP and an SMTP address.
    m_profile.ProfileName = "SalesSmtp";
    m_profile.Password = Mdl_Crypto::ScrambleText("pass1");
    m_f->mailProfiles(
        u"[SalesSmtp]\nIncoming=imap://user1@127.0.0.1:"_s + m_servers.value(u"IMAP_PORT"_s) +
        u"\nOutgoing=smtp://user1@127.0.0.1:"_s + m_servers.value(u"SUBMISSION_PORT"_s) +
        u"\nFrom=user1@postwick.test\nCaFile="_s + m_servers.value(u"CA_FILE"_s) + u'\n');
    // This is the attachment that each info file names as data.bin, a relative name that is taken
    // from the outbound folder.
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, QByteArray(100000, 'x')));
    // Both users' maildirs are emptied before every test, so delivered() counts only this test's
    // messages.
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
    m_agent.reset(FrmAgent::Load());
    QTRY_COMPARE_WITH_TIMEOUT(MdlAgent::AgentRunning, qint32(MdlAgent::NotRunning), 20000);
}

int TestOutboundPassServers::delivered(const QString& user) const
{
    int n = 0;
    // A message counts whether it is still in new or already in cur.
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
    // No file still has the .INF type after its send.
    QVERIFY(QDir(m_f->path(u"Sales/out"_s)).entryList({u"*.INF"_s}, QDir::Files).isEmpty());
    // Delivery into the maildir may lag behind the server's acceptance, so the count is waited
    // for.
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
    // The line right after the first attachment line must be the error of that send.
    const qsizetype error = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(error > 0);
    QVERIFY2(log.at(error).startsWith(u"ERROR:       -2147221237 RCPT failed: 450"_s),
             qPrintable(log.at(error)));
    // A deferred send renames nothing: no file went to BAD, unlike with a refused address or a
    // missing attachment.
    QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
    // The pass ended there: both files wait for the next cycle, untouched.
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/A.INF"_s)));
    QVERIFY(QFile::exists(m_f->path(u"Sales/out/B.INF"_s)));
    QVERIFY(log.filter(u"B.INF"_s).isEmpty());
}

QTEST_GUILESS_MAIN(TestOutboundPassServers)
#include "tst_outboundpass_servers.moc"
