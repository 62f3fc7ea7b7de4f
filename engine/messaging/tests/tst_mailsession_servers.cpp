/*
 * Runs MailSession against mail servers on loopback, which TestMailServers describes, and skips
 * the whole case when they cannot be loaded. Before every test, init rewrites the profiles file
 * with one profile per incoming protocol for user1, profiles for user2 and user3, a send-only
 * profile, and any extra lines a test put in m_extraProfiles. Tests clear a user's maildir and put
 * mail in, either through the session's Outbox or by inject over plain SMTP with curl. They wait
 * for delivery by counting files in the server's maildir, then log on and check what the inbox
 * returns, the Outcome codes, and which removals the session reports.
 */
#include "mailsession.h"

#include "mailprofile.h"
#include "testmailservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The session against real servers: Postfix for sending, Dovecot for
// reading, on loopback.
class TestMailSessionServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void sendAndReadBack_data();
    void sendAndReadBack();
    void receivedMessagesOverImap_data();
    void receivedMessagesOverImap();
    void logonRefused_data();
    void logonRefused();
    void serverNotReachable_data();
    void serverNotReachable();
    void refusals_data();
    void refusals();
    void manyMessagesDeletedInOneLogon();
    void removalsTakeEffect_data();
    void removalsTakeEffect();
    void oneDigestWhicheverWayRead();

private:
    void writeProfiles();
    QString profileLines(const QString& name, const QString& incoming, const QString& outgoing,
                         const QString& user, const QString& extra = {}) const;
    void emptyMaildir(const QString& user);
    bool waitForMessages(const QString& user, int count);
    void inject(const QString& user, const QByteArray& raw);
    Outcome sendOne(MailSession& session, const QStringList& to, const QString& subject,
                    const QString& attachment = {});
    static int closedPort();

    TestMailServers m_servers;
    QTemporaryDir m_tmp;
    // Appended verbatim after the standard profiles; init clears it so that one test's extra
    // profile does not carry over into the next.
    QString m_extraProfiles;
};

void TestMailSessionServers::initTestCase()
{
    // A skip in initTestCase skips every test in the class, for example when the servers' settings
    // are not available.
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
    QVERIFY(m_tmp.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_tmp.path()));
}

void TestMailSessionServers::init()
{
    m_extraProfiles.clear();
    // Called after clearing the extras so that the file on disk matches the cleared state.
    writeProfiles();
}

QString TestMailSessionServers::profileLines(const QString& name, const QString& incoming,
                                             const QString& outgoing, const QString& user,
                                             const QString& extra) const
{
    // Builds one INI-style section; an empty incoming or outgoing URL leaves that key out. For
    // example, send-only with only the submission URL gives [send-only], Outgoing=..., From=user1@
    // plus MAIL_DOMAIN, the display name, TimeoutSeconds=10 and CaFile.
    QString lines = u'[' + name + u"]\n"_s;
    if (!incoming.isEmpty())
        lines += u"Incoming=" + incoming + u'\n';
    if (!outgoing.isEmpty())
        lines += u"Outgoing=" + outgoing + u'\n';
    lines += u"From=" + user + u'@' + m_servers.value(u"MAIL_DOMAIN"_s) + u'\n';
    lines += u"DisplayName=J\u00f6rg M\u00fcller\nTimeoutSeconds=10\n"_s;
    lines += u"CaFile=" + m_servers.value(u"CA_FILE"_s) + u'\n';
    // Each generated line ends in a newline, so extra starts on a line of its own and may add keys
    // to this section.
    return lines + extra;
}

