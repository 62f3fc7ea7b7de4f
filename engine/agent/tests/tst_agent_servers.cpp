#include "agent.h"
#include "agentfixture.h"
#include "passwordscrambler.h"
#include "settingsstore.h"
#include "testmailservers.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

// The run cycle against a real IMAP server: a logon the server refuses.
class TestAgentServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedByTheServer();
    void certificateNotVerified_data();
    void certificateNotVerified();
};

void TestAgentServers::refusedByTheServer()
{
    TestMailServers servers;
    if (!servers.load())
        QSKIP(qPrintable(servers.why()));
    AgentFixture f;
    const auto imap = [&](const QString& user) -> QString {
        return u"Incoming=imap://"_s + user + u"@127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s) +
               u"\nCaFile="_s + servers.value(u"CA_FILE"_s) + u'\n';
    };
    ProfileRecord wrong = f.profile(u"Wrong"_s);
    wrong.Password = PasswordScrambler::ScrambleText("not pass1");
    ProfileRecord right = f.profile(u"Right"_s);
    right.Password = PasswordScrambler::ScrambleText("pass2");
    f.mailProfiles(u"[Wrong]\n"_s + imap(u"user1"_s) + u"[Right]\n"_s + imap(u"user2"_s));
    QVERIFY(f.writeProfiles({wrong, right}));
    f.setting(SettingsStore::AutoExit, u"100"_s);

    std::unique_ptr<Agent> agent(f.load());
    const QString refused = u"ERROR:       Cannot Start Session With The Profile: Wrong"_s;
    QTRY_COMPARE(f.log().count(refused), 1);
    // Why, in the server's words: a wrong password is not a server down.
    const QStringList log = f.log();
    const QString reason = log.value(log.indexOf(refused) + 1);
    QVERIFY2(reason.startsWith(u"ERROR:       -2147221231 "_s), qPrintable(reason));
    QVERIFY2(reason.contains(u"127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s)), qPrintable(reason));
    QVERIFY(!reason.contains(u"not pass1"_s));
    f.now = f.now.addSecs(10);
    QTest::qWait(1500);
    QCOMPARE(f.log().count(refused), 1); // skipped for the rest of the run
    QCOMPARE(agent->profiles()[0].Active, Flag::False);
    QCOMPARE(agent->profiles()[1].Active, Flag::True);
    QCOMPARE(agent->state(), qint32(Agent::Running));
    agent->startOrStop();
    QTRY_COMPARE(agent->state(), qint32(Agent::NotRunning));
    QCOMPARE(f.log().constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

void TestAgentServers::certificateNotVerified_data()
{
    // Connection lines of the messaging profile, written when the servers are
    // known: %1 the port, %2 the CA file.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<bool>("atLogon"); // the incoming store meets it, else the send
    QTest::newRow("IMAPS, certificate not trusted")
        << u"Incoming=imaps://user1@127.0.0.1:%1\n"_s << u"IMAPS_PORT"_s << true;
    // The same server by an address its certificate does not name.
    QTest::newRow("IMAPS, certificate for another name")
        << u"Incoming=imaps://user1@[::ffff:127.0.0.1]:%1\nCaFile=%2\n"_s << u"IMAPS_PORT"_s
        << true;
    QTest::newRow("POP3 with STARTTLS, certificate not trusted")
        << u"Incoming=pop3://user1@127.0.0.1:%1\n"_s << u"POP3_PORT"_s << true;
    QTest::newRow("SMTPS, certificate not trusted")
        << u"Outgoing=smtps://user1@127.0.0.1:%1\n"_s << u"SMTPS_PORT"_s << false;
    QTest::newRow("SMTP with STARTTLS, certificate not trusted")
        << u"Outgoing=smtp://user1@127.0.0.1:%1\n"_s << u"SUBMISSION_PORT"_s << false;
}

void TestAgentServers::certificateNotVerified()
{
    QFETCH(QString, lines);
    QFETCH(QString, portKey);
    QFETCH(bool, atLogon);
    TestMailServers servers;
    if (!servers.load())
        QSKIP(qPrintable(servers.why()));
    AgentFixture f;
    ProfileRecord p = f.profile(u"Desk"_s);
    p.ProfileName = "Tls";
    p.Password = PasswordScrambler::ScrambleText("pass1");
    // The maildir serves whichever side does not go to the server.
    const QString maildir = u"maildir://"_s + f.path(u"Desk/mail"_s);
    f.mailProfiles(u"[Tls]\n"_s + (atLogon ? u"Outgoing="_s : u"Incoming="_s) + maildir +
                   u"\nFrom=user1@postwick.test\nTimeoutSeconds=10\n"_s +
                   lines.arg(servers.value(portKey), servers.value(u"CA_FILE"_s)));
    QVERIFY(f.writeFile(u"Desk/out/data.bin"_s, "data"));
    QVERIFY(f.writeFile(u"Desk/out/A.INF"_s, "TO:[user2@postwick.test]\nFILE:[data.bin]\n"));
    QVERIFY(f.writeProfiles({p}));
    QTest::qWait(1100); // settled, so that the pass takes the file at once

    std::unique_ptr<Agent> agent(f.load());
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 30000);
    const QStringList log = f.log();
    // Nothing is sent to a server that cannot prove who it is, and nothing
    // is held against the file or the profile: both are tried again next time.
    const QString unverified = u"ERROR:       -2147221227 "_s;
    qsizetype error = 0;
    if (atLogon) {
        error = log.indexOf(u"ERROR:       Cannot Start Session With The Profile: Tls"_s) + 1;
        QVERIFY(log.filter(u"Processing File"_s).isEmpty());
    } else {
        error = log.indexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
        QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
    }
    QVERIFY(error > 0 && error < log.size());
    QVERIFY2(log.at(error).startsWith(unverified), qPrintable(log.at(error)));
    QVERIFY2(log.at(error).contains(u"SSL"_s), qPrintable(log.at(error)));
    QVERIFY2(!log.at(error).contains(u"pass1"_s), qPrintable(log.at(error)));
    QCOMPARE(log.constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
    QCOMPARE(QDir(f.path(u"Desk/out"_s)).entryList({u"*.INF"_s, u"*.BAD"_s}, QDir::Files),
             QStringList({u"A.INF"_s}));
    QCOMPARE(agent->profiles()[0].Active, Flag::True);
}

QTEST_GUILESS_MAIN(TestAgentServers)
#include "tst_agent_servers.moc"
