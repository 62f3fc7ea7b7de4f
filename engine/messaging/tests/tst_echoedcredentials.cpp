/*
 * Checks that SmtpSender, ImapStore and Pop3Store mask the password in the error descriptions
 * built from server replies: each test requires "********" and none of the forms listed by
 * forms(). SMTP rows use two echo servers started once in initTestCase, one per AUTH mechanism,
 * each told per row what extra text to quote. IMAP and POP3 rows use a fresh ScriptedMailServer
 * that answers one command with a scripted line in which "$echo" becomes the client's command
 * line. The whole case is skipped when TestMailServers cannot load.
 */
#include "imapstore.h"
#include "mailprofile.h"
#include "pop3store.h"
#include "scriptedmailserver.h"
#include "smtpsender.h"
#include "testmailservers.h"

#include <QHash>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

using Answer = ScriptedMailServer::Answer;
using Then = ScriptedMailServer::Then;
using Protocol = ScriptedMailServer::Protocol;

// Servers that quote the credentials back, at the logon or later: the error
// texts (which go to the log, to notifications and to pwctl) show the
// server's words without the password in any form.
class TestEchoedCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void smtpLogon_data();
    void smtpLogon();
    void imapAndPop3_data();
    void imapAndPop3();

private:
    // Loaded in initTestCase; supplies the SMTP echo servers and the CA_FILE value.
    TestMailServers m_servers;
    // Started once each: python takes its time to start.
    QHash<QString, std::shared_ptr<QProcess>> m_smtpServers;
    // The port each SMTP echo server listens on, keyed by the same mechanism names as
    // m_smtpServers.
    QHash<QString, int> m_smtpPorts;
};

namespace {

// Matches the user name in the URLs, so the PLAIN, XOAUTH2 and OAUTHBEARER forms hold it as the
// client sends it.
const QByteArray User = "user1";
// A quote, a backslash, a space and a letter beyond ASCII make the quoted,
// percent-encoded and Latin-1 forms differ from the password itself.
const QByteArray Password = "Echo\"d\\Secret \xc3\xa4/4711";

// SASL PLAIN layout: authorisation name, NUL, user, NUL, password, all in base64.
QByteArray plainBlob(const QByteArray& authorise)
{
    return QByteArray(authorise + '\0' + User + '\0' + Password).toBase64();
}

// Every form of the password that a server might quote back.
QList<QPair<const char*, QByteArray>> forms()
{
    // Backslashes are doubled first, so the backslashes added before quotes are not doubled again.
    QByteArray quoted = Password;
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    QByteArray everyByte;
    // Every byte becomes %XX in lower-case hex, including the letters that toPercentEncoding
    // leaves as they are.
    for (const char c : Password)
        everyByte += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    // The last entry puts the PLAIN blob after other letters, so a mask has to find the password's
    // encoding inside a longer word.
    return {
        {"as it is", Password},
        {"quoted as IMAP LOGIN sends it", QByteArray('"' + quoted + '"')},
        {"percent-encoded", QUrl::toPercentEncoding(QString::fromUtf8(Password))},
        {"percent-encoded in lower case",
         QUrl::toPercentEncoding(QString::fromUtf8(Password)).toLower()},
        {"every byte percent-encoded", everyByte},
        {"base64 alone (AUTH LOGIN)", Password.toBase64()},
        {"base64 of PLAIN without authorisation name", plainBlob({})},
        {"base64 of PLAIN with the user as authorisation name", plainBlob(User)},
        {"base64 of XOAUTH2",
         QByteArray("user=" + User + "\1auth=Bearer " + Password + "\1\1").toBase64()},
        {"base64 of OAUTHBEARER",
         QByteArray("n,a=" + User + ",\1host=127.0.0.1\1port=587\1auth=Bearer " + Password + "\1\1")
             .toBase64()},
        {"base64 of PLAIN after letters", QByteArray("AUTHx" + plainBlob({}))},
    };
}

// The five-second timeout keeps a server that stops answering from stalling a row for long.
MailProfile profileFor(const QUrl& incoming, const QUrl& outgoing, const QString& caFile = {})
{
    MailProfile profile;
    profile.name = u"Echo"_s;
    profile.incoming = incoming;
    profile.outgoing = outgoing;
    profile.from = u"user1@postwick.test"_s;
    profile.caFile = caFile;
    profile.timeoutSeconds = 5;
    return profile;
}

// The forms the description still holds (none, when the mask did its work).
QStringList formsIn(const QString& description)
{
    QStringList found;
    for (const auto& [name, form] : forms()) {
        // Case-insensitive, so hex digits that differ only in case still count as a match.
        if (description.contains(QString::fromUtf8(form), Qt::CaseInsensitive))
            found += QString::fromLatin1(name);
    }
    // The UTF-8 bytes of the password read as Latin-1, a form that fromUtf8 in the loop never
    // produces.
    if (description.contains(QString::fromLatin1(Password)))
        found += u"read as Latin-1"_s;
    return found;
}

} // namespace

