/*
 * Sends one information file from one profile to another through the test mail servers, then
 * checks the bytes and the result file that arrive. When the servers cannot be loaded,
 * initTestCase skips the whole test case. Each data row picks how the receiver reads its mail:
 * over IMAP, over POP3S, or from a maildir that the sender writes into instead of using SMTP. The
 * agent is started again and again until the attachment lands in the receiver's inbound folder.
 */
#include "agent.h"
#include "agentfixture.h"
#include "passwordscrambler.h"
#include "testmailservers.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

// One information file, end to end: dropped into one profile's outbound
// folder, sent through the SMTP server, taken from another profile's inbox
// and written as an attachment file and a result file into its inbound
// folder.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void oneInformationFile_data();
    void oneInformationFile();

private:
    // Loaded once in initTestCase; supplies the ports, the CA file and each user's maildir.
    TestMailServers m_servers;
};

void TestEndToEnd::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
}

void TestEndToEnd::oneInformationFile_data()
{
    QTest::addColumn<QString>("incoming"); // how the receiver reads its inbox
    QTest::newRow("SMTP to IMAP") << u"imap"_s;
    QTest::newRow("SMTP to POP3S") << u"pop3s"_s;
    QTest::newRow("maildir alone") << u"maildir"_s;
}

void TestEndToEnd::oneInformationFile()
{
    QFETCH(QString, incoming);
    // Empties user2's server maildir, so that a message left over from an earlier run cannot pass
    // for this one.
    for (const char16_t* sub : {u"/new", u"/cur"}) {
        QDir dir(m_servers.maildirOf(u"user2"_s) + sub);
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
    AgentFixture f;
    ProfileRecord sender = f.profile(u"Sender"_s);
    ProfileRecord receiver = f.profile(u"Receiver"_s);
    sender.ProfileName = "SenderMail";
    receiver.ProfileName = "ReceiverMail";
    sender.Password = PasswordScrambler::ScrambleText("pass1");
    receiver.Password = PasswordScrambler::ScrambleText("pass2");
    // Only the receiver writes a .RES result file, which is checked at the end.
    receiver.CreateResultFiles = Flag::True;

    const QString ca = u"\nCaFile="_s + m_servers.value(u"CA_FILE"_s) + u'\n';
    // The folder that the maildir row uses as both the sender's outgoing store and the receiver's
    // incoming store.
    const QString shared = u"maildir://"_s + f.path(u"Receiver/mail"_s);
    const bool viaServers = incoming != u"maildir";
    // The imap row reads on IMAP_PORT; every other row looks up POP3S_PORT.
    const QString port = m_servers.value(incoming == u"imap" ? u"IMAP_PORT"_s : u"POP3S_PORT"_s);
    // The sender always reads from IMAP, and only its outgoing side switches between the
    // submission port and the shared maildir; both profiles are given the CA file.
    f.mailProfiles(u"[SenderMail]\nIncoming=imap://user1@127.0.0.1:"_s +
                   m_servers.value(u"IMAP_PORT"_s) + u"\nOutgoing="_s +
                   (viaServers
                        ? u"smtp://user1@127.0.0.1:"_s + m_servers.value(u"SUBMISSION_PORT"_s)
                        : shared) +
                   u"\nFrom=user1@postwick.test\nDisplayName=Order desk"_s + ca +
                   u"[ReceiverMail]\nIncoming="_s +
                   (viaServers ? incoming + u"://user2@127.0.0.1:"_s + port : shared) + ca);

    QByteArray bytes;
    // 100000 bytes stepping by 131 modulo 256, e.g. i=2 gives 262 % 256 = 6; since 131 is odd,
    // every byte value appears, not only text.
    for (int i = 0; i < 100000; ++i)
        bytes.append(char(i * 131 % 256));
    QVERIFY(f.writeFile(u"Sender/out/report.pdf"_s, bytes));
    QVERIFY(f.writeFile(u"Sender/out/ORDER.INF"_s,
                        "TO:[user2@postwick.test]\nFILE:[report.pdf]\nSUBJ:[Order 42]\n"
                        "MSG:[Please find the report.]\n"));
    QVERIFY(f.writeProfiles({sender, receiver}));

    const QString in = f.path(u"Receiver/in"_s);
    std::unique_ptr<Agent> agent(f.load());
    // The first run ends on its own, and by then the sender has taken ORDER.INF out of its
    // outbound folder.
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 20000);
    QVERIFY(!QFile::exists(f.path(u"Sender/out/ORDER.INF"_s)));
    // The server may deliver after the receiver's turn in that cycle: then a
    // later cycle takes it.
    for (int cycle = 0; cycle < 20 && !QFile::exists(in + u"/report.TXT"_s); ++cycle) {
        QTest::qWait(250);
        // From NotRunning, startOrStop starts another run; there are at most 20 of them, 250 ms
        // apart.
        agent->startOrStop();
        QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 20000);
    }

    // The attachment is stored under the .TXT type rather than its sent .pdf; if it never came,
    // the log is printed instead.
    QFile attachment(in + u"/report.TXT"_s);
    QVERIFY2(attachment.open(QIODevice::ReadOnly), qPrintable(f.log().join(u'\n')));
    QCOMPARE(attachment.readAll(), bytes);
    QFile result(in + u"/report.RES"_s);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // The result file divides its sections with 75 '#' characters, with every heading and value on
    // its own CRLF line.
    const QByteArray hashes(75, '#');
    QCOMPARE(result.readAll(), "From: \r\nOrder desk - user1@postwick.test\r\n" + hashes +
                                   "\r\nSubject: \r\nOrder 42\r\n" + hashes +
                                   "\r\nMessage: \r\nPlease find the report.\r\n \r\n" + hashes +
                                   "\r\nAttachment(s) File(s): \r\n" + QFile::encodeName(in) +
                                   "/report.TXT\r\n");
    // Hidden files are counted too, so exactly the attachment and the result file are left in the
    // folder.
    QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend_servers.moc"
