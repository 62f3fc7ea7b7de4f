/*
 * Exercises MailSession against local maildirs only, with no server involved. Before every test,
 * init points the configuration and temporary directories into a fresh temporary directory. It
 * then writes a profiles file with a sending profile, a receiving profile that reads the same
 * maildir, and a profile whose maildir does not exist. Each test logs on by profile name, builds a
 * message or drops raw bytes into the maildir's new folder, and checks the inbox contents, the
 * Outcome error codes and the files left on disk. Because the receiver reads the sender's maildir,
 * a message sent in one logon is what the next logon loads.
 */
#include "mailsession.h"

#include "mailprofile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The session on the embedded default: messaging profiles whose mail goes
// through local maildirs, no server.
class TestMailSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sendAndReceiveThroughMaildirs();
    void logonErrors_data();
    void logonErrors();
    void operationsNeedALogon();
    void missingAttachmentSource();
    void unreadableMessageIsHandedOverWhole();
    void writeToFileNeverReplaces();
    void deleteIsDurable();

private:
    QString makeMaildir(const QString& name);
    QString file(const QString& name, const QByteArray& content);
    void deliverRaw(const QString& maildir, const QByteArray& raw);

    // Recreated by init before every test, so each test starts with an empty maildir and a fresh
    // profiles file; replacing the pointer destroys the previous QTemporaryDir, which removes its
    // directory.
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_out; // where the "Sender" profile sends to
    QString m_in;  // what the "Receiver" profile reads
};

void TestMailSession::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_tmp->path()));
    QVERIFY(QDir().mkpath(m_tmp->path() + u"/temp"_s));
    // TMPDIR gets a directory of its own so that the send test can check nothing is left in it,
    // both while a message is on its way and after it was read.
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path() + u"/temp"_s));
    m_out = makeMaildir(u"outbox"_s);
    m_in = m_out; // the receiver reads what the sender delivers
    QFile conf(MailProfilesFilePath());
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The display name is written as raw UTF-8 bytes, and the send test expects it back as the
    // same Unicode name. Gone points at a maildir path that does not exist; the logon error rows
    // use it.
    conf.write("[Sender]\nOutgoing=maildir://" + QFile::encodeName(m_out) +
               "\nFrom=orders@example.com\nDisplayName=J\xc3\xb6rg M\xc3\xbcller\n"
               "[Receiver]\nIncoming=maildir://" +
               QFile::encodeName(m_in) + "\n[Gone]\nIncoming=maildir:///nonexistent/box\n");
}

QString TestMailSession::makeMaildir(const QString& name)
{
    const QString path = m_tmp->path() + u'/' + name;
    // Creates the tmp, new and cur subfolders that a maildir consists of.
    for (const char16_t* sub : {u"/tmp", u"/new", u"/cur"})
        QDir().mkpath(path + sub);
    return path;
}