void TestEchoedCredentials::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
    for (const QString& mechanism : {u"PLAIN"_s, u"LOGIN"_s}) {
        auto server = std::make_shared<QProcess>();
        // Fails the whole case when either mechanism's server cannot start.
        const int port = m_servers.startAuthEchoSmtp(*server, mechanism);
        QVERIFY2(port > 0, qPrintable(mechanism));
        // Held through shared_ptr because QHash stores values by copy and a QProcess cannot be
        // copied.
        m_smtpServers.insert(mechanism, server);
        m_smtpPorts.insert(mechanism, port);
    }
}

void TestEchoedCredentials::cleanupTestCase()
{
    // Each server's input is closed and it gets up to five seconds to finish.
    for (const std::shared_ptr<QProcess>& server : std::as_const(m_smtpServers)) {
        server->closeWriteChannel();
        server->waitForFinished(5000);
    }
}

void TestEchoedCredentials::smtpLogon_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QByteArray>("more"); // quoted after the exchange

    // Rows with nothing extra check the AUTH exchange alone, for both mechanisms.
    QTest::newRow("PLAIN exchange") << u"PLAIN"_s << QByteArray();
    QTest::newRow("LOGIN exchange") << u"LOGIN"_s << QByteArray();
    // One row for each form, quoted after the PLAIN exchange as "(you sent ...)".
    for (const auto& [name, form] : forms())
        QTest::newRow(name) << u"PLAIN"_s << " (you sent " + form + ')';
}

void TestEchoedCredentials::smtpLogon()
{
    QFETCH(QString, mechanism);
    QFETCH(QByteArray, more);

    // The same server process serves every row of its mechanism.
    QProcess& server = *m_smtpServers.value(mechanism);
    // The extra text goes to the server, and its "ok" line is awaited before connecting, so the
    // reply quoting it is already set up for this logon.
    server.write(more + '\n');
    while (!server.canReadLine())
        QVERIFY(server.waitForReadyRead(5000));
    QCOMPARE(server.readLine(), "ok\n"_ba);
    const int port = m_smtpPorts.value(mechanism);
    const QUrl url(u"smtp://user1@127.0.0.1:"_s + QString::number(port));
    // The CA file from the server setup is passed along with an empty pump.
    SmtpSender sender(profileFor({}, url, m_servers.value(u"CA_FILE"_s)), Password, {});
    const Outcome status = sender.open();

    QCOMPARE(status.error, ErrorCode::LogonFailed);
    // The server's words are there, the password in none of its forms.
    QVERIFY2(
        status.description.contains(u"535 5.7.8 Authentication failed for AUTH "_s + mechanism),
        qPrintable(status.description));
    QVERIFY2(status.description.contains(u"********"_s), qPrintable(status.description));
    QVERIFY2(formsIn(status.description).isEmpty(),
             qPrintable(formsIn(status.description).join(u", ") + u": " + status.description));
}