void TestMailSessionServers::writeProfiles()
{
    const auto at = [this](const char16_t* scheme, const char16_t* user,
                           const char16_t* port) -> QString {
        return QString::fromUtf16(scheme) + u"://" + QString::fromUtf16(user) + u"@127.0.0.1:" +
               m_servers.value(QString::fromUtf16(port));
    };
    QString all;
    // The imap, pop3, pop3s, maildir and send-only profiles all send through this submission URL;
    // only imaps sends over SMTPS instead.
    const QString submit = at(u"smtp", u"user1", u"SUBMISSION_PORT");
    all += profileLines(u"imap"_s, at(u"imap", u"user1", u"IMAP_PORT"), submit, u"user1"_s);
    all += profileLines(u"imaps"_s, at(u"imaps", u"user1", u"IMAPS_PORT"),
                        at(u"smtps", u"user1", u"SMTPS_PORT"), u"user1"_s);
    all += profileLines(u"pop3"_s, at(u"pop3", u"user1", u"POP3_PORT"), submit, u"user1"_s);
    all += profileLines(u"pop3s"_s, at(u"pop3s", u"user1", u"POP3S_PORT"), submit, u"user1"_s);
    // This profile reads user1's mail straight from the maildir the server delivers into, without
    // any protocol.
    all += profileLines(u"maildir"_s, u"maildir://"_s + m_servers.maildirOf(u"user1"_s), submit,
                        u"user1"_s);
    all += profileLines(u"user2"_s, at(u"imap", u"user2", u"IMAP_PORT"),
                        at(u"smtp", u"user2", u"SUBMISSION_PORT"), u"user2"_s);
    // user3 has no outgoing URL, so it can only read.
    all += profileLines(u"user3"_s, at(u"imap", u"user3", u"IMAP_PORT"), {}, u"user3"_s);
    all += profileLines(u"send-only"_s, {}, submit, u"user1"_s);
    all += m_extraProfiles;

    QFile conf(MailProfilesFilePath());
    // Truncate makes the file hold only this call's profiles, even when an earlier write was
    // longer.
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(all.toUtf8());
}

void TestMailSessionServers::emptyMaildir(const QString& user)
{
    // Only new and cur are emptied; files in tmp are left as they are.
    for (const char16_t* sub : {u"/new", u"/cur"}) {
        QDir dir(m_servers.maildirOf(user) + sub);
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
}

// Counts files in both new and cur, because a reader may already have moved a message from new to
// cur. It returns true once at least count files are there, polling every 20 ms for up to 20
// seconds.
bool TestMailSessionServers::waitForMessages(const QString& user, int count)
{
    // Postfix delivers a moment after it accepted the message.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        int n = 0;
        for (const char16_t* sub : {u"/new", u"/cur"})
            n += int(QDir(m_servers.maildirOf(user) + sub).entryList(QDir::Files).size());
        if (n >= count)
            return true;
        QThread::msleep(20);
    }
    return false;
}

void TestMailSessionServers::inject(const QString& user, const QByteArray& raw)
{
    // Through the plain SMTP port, as mail from outside arrives.
    QTemporaryFile message;
    // curl uploads from a file, so the message goes through a temporary file. Closing it first
    // flushes the bytes before curl reads them, and the file stays until this function returns.
    QVERIFY(message.open());
    message.write(raw);
    message.close();
    QProcess curl;
    // The fixed envelope sender is the address that the no-From row expects to see as the sender.
    curl.start(u"curl"_s,
               QStringList{u"-sS"_s, u"--url"_s,
                           u"smtp://127.0.0.1:"_s + m_servers.value(u"SMTP_PORT"_s),
                           u"--mail-from"_s, u"sender@elsewhere.test"_s, u"--mail-rcpt"_s,
                           user + u'@' + m_servers.value(u"MAIL_DOMAIN"_s), u"--upload-file"_s,
                           message.fileName()});
    QVERIFY(curl.waitForFinished(20000));
    // On failure, curl's error output becomes the test message.
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
}

Outcome TestMailSessionServers::sendOne(MailSession& session, const QStringList& to,
                                        const QString& subject, const QString& attachment)
{
    // Stops at the first recipient that fails to resolve and returns its Outcome. Otherwise it
    // runs Update and then Send, and returns Update's failure without sending.
    auto message = session.Outbox().Add();
    for (const QString& address : to) {
        Recipient& r = message->Recipients().Add();
        r.Name = address;
        r.Type = Recipient::PrimaryRecipient;
        const Outcome resolved = r.Resolve();
        if (!resolved.ok())
            return resolved;
    }
    message->Subject = subject;
    message->Text = u"First line\r\n.\r\nLast line\r "_s;
    if (!attachment.isEmpty())
        message->Attachments().Add(attachment.mid(attachment.lastIndexOf(u'/') + 1), attachment);
    const Outcome updated = message->Update();
    return updated.ok() ? message->Send() : updated;
}

