#include "agent.h"
#include "agentfixture.h"
#include "passwordscrambler.h"
#include "scriptedmailserver.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Answer = ScriptedMailServer::Answer;

namespace {

// A message with one attachment, `name`; no line begins with a dot.
QByteArray message(const QByteArray& name)
{
    return "From: Jane Roe <jane@elsewhere.test>\r\nTo: user1@postwick.test\r\nSubject: Order\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
           "--b0\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b0\r\n"
           "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\ncGF5bG9hZA==\r\n--b0--\r\n";
}

QByteArray literal(const QByteArray& bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

const QByteArray First = message("first.pdf");
const QByteArray Second = message("second.pdf");

// Two messages, UIDs 7 and 8 (UIDVALIDITY 5); 8 is gone after the first
// listing. The server refuses to flag 7 \Deleted.
void scriptImap(ScriptedMailServer& server)
{
    server.setCapabilities({"IMAP4rev1", "UIDPLUS"});
    const QByteArray ok = "$tag OK done\r\n";
    const QByteArray valid = "* OK [UIDVALIDITY 5] valid\r\n$tag OK [READ-WRITE] selected\r\n";
    server.on("SELECT", Answer{"* 2 EXISTS\r\n" + valid}, 1);
    server.on("SELECT", Answer{"* 1 EXISTS\r\n" + valid});
    server.on("UID SEARCH", Answer{"* SEARCH 7 8\r\n" + ok}, 1);
    server.on("UID SEARCH", Answer{"* SEARCH 7\r\n" + ok});
    server.on("UID FETCH 7 ", Answer{"* 1 FETCH (UID 7 BODY[] " + literal(First) + ")\r\n" + ok});
    server.on("UID FETCH 8 ", Answer{"* 2 FETCH (UID 8 BODY[] " + literal(Second) + ")\r\n" + ok});
    server.on("UID STORE 7 ", Answer{"$tag NO [NOPERM] Permission denied\r\n"_ba});
    server.on("UID STORE 8 ", Answer{ok});
    server.on("UID EXPUNGE 8", Answer{"* 2 EXPUNGE\r\n" + ok});
}

// Two messages, unique ids "id-first" and "id-second"; the second is gone
// after the first listing. The server refuses to delete the first.
void scriptPop3(ScriptedMailServer& server)
{
    server.setCapabilities({"USER", "UIDL"});
    const QByteArray one = "1 " + QByteArray::number(First.size()) + "\r\n";
    const QByteArray two = "2 " + QByteArray::number(Second.size()) + "\r\n";
    server.on("LIST", Answer{"+OK\r\n" + one + two + ".\r\n"}, 1);
    server.on("LIST", Answer{"+OK\r\n" + one + ".\r\n"});
    server.on("UIDL", Answer{"+OK\r\n1 id-first\r\n2 id-second\r\n.\r\n"_ba}, 1);
    server.on("UIDL", Answer{"+OK\r\n1 id-first\r\n.\r\n"_ba});
    server.on("RETR 1", Answer{"+OK\r\n" + First + ".\r\n"});
    server.on("RETR 2", Answer{"+OK\r\n" + Second + ".\r\n"});
    server.on("DELE 1", Answer{"-ERR [SYS/PERM] Permission denied\r\n"_ba});
    server.on("DELE 2", Answer{"+OK\r\n"_ba});
}

} // namespace

// A server that will not delete a message the pass has written out: its
// files are written once, never again; it stays on the server, the message
// behind it goes through, and after three tries it is set aside.
class TestInboxRefusals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deletionRefused_data();
    void deletionRefused();
    void withoutLastingKeysOneAtATime_data();
    void withoutLastingKeysOneAtATime();
};

void TestInboxRefusals::deletionRefused_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<QString>("lastingKey");  // after the server's address
    QTest::addColumn<QByteArray>("deletion"); // the refused command
    QTest::newRow("IMAP") << true << u" 5.7"_s << "UID STORE 7 "_ba;
    QTest::newRow("POP3") << false << u" id-first"_s << "DELE 1"_ba;
}