void TestEchoedCredentials::imapAndPop3_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QList<QByteArray>>("capabilities");
    QTest::addColumn<QByteArray>("command"); // answered with the answer
    QTest::addColumn<QByteArray>("answer");  // "$echo" is the command line
    QTest::addColumn<bool>("closes");

    // With AUTH=PLAIN and SASL-IR offered, the rows expect AUTHENTICATE to be the command answered
    // rather than LOGIN.
    const QList<QByteArray> login = {"IMAP4rev1", "UIDPLUS"};
    const QList<QByteArray> saslIr = {"IMAP4rev1", "UIDPLUS", "AUTH=PLAIN", "SASL-IR"};
    QTest::newRow("IMAP LOGIN refused, quoted")
        << Protocol::Imap << login << "LOGIN"_ba
        << "$tag NO [AUTHENTICATIONFAILED] $echo\r\n"_ba << false;
    QTest::newRow("IMAP AUTHENTICATE PLAIN refused, quoted")
        << Protocol::Imap << saslIr << "AUTHENTICATE"_ba
        << "$tag NO $echo\r\n"_ba << false;
    // Here the server closes the connection after the BYE instead of continuing.
    QTest::newRow("IMAP BYE after the logon")
        << Protocol::Imap << login << "SELECT"_ba
        << "* BYE you logged on with " + plainBlob({}) + "\r\n"
        << true;
    QTest::newRow("IMAP refusal after the logon") << Protocol::Imap << login << "SELECT"_ba
                                                  << "$tag NO not for " + Password + "\r\n"
                                                  << false;
    QTest::newRow("POP3 PASS refused, quoted")
        << Protocol::Pop3 << QList<QByteArray>{"USER", "UIDL"} << "PASS"_ba
        << "-ERR $echo\r\n"_ba << false;
    QTest::newRow("POP3 PASS refused, quoting a PLAIN logon")
        << Protocol::Pop3 << QList<QByteArray>{"USER", "UIDL"} << "PASS"_ba
        << "-ERR you should have sent " + plainBlob({}) + "\r\n"
        << false;
    QTest::newRow("POP3 refusal after the logon")
        << Protocol::Pop3 << QList<QByteArray>{"USER", "UIDL"} << "LIST"_ba
        << "-ERR you logged on with " + Password.toBase64() + "\r\n"
        << false;
    // A malformed line is quoted, cut short, by the parser itself.
    QTest::newRow("IMAP line quoting the password, ended by a bare LF")
        << Protocol::Imap << login << "SELECT"_ba
        << "$tag NO not for " + Password + "\n"
        << false;
    // As in the IMAP row above, a line ended by a bare LF is quoted, cut short, by the parser
    // itself, so that quote must be masked too.
    QTest::newRow("POP3 line quoting the password, ended by a bare LF")
        << Protocol::Pop3 << QList<QByteArray>{"USER", "UIDL"} << "LIST"_ba
        << "-ERR record shows PASS " + Password + "\n"
        << false;
}

void TestEchoedCredentials::imapAndPop3()
{
    QFETCH(Protocol, protocol);
    QFETCH(QList<QByteArray>, capabilities);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, closes);

    ScriptedMailServer server(protocol);
    QVERIFY(server.port() > 0);
    server.setCapabilities(capabilities);
    // The answer is copied before "$echo" is replaced, since the captured value is const.
    server.on(command, [answer, closes](const QByteArray& line) {
        return Answer{QByteArray(answer).replace("$echo", line),
                      closes ? Then::Close : Then::Continue};
    });
    // The user name goes into the server URL, so the store logs on as that user.
    const MailProfile profile = profileFor(server.url(QString::fromUtf8(User)), {});

    QStringList keys;
    Outcome status;
    // list() runs only after a successful open, so rows refusing the logon and rows refusing a
    // later command both end in a failed status.
    if (protocol == Protocol::Imap) {
        ImapStore store(profile, Password, {});
        status = store.open();
        if (status.ok())
            status = store.list(keys);
    } else {
        QSet<QByteArray> uncommitted;
        Pop3Store store(profile, Password, {}, uncommitted);
        status = store.open();
        if (status.ok())
            status = store.list(keys);
    }

    // Every row must fail, since each server refuses at the logon or after it.
    QVERIFY(!status.ok());
    QVERIFY2(status.description.contains(u"********"_s), qPrintable(status.description));
    QVERIFY2(formsIn(status.description).isEmpty(),
             qPrintable(formsIn(status.description).join(u", ") + u": " + status.description));
}

QTEST_GUILESS_MAIN(TestEchoedCredentials)
#include "tst_echoedcredentials.moc"