int TestMailSessionServers::closedPort()
{
    // A port that was free a moment ago: connecting to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads the
    // chosen port back. Closing the socket then leaves nothing listening on that port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // ntohs turns the port from network byte order into a host integer.
    return ntohs(addr.sin_port);
}

void TestMailSessionServers::sendAndReadBack_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("IMAP, sent with STARTTLS") << u"imap"_s;
    QTest::newRow("IMAPS, sent over SMTPS") << u"imaps"_s;
    QTest::newRow("POP3") << u"pop3"_s;
    QTest::newRow("POP3S") << u"pop3s"_s;
    QTest::newRow("the delivered maildir itself") << u"maildir"_s;
}

void TestMailSessionServers::sendAndReadBack()
{
    QFETCH(QString, profile);
    // Both recipients' maildirs are cleared so that the later waits count only this row's message.
    emptyMaildir(u"user1"_s);
    emptyMaildir(u"user2"_s);

    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // 256 byte values repeated 400 times make a 102,400-byte attachment.
    bytes = bytes.repeated(400);
    const QString source = m_tmp.path() + u"/\u00dcbersicht.pdf"_s;
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const QString domain = m_servers.value(u"MAIL_DOMAIN"_s);
    const QString subject = u"Gr\u00fc\u00dfe \u2013 order 42"_s;

    MailSession session;
    Outcome status = session.Logon(profile, "pass1");
    QVERIFY2(status.ok(), qPrintable(status.description));
    // The message goes to user1 and user2, but only user1, the profile's own user, reads it back.
    status = sendOne(session, {u"user1@"_s + domain, u"user2@"_s + domain}, subject, source);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QVERIFY(session.Logoff().ok());
    QVERIFY(waitForMessages(u"user1"_s, 1));
    QVERIFY(waitForMessages(u"user2"_s, 1));

    QVERIFY(session.Logon(profile, "pass1").ok());
    QVERIFY(session.DeliverNow().ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    // Exactly one message, since user1's maildir was emptied at the start of the row.
    QCOMPARE(session.Inbox().Count(), 1);
    std::unique_ptr<ReceivedMessage> got;
    status = session.Inbox().GetFirst(got);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QVERIFY(got->Sender());
    QCOMPARE(got->Sender()->Name, u"J\u00f6rg M\u00fcller"_s);
    QCOMPARE(got->Sender()->Address, u"user1@"_s + domain);
    QCOMPARE(got->Subject(), subject);
    // Through the servers, the text must come back with LF line ends and the dot line intact.
    QVERIFY2(got->Text().startsWith(u"First line\n.\nLast line"_s), qPrintable(got->Text()));
    QCOMPARE(got->Attachments().Count(), 1);
    QCOMPARE(got->Attachments().Item(1).LongFileName(), u"\u00dcbersicht.pdf"_s);
    const QString target = m_tmp.path() + u"/out-"_s + profile;
    // The rows share one directory, and WriteToFile refuses an existing target, so any leftover
    // from an earlier run is removed first.
    QFile::remove(target);
    QVERIFY(got->Attachments().Item(1).WriteToFile(target).ok());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), bytes);

    QVERIFY(got->Delete().ok());
    QVERIFY(session.Logoff().ok());

    // Gone for good: a new logon no longer sees it.
    QVERIFY(session.Logon(profile, "pass1").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), 0);
}