QString TestMailSession::file(const QString& name, const QByteArray& content)
{
    const QString path = m_tmp->path() + u'/' + name;
    // WriteOnly truncates, so a second call with the same name replaces the earlier content.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

void TestMailSession::deliverRaw(const QString& maildir, const QByteArray& raw)
{
    // The counter is static so that every delivered file name is distinct for the whole run: the
    // first call writes a file ending in raw1.test under new, the second one ending in raw2.test.
    static int n = 0;
    QFile f(maildir + u"/new/1700000000.raw"_s + QString::number(++n) + u".test"_s);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(raw);
}

void TestMailSession::sendAndReceiveThroughMaildirs()
{
    // All 256 byte values, repeated ten times into 2,560 bytes, so that any text-mode or charset
    // mangling of the attachment shows up in the final byte comparison.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    const QString source = file(u"\u00dcbersicht.pdf"_s, bytes.repeated(10));

    MailSession session;
    QVERIFY(session.Logon(u"Sender"_s, "").ok());
    auto message = session.Outbox().Add();
    for (const QString& to : {u"a@example.com"_s, u"b@example.com"_s}) {
        Recipient& r = message->Recipients().Add();
        r.Name = to;
        r.Type = Recipient::PrimaryRecipient;
        QVERIFY(r.Resolve().ok());
    }
    message->Subject = u"Gr\u00fc\u00dfe: order 42"_s;
    // The lone dot line and the trailing carriage return followed by a space probe dot and
    // line-ending handling on the way through the maildir.
    message->Text = u"Line one\r\n.\r\nlast line\r "_s;
    message->Attachments().Add(u"\u00dcbersicht.pdf"_s, source);
    QVERIFY(message->Update().ok());
    // A message on its way has no name in the temporary folder, so that an
    // engine killed meanwhile leaves none there.
    const QDir temp(m_tmp->path() + u"/temp"_s);
    QCOMPARE(temp.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), {});
    QVERIFY(message->Send().ok());
    QVERIFY(session.Logoff().ok());

    QVERIFY(session.Logon(u"Receiver"_s, "").ok());
    // The receiving logon calls DeliverNow before it loads the inbox, in the same order a client
    // would use.
    QVERIFY(session.DeliverNow().ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), 1);
    std::unique_ptr<ReceivedMessage> got;
    QVERIFY(session.Inbox().GetFirst(got).ok());
    // The temporary folder must still be empty after the message has been read back.
    QCOMPARE(temp.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), {});
    QVERIFY(got->Sender());
    QCOMPARE(got->Sender()->Name, u"J\u00f6rg M\u00fcller"_s);
    QCOMPARE(got->Sender()->Address, u"orders@example.com"_s);
    QCOMPARE(got->Subject(), u"Gr\u00fc\u00dfe: order 42"_s);
    // Either line-ending form is accepted; only the text up to "last line" is compared, so the
    // trailing carriage return and space may be dropped.
    QVERIFY2(got->Text().startsWith(u"Line one\r\n.\r\nlast line"_s) ||
                 got->Text().startsWith(u"Line one\n.\nlast line"_s),
             qPrintable(got->Text()));
    QCOMPARE(got->Attachments().Count(), 1);
    // Attachments are numbered from 1: with a count of one, Item(1) is the only attachment.
    const ReceivedAttachment& a = got->Attachments().Item(1);
    QCOMPARE(a.Type(), ReceivedAttachment::FileContents);
    QCOMPARE(a.LongFileName(), u"\u00dcbersicht.pdf"_s);
    const QString target = m_tmp->path() + u"/received.bin"_s;
    QVERIFY(a.WriteToFile(target).ok());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), bytes.repeated(10));
}

void TestMailSession::logonErrors_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<ErrorCode>("error");
    QTest::newRow("unknown messaging profile") << u"Nobody"_s << ErrorCode::LogonFailed;
    // This name differs from Receiver only in case, so it must fail like an unknown profile.
    QTest::newRow("profile names are case-sensitive") << u"receiver"_s << ErrorCode::LogonFailed;
    // A missing maildir counts as an unreachable mail store, so the expected code is NetworkError
    // rather than LogonFailed.
    QTest::newRow("mail folder missing") << u"Gone"_s << ErrorCode::NetworkError;
}

void TestMailSession::logonErrors()
{
    QFETCH(QString, profile);
    QFETCH(ErrorCode, error);
    MailSession session;
    const Outcome status = session.Logon(profile, "");
    QCOMPARE(status.error, error);
    // A failed logon must carry a description and must leave the session logged off.
    QVERIFY(!status.description.isEmpty());
    QVERIFY(!session.LoggedOn());
}

void TestMailSession::operationsNeedALogon()
{
    MailSession session;
    QCOMPARE(session.Logoff().error, ErrorCode::NotInitialized);
    QCOMPARE(session.DeliverNow().error, ErrorCode::NotInitialized);
    QCOMPARE(session.Inbox().LoadMessages().error, ErrorCode::NotInitialized);
    // A message can be built in the Outbox without a logon; only Send is refused, with
    // NotInitialized like the other calls.
    auto message = session.Outbox().Add();
    message->Recipients().Add().Name = u"a@example.com"_s;
    QCOMPARE(message->Send().error, ErrorCode::NotInitialized);
}

