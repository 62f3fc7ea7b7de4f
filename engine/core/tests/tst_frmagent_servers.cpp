/*
 * Runs the agent's cycle with two profiles on a real IMAP server, one of which the server refuses
 * at logon. It checks that the refusal is logged once, that this profile is switched off for the
 * run, and that the agent keeps running until it is stopped.
 */
#include "agentfixture.h"
#include "frmagent.h"
#include "mdl_crypto.h"
#include "mdlagent.h"
#include "mdlregistry.h"
#include "testmailservers.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The run cycle against a real IMAP server: a logon the server refuses.
class TestFrmAgentServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedByTheServer();
};

void TestFrmAgentServers::refusedByTheServer()
{
    TestMailServers servers;
    // Skipped when the test mail servers cannot be loaded.
    if (!servers.load())
        QSKIP(qPrintable(servers.why()));
    AgentFixture f;
    const auto imap = [&](const QString& user) -> QString {
        return u"Incoming=imap://"_s + user + u"@127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s) +
               u"\nCaFile="_s + servers.value(u"CA_FILE"_s) + u'\n';
    };
    ProfileRecord wrong = f.profile(u"Wrong"_s);
    // A wrong password for user1, so the server refuses Wrong while Right logs on.
    wrong.Password = Mdl_Crypto::ScrambleText("not pass1");
    ProfileRecord right = f.profile(u"Right"_s);
    right.Password = Mdl_Crypto::ScrambleText("pass2");
    f.mailProfiles(u"[Wrong]\n"_s + imap(u"user1"_s) + u"[Right]\n"_s + imap(u"user2"_s));
    QVERIFY(f.writeProfiles({wrong, right}));
    f.setting(MdlRegistry::AutoExit, u"100"_s);

    std::unique_ptr<FrmAgent> agent(FrmAgent::Load());
    const QString refused = u"ERROR:       Cannot Start Session With The Profile: Wrong"_s;
    QTRY_COMPARE(f.log().count(refused), 1);
    // The engine's clock passes the 10-second interval that "100" sets, so another cycle runs
    // during the wait below.
    f.now = f.now.addSecs(10);
    QTest::qWait(1500);
    QCOMPARE(f.log().count(refused), 1); // skipped for the rest of the run
    QCOMPARE(MdlAgent::ProfileTable[0].Active, Flag::False);
    QCOMPARE(MdlAgent::ProfileTable[1].Active, Flag::True);
    QCOMPARE(MdlAgent::AgentRunning, qint32(MdlAgent::Running));
    agent->CmdStopStart_Click();
    QTRY_COMPARE(MdlAgent::AgentRunning, qint32(MdlAgent::NotRunning));
    QCOMPARE(f.log().constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

QTEST_GUILESS_MAIN(TestFrmAgentServers)
#include "tst_frmagent_servers.moc"