void TestMailSessionServers::receivedMessagesOverImap_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("sender"); // "name|address", or empty for none
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("attachments"); // long name, or "*" for an embedded message

    // Common mailers write adjacent base64 words, some of them padded.
    QTest::newRow("padded adjacent encoded words")
        << "From: =?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?= <j@elsewhere.test>\r\n"
           "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
           "--b\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename=\"=?UTF-8?B?w5xiZXI=?= "
           "=?UTF-8?B?c2ljaHQucGRm?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "aGVsbG8=\r\n--b--\r\n"_ba
        << u"J\u00f6rg M\u00fcller|j@elsewhere.test"_s << u"Hello world"_s
        << QStringList{u"\u00dcbersicht.pdf"_s};
    // The "*" marks an embedded message: the inner message and its own pdf count as one
    // attachment, not as two.
    QTest::newRow("only an embedded message")
        << "From: a@elsewhere.test\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: message/rfc822\r\n\r\n"
           "From: c@elsewhere.test\r\nSubject: inner\r\n"
           "Content-Type: application/pdf; name=inner.pdf\r\n\r\nx\r\n--b--\r\n"_ba
        << u"|a@elsewhere.test"_s << u"fwd"_s << QStringList{u"*"_s};
    // The server puts the envelope sender in a missing From.
    QTest::newRow("no attachments, no From")
        << "Subject: plain\r\n\r\nJust text.\r\n"_ba << u"|sender@elsewhere.test"_s << u"plain"_s
        << QStringList{};
    // Only the last path component of each name is kept: ../../x gives x, /etc/passwd gives
    // passwd, and .. leaves an empty long name.
    QTest::newRow("hostile names stay inside the folder")
        << "From: a@elsewhere.test\r\nSubject: h\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Disposition: attachment; filename=\"../../x\"\r\n\r\n1\r\n"
           "--b\r\nContent-Disposition: attachment; filename=\"/etc/passwd\"\r\n\r\n2\r\n"
           "--b\r\nContent-Disposition: attachment; filename=\"..\"\r\n\r\n3\r\n--b--\r\n"_ba
        << u"|a@elsewhere.test"_s << u"h"_s << QStringList{u"x"_s, u"passwd"_s, QString()};
}

void TestMailSessionServers::receivedMessagesOverImap()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QStringList, attachments);
    emptyMaildir(u"user3"_s);
    // The mail arrives over plain SMTP and is read back over IMAP through the user3 profile.
    inject(u"user3"_s, raw);
    QVERIFY(waitForMessages(u"user3"_s, 1));

    MailSession session;
    QVERIFY(session.Logon(u"user3"_s, "pass3").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), 1);
    std::unique_ptr<ReceivedMessage> got;
    QVERIFY(session.Inbox().GetFirst(got).ok());
    // The sender is reduced to name|address, or an empty string when there is none, to match the
    // row's format.
    QCOMPARE(got->Sender() ? got->Sender()->Name + u'|' + got->Sender()->Address : QString(),
             sender);
    QCOMPARE(got->Subject(), subject);
    QCOMPARE(got->Attachments().Count(), attachments.size());
    // Item counts from 1 while the expected list counts from 0, hence k - 1.
    for (qsizetype k = 1; k <= attachments.size(); ++k) {
        const ReceivedAttachment& a = got->Attachments().Item(k);
        if (attachments[k - 1] == u"*") {
            QCOMPARE(a.Type(), ReceivedAttachment::EmbeddedMessage);
        } else {
            QCOMPARE(a.Type(), ReceivedAttachment::FileContents);
            QCOMPARE(a.LongFileName(), attachments[k - 1]);
        }
    }
    QVERIFY(got->Delete().ok());
}

void TestMailSessionServers::logonRefused_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("IMAP") << u"imap"_s;
    QTest::newRow("POP3S") << u"pop3s"_s;
    QTest::newRow("SMTP only") << u"send-only"_s;
}

void TestMailSessionServers::logonRefused()
{
    QFETCH(QString, profile);
    MailSession session;
    const Outcome status = session.Logon(profile, "wrong");
    QCOMPARE(status.error, ErrorCode::LogonFailed);
    // The numeric form of the outcome must equal this fixed code, taken as a signed 32-bit value.
    QCOMPARE(status.number(), qint32(0x80040111));
    QVERIFY(!status.description.contains(u"wrong"_s)); // never the password
    QVERIFY(!session.LoggedOn());
}

void TestMailSessionServers::serverNotReachable_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("why"); // in the description
    const QString ca = m_servers.value(u"CA_FILE"_s);
    // An empty why puts no condition on the description, since every string contains the empty
    // string.
    QTest::newRow("nothing listening")
        << u"Incoming=imap://user1@127.0.0.1:%1\n"_s.arg(closedPort()) << QString();
    // This profile names no CaFile, so the server's certificate is not checked against the test
    // CA.
    QTest::newRow("certificate not trusted")
        << u"Incoming=imaps://user1@127.0.0.1:"_s + m_servers.value(u"IMAPS_PORT"_s) + u'\n'
        << u"SSL"_s;
    // The same server by an address its certificate does not name.
    QTest::newRow("certificate for another name")
        << u"Incoming=imaps://user1@[::ffff:127.0.0.1]:"_s + m_servers.value(u"IMAPS_PORT"_s) +
               u"\nCaFile=" + ca + u'\n'
        << u"SSL"_s;
}