void TestInboxRefusals::deletionRefused()
{
    QFETCH(bool, imap);
    QFETCH(QString, lastingKey);
    QFETCH(QByteArray, deletion);
    ScriptedMailServer server(imap ? ScriptedMailServer::Protocol::Imap
                                   : ScriptedMailServer::Protocol::Pop3);
    QVERIFY(server.port() > 0);
    imap ? scriptImap(server) : scriptPop3(server);

    AgentFixture f;
    ProfileRecord p = f.profile(u"Desk"_s);
    p.Password = PasswordScrambler::ScrambleText("secret");
    f.mailProfiles(u"[Desk]\nIncoming="_s + server.url().toString() + u"\nTimeoutSeconds=5\n"_s);
    QVERIFY(f.writeProfiles({p}));
    const QString in = f.path(u"Desk/in"_s);
    const QString key = server.url().toString() + lastingKey;
    const QString refused =
        Err + QString::number(qint32(ErrorCode::MessageRefused)) + u" The server refused "_s;

    // Each agent writes a temporary log of its own: the log of its cycle.
    for (int cycle = 1; cycle <= 4; ++cycle) {
        std::unique_ptr<Agent> agent(f.load());
        QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 20000);
        const QStringList log = f.log();
        const QByteArray shown = log.join(u'\n').toUtf8();
        QVERIFY2(!log.filter(refused).isEmpty() == (cycle < 4), shown.constData());
        QVERIFY2(log.contains(u"INFORMATION: Creating File: "_s + in + u"/first.TXT"_s) ==
                     (cycle == 1),
                 shown.constData());
        QVERIFY2(log.contains(u"INFORMATION: Removing Message Already Written: "_s + key) ==
                     (cycle == 2 || cycle == 3),
                 shown.constData());
        QVERIFY2(log.contains(Err + u"Message Set Aside After 3 Failures In A Row: "_s + key) ==
                     (cycle == 3),
                 shown.constData());
        QVERIFY2(log.contains(Err + u"Message Set Aside After Repeated Failures: "_s + key) ==
                     (cycle == 4),
                 shown.constData());
        // Asked to delete it each try, and not once it is set aside.
        const QList<QByteArray> commands = server.commands(cycle - 1);
        QCOMPARE(std::count_if(commands.cbegin(), commands.cend(),
                               [&](const QByteArray& c) { return c.startsWith(deletion); }),
                 cycle < 4 ? 1 : 0);
        QStringList files = QDir(in).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QCOMPARE(files, QStringList({u"first.TXT"_s, u"second.TXT"_s}));
    }
}

void TestInboxRefusals::withoutLastingKeysOneAtATime_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<QList<QByteArray>>("order"); // the commands, in this order
    QTest::newRow("IMAP without UIDVALIDITY")
        << true
        << QList<QByteArray>{"UID FETCH 7 ", "UID STORE 7 ", "UID EXPUNGE 7", "UID FETCH 8 "};
    QTest::newRow("POP3 without UIDL") << false << QList<QByteArray>{"RETR 1", "DELE 1", "RETR 2"};
}

// Messages the server gives no lasting name have no record to keep them
// from being written twice after a crash: each leaves the inbox right after
// its files are placed, before the next is taken.
void TestInboxRefusals::withoutLastingKeysOneAtATime()
{
    QFETCH(bool, imap);
    QFETCH(QList<QByteArray>, order);
    ScriptedMailServer server(imap ? ScriptedMailServer::Protocol::Imap
                                   : ScriptedMailServer::Protocol::Pop3);
    QVERIFY(server.port() > 0);
    const QByteArray ok = "$tag OK done\r\n";
    if (imap) {
        server.setCapabilities({"IMAP4rev1", "UIDPLUS"});
        server.on("SELECT", Answer{"* 2 EXISTS\r\n$tag OK [READ-WRITE] selected\r\n"_ba});
        server.on("UID SEARCH", Answer{"* SEARCH 7 8\r\n" + ok});
        server.on("UID FETCH 7 ",
                  Answer{"* 1 FETCH (UID 7 BODY[] " + literal(First) + ")\r\n" + ok});
        server.on("UID FETCH 8 ",
                  Answer{"* 2 FETCH (UID 8 BODY[] " + literal(Second) + ")\r\n" + ok});
        server.on("UID STORE", Answer{ok});
        server.on("UID EXPUNGE", Answer{ok});
    } else {
        server.setCapabilities({"USER"});
        server.on("LIST", Answer{"+OK\r\n1 " + QByteArray::number(First.size()) + "\r\n2 " +
                                 QByteArray::number(Second.size()) + "\r\n.\r\n"});
        server.on("RETR 1", Answer{"+OK\r\n" + First + ".\r\n"});
        server.on("RETR 2", Answer{"+OK\r\n" + Second + ".\r\n"});
        server.on("DELE", Answer{"+OK\r\n"_ba});
    }

    AgentFixture f;
    ProfileRecord p = f.profile(u"Desk"_s);
    p.Password = PasswordScrambler::ScrambleText("secret");
    f.mailProfiles(u"[Desk]\nIncoming="_s + server.url().toString() + u"\nTimeoutSeconds=5\n"_s);
    QVERIFY(f.writeProfiles({p}));
    std::unique_ptr<Agent> agent(f.load());
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 20000);

    const QList<QByteArray> commands = server.commands();
    qsizetype at = -1;
    for (const QByteArray& expected : std::as_const(order)) {
        const auto found =
            std::find_if(commands.cbegin() + at + 1, commands.cend(),
                         [&](const QByteArray& c) { return c.startsWith(expected); });
        QVERIFY2(found != commands.cend(),
                 QByteArray(expected + " in " + commands.join(" / ")).constData());
        at = found - commands.cbegin();
    }
    QCOMPARE(f.log().count(u"INFORMATION: Message Successfully Processed"_s), 2);
}

QTEST_GUILESS_MAIN(TestInboxRefusals)
#include "tst_inbox_refusals.moc"