void TestMailSession::missingAttachmentSource()
{
    MailSession session;
    QVERIFY(session.Logon(u"Sender"_s, "").ok());
    auto message = session.Outbox().Add();
    message->Recipients().Add().Name = u"a@example.com"_s;
    // The attachment's source path does not exist, so both Update and Send must report NotFound
    // and nothing may reach the maildir's new folder.
    message->Attachments().Add(u"gone.pdf"_s, m_tmp->path() + u"/gone.pdf"_s);
    QCOMPARE(message->Update().error, ErrorCode::NotFound);
    QCOMPARE(message->Send().error, ErrorCode::NotFound);
    QVERIFY(QDir(m_out + u"/new"_s).isEmpty());
}

void TestMailSession::unreadableMessageIsHandedOverWhole()
{
    QByteArray garbage;
    // 4,096 bytes with values from 0 to 250 that form no message header; the formula gives the
    // same bytes on every run.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) % 251));
    deliverRaw(m_in, garbage);

    MailSession session;
    QVERIFY(session.Logon(u"Receiver"_s, "").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    std::unique_ptr<ReceivedMessage> got;
    QVERIFY(session.Inbox().GetFirst(got).ok());
    // A message that cannot be parsed has no sender. It is offered as a single file attachment
    // named message.eml that holds the raw bytes unchanged.
    QVERIFY(!got->Sender());
    QCOMPARE(got->Attachments().Count(), 1);
    QCOMPARE(got->Attachments().Item(1).Type(), ReceivedAttachment::FileContents);
    QCOMPARE(got->Attachments().Item(1).LongFileName(), u"message.eml"_s);
    const QString target = m_tmp->path() + u"/raw.eml"_s;
    QVERIFY(got->Attachments().Item(1).WriteToFile(target).ok());
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), garbage);
    QVERIFY(got->Delete().ok());
}

void TestMailSession::writeToFileNeverReplaces()
{
    // A minimal single-part message whose whole body is one base64 attachment named x.bin.
    deliverRaw(m_in, "From: a@b.c\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename=\"x.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n");
    // The target already exists with known content, so that the test can show WriteToFile left it
    // alone.
    const QString target = file(u"taken.bin"_s, "precious");

    MailSession session;
    QVERIFY(session.Logon(u"Receiver"_s, "").ok());
    QVERIFY(session.Inbox().LoadMessages().ok());
    std::unique_ptr<ReceivedMessage> got;
    QVERIFY(session.Inbox().GetFirst(got).ok());
    QCOMPARE(got->Attachments().Count(), 1);
    QCOMPARE(got->Attachments().Item(1).WriteToFile(target).error, ErrorCode::CallFailed);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), "precious"_ba);
    // No hidden file with "partial" in its name may remain next to the target after the refused
    // write.
    QCOMPARE(QDir(m_tmp->path()).entryList(QDir::Hidden | QDir::Files).filter(u"partial"_s),
             QStringList());
}

void TestMailSession::deleteIsDurable()
{
    deliverRaw(m_in, "Subject: one\r\n\r\nx\r\n");
    deliverRaw(m_in, "Subject: two\r\n\r\ny\r\n");
    {
        MailSession session;
        QVERIFY(session.Logon(u"Receiver"_s, "").ok());
        QVERIFY(session.Inbox().LoadMessages().ok());
        QCOMPARE(session.Inbox().Count(), 2);
        std::unique_ptr<ReceivedMessage> got;
        QVERIFY(session.Inbox().GetFirst(got).ok());
        QCOMPARE(got->Subject(), u"one"_s);
        QVERIFY(got->Delete().ok());
        // After Delete, GetFirst returns the remaining message rather than the deleted one.
        QVERIFY(session.Inbox().GetFirst(got).ok());
        QCOMPARE(got->Subject(), u"two"_s);
    }
    MailSession again;
    QVERIFY(again.Logon(u"Receiver"_s, "").ok());
    QVERIFY(again.Inbox().LoadMessages().ok());
    // A fresh session in a fresh logon sees only the undeleted message, so the deletion reached
    // the maildir itself.
    QCOMPARE(again.Inbox().Count(), 1);
}

QTEST_GUILESS_MAIN(TestMailSession)
#include "tst_mailsession.moc"