void TestMailSessionServers::serverNotReachable()
{
    QFETCH(QString, lines);
    QFETCH(QString, why);
    // The extra profile exists only for this row; writeProfiles puts it on disk, and init clears
    // it again before the next test.
    m_extraProfiles = u"[unreachable]\n"_s + lines;
    writeProfiles();
    MailSession session;
    const Outcome status = session.Logon(u"unreachable"_s, "pass1");
    QCOMPARE(status.error, ErrorCode::NetworkError);
    // Every unreachable case must count as transient, that is, worth a retry.
    QVERIFY(status.isTransient());
    QVERIFY2(status.description.contains(why), qPrintable(status.description));
}

void TestMailSessionServers::refusals_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<ErrorCode>("error");
    const QString domain = m_servers.value(u"MAIL_DOMAIN"_s);
    const QString user2 = u"user2@"_s + domain;
    QTest::newRow("not an address")
        << u"user1 at "_s + domain << u"x"_s << ErrorCode::RecipientInvalid;
    QTest::newRow("unknown user: 550 at RCPT")
        << u"nobody@"_s + domain << u"x"_s << ErrorCode::RecipientInvalid;
    QTest::newRow("other domain: 554 at RCPT")
        << u"someone@elsewhere.test"_s << u"x"_s << ErrorCode::RecipientInvalid;
    // The row names give the server reply each case stands for; the test checks only the code the
    // session maps it to.
    QTest::newRow("450 at RCPT is for later")
        << u"deferred@"_s + domain << u"x"_s << ErrorCode::Busy;
    // The only difference from a plain send is the bracketed marker in the subject, and the row
    // name ties that marker to the reply after DATA.
    QTest::newRow("451 after DATA is for later")
        << user2 << u"x [defer after data]"_s << ErrorCode::Busy;
    QTest::newRow("550 after DATA refuses the message")
        << user2 << u"x [refuse after data]"_s << ErrorCode::MessageRefused;
}

void TestMailSessionServers::refusals()
{
    QFETCH(QString, recipient);
    QFETCH(QString, subject);
    QFETCH(ErrorCode, error);
    const QString user2 = u"user2@"_s + m_servers.value(u"MAIL_DOMAIN"_s);
    MailSession session;
    QVERIFY(session.Logon(u"send-only"_s, "pass1").ok());
    // Each send pairs the valid user2 with the recipient under test, so a refusal of that one
    // recipient decides the outcome of the whole send.
    const Outcome status = sendOne(session, {user2, recipient}, subject);
    QVERIFY2(status.error == error, qPrintable(status.description));
    // Only Busy counts as transient; invalid recipients and refused messages do not.
    QCOMPARE(status.isTransient(), error == ErrorCode::Busy);
    // The logon goes on serving the next message.
    QVERIFY(sendOne(session, {user2}, u"y"_s).ok());
}

void TestMailSessionServers::manyMessagesDeletedInOneLogon()
{
    // Enough messages that the deletions are expunged in several batches during the logon.
    constexpr int Count = 250;
    emptyMaildir(u"user3"_s);
    {
        // The sending session ends at the closing brace, before the wait for delivery.
        MailSession sender;
        QVERIFY(sender.Logon(u"user2"_s, "pass2").ok());
        for (int i = 0; i < Count; ++i) {
            const Outcome status = sendOne(
                sender, {u"user3@"_s + m_servers.value(u"MAIL_DOMAIN"_s)}, QString::number(i));
            QVERIFY2(status.ok(), qPrintable(status.description));
        }
    }
    QVERIFY(waitForMessages(u"user3"_s, Count));

    MailSession session;
    QVERIFY(session.Logon(u"user3"_s, "pass3").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), Count);
    // After each Delete, GetFirst returns the next remaining message, so the loop works through
    // all 250.
    for (int i = 0; i < Count; ++i) {
        std::unique_ptr<ReceivedMessage> got;
        const Outcome status = session.Inbox().GetFirst(got);
        QVERIFY2(status.ok(), qPrintable(status.description));
        QVERIFY(got->Delete().ok());
    }
    QVERIFY(session.Logoff().ok());
    // Expunged in batches along the way and at the logoff: each said once.
    QCOMPARE(QSet<QByteArray>(session.RemovalsTakenEffect().cbegin(),
                              session.RemovalsTakenEffect().cend())
                 .size(),
             Count);
    // A fresh logon must find the mailbox empty.
    QVERIFY(session.Logon(u"user3"_s, "pass3").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), 0);
}

void TestMailSessionServers::removalsTakeEffect_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("atLogoff");
    // On the maildir a removal takes effect at once; over IMAP (the user3 profile) and POP3 it
    // waits for the logoff.
    QTest::newRow("the maildir: at once") << u"maildir"_s << u"user1"_s << "pass1"_ba << false;
    QTest::newRow("IMAP: expunged at the logoff") << u"user3"_s << u"user3"_s << "pass3"_ba << true;
    QTest::newRow("POP3: at the logoff") << u"pop3"_s << u"user1"_s << "pass1"_ba << true;
}

// A removed message stays in the inbox, for whoever asks which messages are
// there, until its removal takes effect; then the session says so once.
void TestMailSessionServers::removalsTakeEffect()
{
    QFETCH(QString, profile);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, atLogoff);
    emptyMaildir(user);
    inject(user, "From: a@elsewhere.test\r\nSubject: r\r\n\r\nbody\r\n"_ba);
    QVERIFY(waitForMessages(user, 1));

    MailSession session;
    QVERIFY(session.Logon(profile, password).ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    // The lasting key is taken before GetFirst and Delete, so it names the message that is then
    // removed.
    const QByteArray key = session.Inbox().FirstLastingKey();
    QVERIFY(!key.isEmpty());
    std::unique_ptr<ReceivedMessage> got;
    QVERIFY(session.Inbox().GetFirst(got).ok());
    QVERIFY(got->Delete().ok());
    // Where a removal waits for the logoff, the key stays among the lasting keys until then; on
    // the maildir it is gone at once.
    QCOMPARE(session.Inbox().RemovalsWaitForLogoff(), atLogoff);
    QCOMPARE(session.Inbox().LastingKeys().contains(key), atLogoff);
    QVERIFY(session.Logoff().ok());
    // The key is reported only when the removal took effect at the logoff; otherwise the list
    // stays empty.
    QCOMPARE(session.RemovalsTakenEffect(),
             atLogoff ? QList<QByteArray>{key} : QList<QByteArray>());
}

// A mailbox read over POP3 and later over IMAP, or as the maildir the server
// keeps, names its messages differently each way: the digest is what tells
// the agent it wrote a message already.
void TestMailSessionServers::oneDigestWhicheverWayRead()
{
    emptyMaildir(u"user1"_s);
    // Dot-stuffed lines and a line of 2,000 bytes.
    inject(u"user1"_s, "From: a@elsewhere.test\r\nSubject: d\r\n\r\nfirst\r\n.\r\n..two\r\n"_ba +
                           QByteArray(2000, 'x') + "\r\n"_ba);
    QVERIFY(waitForMessages(u"user1"_s, 1));

    QList<QByteArray> digests;
    // Each way of reading gets its own session and logs off without deleting, so all three see the
    // same stored message.
    for (const QString& profile : {u"imap"_s, u"pop3"_s, u"maildir"_s}) {
        MailSession session;
        QVERIFY(session.Logon(profile, "pass1").ok());
        QVERIFY(session.Inbox().LoadMessages().ok());
        std::unique_ptr<ReceivedMessage> got;
        QVERIFY(session.Inbox().GetFirst(got).ok());
        digests.append(got->ContentDigest());
        QVERIFY(session.Logoff().ok());
    }
    // The digest is 32 bytes long, and counting the first digest's occurrences equal to the list
    // size means all three are identical.
    QCOMPARE(digests.constFirst().size(), 32);
    QCOMPARE(digests.count(digests.constFirst()), digests.size());
}

QTEST_GUILESS_MAIN(TestMailSessionServers)
#include "tst_mailsession_servers.moc"
