#include "agent.h"
#include "agentfixture.h"
#include "clientmail.h"
#include "inboundjournal.h"
#include "inboundmessage.h"
#include "inboxpass.h"
#include "messageboxrecorder.h"
#include "messagedigest.h"
#include "mountedfolder.h"
#include "newfile.h"
#include "repeatedfailures.h"
#include "settingsstore.h"
#include "statestore.h"
#include "withoutfileoverride.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString Hashes(75, u'#');
const char PayloadBytes[] = "%PDF-1.4\r\n\x00\x01\xff binary\n";
const QByteArray Payload(PayloadBytes, sizeof PayloadBytes - 1);

// A file attachment, base64 as mail programs send them; `disposition` is
// what follows "attachment" in its Content-Disposition.
QByteArray file(const QByteArray& disposition, const QByteArray& content = Payload)
{
    return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment" +
           disposition + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() +
           "\r\n";
}

QByteArray named(const QByteArray& name)
{
    return file("; filename=\"" + name + '"');
}

QByteArray embedded()
{
    return "Content-Type: message/rfc822\r\n\r\nFrom: inner@example.com\r\nSubject: Inner\r\n\r\n"
           "Inner text\r\n";
}

// A message as it arrives, CR LF throughout. No `from`: no From field.
QByteArray mail(const QByteArray& from, const QList<QByteArray>& attachments = {},
                const QByteArray& subject = "Order", const QByteArray& text = "Hello\r\n")
{
    QByteArray m = from.isEmpty() ? QByteArray() : "From: " + from + "\r\n";
    m += "To: sales@example.com\r\nSubject: " + subject +
         "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    const QByteArray plain = "Content-Type: text/plain; charset=utf-8\r\n";
    if (attachments.isEmpty())
        return m + plain + "\r\n" + text;
    m += "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n--b0\r\n" + plain + "\r\n" + text;
    for (const QByteArray& a : attachments)
        m += "\r\n--b0\r\n" + a;
    return m + "\r\n--b0--\r\n";
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

// The inbox pass on the embedded default: messages put into the profile's
// maildir, written as files into its inbound folder.
class TestInboxPass : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void emptyInboxLogsNothing();
    void senderText_data();
    void senderText();
    void resultFileLayout();
    void manyAttachmentsShareOneResultFile();
    void charsetNamesOfEarlierMessages();
    void inboundFiles_data();
    void inboundFiles();
    void unsupportedAttachments();
    void mailAsClientsWriteIt_data();
    void mailAsClientsWriteIt();
    void unclearMessagesAreWrittenWhole_data();
    void unclearMessagesAreWrittenWhole();
    void dotInTheFolderNameIsNoType();
    void abandonedTemporaryFilesGo();
    void manyFilesOfOneName_data();
    void manyFilesOfOneName();
    void failedWrites_data();
    void failedWrites();
    void stopBetweenTwoMessages();
    void batchNotPlaced();
    void notAMessageFile_data();
    void notAMessageFile();
    void interruptedPlacing_data();
    void interruptedPlacing();
    void failingMessageIsSetAside_data();
    void failingMessageIsSetAside();
    void fullDiskSetsNothingAside();
    void engineEndedOnAMessage_data();
    void engineEndedOnAMessage();
    void messagesGoneAreForgotten_data();
    void messagesGoneAreForgotten();

private:
    // Puts messages into the inbox, in this order.
    void deliver(const QList<QByteArray>& messages);
    void load();
    void run();
    QString in(const QString& name = {}) const;
    // The inbound folder's entries, hidden ones too, by name.
    QStringList inbound() const;
    int inboxCount() const;
    QStringList logFrom(int line) const { return m_f->log().mid(line); }

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    ProfileRecord m_profile;
    int m_delivered = 0;
};

void TestInboxPass::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->isValid());
    m_profile = m_f->profile(u"Sales"_s);
    m_delivered = 0;
}

void TestInboxPass::cleanup()
{
    m_agent.reset();
    m_f.reset();
}

void TestInboxPass::deliver(const QList<QByteArray>& messages)
{
    for (const QByteArray& m : messages) {
        // Maildir names sort in delivery order.
        const QString name = u"Sales/mail/new/%1.test"_s.arg(++m_delivered, 4, 10, QChar(u'0'));
        QVERIFY(m_f->writeFile(name, m));
    }
}

void TestInboxPass::load()
{
    QVERIFY(m_f->writeProfiles({m_profile}));
    // The first cycle runs at the first tick, after this returns.
    m_agent.reset(m_f->load());
    QCOMPARE(m_agent->state(), qint32(Agent::Running));
}

void TestInboxPass::run()
{
    load();
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
}

QString TestInboxPass::in(const QString& name) const
{
    return m_f->path(u"Sales/in"_s) + (name.isEmpty() ? QString() : u'/' + name);
}

QStringList TestInboxPass::inbound() const
{
    QStringList names =
        QDir(in()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

int TestInboxPass::inboxCount() const
{
    int n = 0;
    for (const char16_t* sub : {u"Sales/mail/new", u"Sales/mail/cur"})
        n += int(QDir(m_f->path(QString::fromUtf16(sub))).entryList(QDir::Files).size());
    return n;
}

void TestInboxPass::emptyInboxLogsNothing()
{
    m_profile.CreateResultFiles = Flag::True;
    run();
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
    QVERIFY(inbound().isEmpty());
}

void TestInboxPass::senderText_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("senderText");
    QTest::newRow("name and address")
        << "John Smith <smith@example.com>"_ba << u"John Smith - smith@example.com"_s;
    QTest::newRow("address alone: empty name")
        << "smith@example.com"_ba << u" - smith@example.com"_s;
    QTest::newRow("no sender") << QByteArray() << u"???"_s;
    QTest::newRow("encoded name, decoded to UTF-8")
        << "=?iso-8859-1?q?J=F6rg?= <j@example.com>"_ba << u"J\u00f6rg - j@example.com"_s;
    // A line break hidden in an encoded name must not forge a line of the
    // log, nor shift the lines of the result file.
    QTest::newRow("encoded line breaks become blanks")
        << "=?utf-8?q?Eve=0D=0A12-12-2026_10=3A00=3A00_INFORMATION=3A_Message_Successfully_"
           "Processed?= "
           "<eve@example.com>"_ba
        << u"Eve  12-12-2026 10:00:00 INFORMATION: Message Successfully Processed - "
           "eve@example.com"_s;
}

void TestInboxPass::senderText()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, senderText);
    m_profile.CreateResultFiles = Flag::True;
    deliver({mail(from)});
    run();
    QCOMPARE(m_f->log(), Info(Started() << u"Starting Session with the Profile: Sales"_s
                                        << u"Processing New Message From: "_s + senderText
                                        << u"Message Successfully Processed"_s
                                        << u"Stopping Session with the Profile: Sales"_s
                                        << u"Postwick Agent Stopped"_s));
    QCOMPARE(inbound(), QStringList{u"MSG.RES"_s});
    const QStringList lines = AgentFixture::fileLines(in(u"MSG.RES"_s));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.at(1), senderText);
    QCOMPARE(inboxCount(), 0);
}

void TestInboxPass::resultFileLayout()
{
    m_profile.CreateResultFiles = Flag::True;
    // The text's lines as they came, an empty one among them; the last line
    // break ends the last line and adds no empty one.
    deliver({mail("Smith <smith@example.com>", {named("report.pdf"), named("data.csv")},
                  "=?iso-8859-1?q?Caf=E9_order?=", "First line\r\n\r\nThird line\r\n")});
    run();

    const QString report = in(u"report.TXT"_s), data = in(u"data.TXT"_s);
    QCOMPARE(m_f->log(),
             Info(Started() << u"Starting Session with the Profile: Sales"_s
                            << u"Processing New Message From: Smith - "
                               "smith@example.com"_s
                            << u"Creating File: "_s + report << u"Creating File: "_s + data
                            << u"Message Successfully Processed"_s
                            << u"Stopping Session with the Profile: Sales"_s
                            << u"Postwick Agent Stopped"_s));
    QCOMPARE(inbound(),
             QStringList({u"data.RES"_s, u"data.TXT"_s, u"report.RES"_s, u"report.TXT"_s}));
    QCOMPARE(readAll(report), Payload);
    QCOMPARE(readAll(data), Payload);

    const QByteArray hashes = Hashes.toLatin1();
    const QByteArray expected = "From: \r\nSmith - smith@example.com\r\n" + hashes +
                                "\r\nSubject: \r\nCaf\xc3\xa9 order\r\n" + hashes +
                                "\r\nMessage: \r\nFirst line\r\n\r\nThird line\r\n" + hashes +
                                "\r\nAttachment(s) File(s): \r\n" + QFile::encodeName(report) +
                                "\r\n" + QFile::encodeName(data) + "\r\n";
    QCOMPARE(readAll(in(u"report.RES"_s)), expected);
    QCOMPARE(readAll(in(u"data.RES"_s)), expected);
    QCOMPARE(inboxCount(), 0);
}

// Each attachment's result file lists all of them: written out for each, a
// message of thousands of tiny attachments would fill the disk.
void TestInboxPass::manyAttachmentsShareOneResultFile()
{
    m_profile.CreateResultFiles = Flag::True;
    QList<QByteArray> attachments;
    for (int i = 0; i < 40; ++i)
        attachments.append(named("part" + QByteArray::number(i) + ".pdf"));
    deliver({mail("a@example.com", attachments)});
    run();

    const QByteArray first = readAll(in(u"part0.RES"_s));
    QVERIFY(first.contains(QFile::encodeName(in(u"part39.TXT"_s))));
    for (int i = 0; i < 40; ++i) {
        const QString name = u"part%1.RES"_s.arg(i);
        QCOMPARE(readAll(in(name)), first);
        QCOMPARE(readAll(in(u"part%1.TXT"_s.arg(i))), Payload);
    }
    QCOMPARE(inbound().size(), 80);
    QCOMPARE(inboxCount(), 0);
}

// GMime keeps each charset name it meets; the engine has it forget them
// between messages, after which known names must still decode.
void TestInboxPass::charsetNamesOfEarlierMessages()
{
    m_profile.CreateResultFiles = Flag::True;
    QByteArray madeUp;
    for (int i = 0; i < 1000; ++i)
        madeUp += "=?x-made-up-" + QByteArray::number(i) + "?Q?a?= ";
    deliver({mail("a@example.com", {}, madeUp),
             mail("b@example.com", {}, "=?windows-1252?Q?Gr=FC=DFe?="),
             mail("c@example.com", {}, "=?latin1?Q?caf=E9?=")});
    run();

    QCOMPARE(AgentFixture::fileLines(in(u"1-MSG.RES"_s)).value(4), u"Gr\u00fc\u00dfe"_s);
    QCOMPARE(AgentFixture::fileLines(in(u"2-MSG.RES"_s)).value(4), u"caf\u00e9"_s);
    QCOMPARE(inboxCount(), 0);
}

void TestInboxPass::inboundFiles_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<bool>("results");
    QTest::addColumn<QByteArray>("resultType");
    QTest::addColumn<QStringList>("existing"); // in the folder before, holding "old"
    QTest::addColumn<QStringList>("created");  // the "Creating File: " names, in order
    QTest::addColumn<QStringList>("folder");   // the folder afterwards

    const QByteArray res = "*.RES";
    QTest::newRow("report.pdf as report.TXT")
        << QList{mail("a@example.com", {named("report.pdf")})} << false << res << QStringList()
        << QStringList{u"report.TXT"_s} << QStringList{u"report.TXT"_s};
    QTest::newRow("a taken name gets 1- in front")
        << QList{mail("a@example.com", {named("report.pdf")})} << false << res
        << QStringList{u"report.TXT"_s} << QStringList{u"1-report.TXT"_s}
        << QStringList({u"1-report.TXT"_s, u"report.TXT"_s});
    QTest::newRow("the same name twice in one message")
        << QList{mail("a@example.com", {named("report.pdf"), named("report.doc")})} << false << res
        << QStringList() << QStringList({u"report.TXT"_s, u"1-report.TXT"_s})
        << QStringList({u"1-report.TXT"_s, u"report.TXT"_s});
    QTest::newRow("no file name: NO_NAME.TXT")
        << QList{mail("a@example.com", {file({})})} << false << res << QStringList()
        << QStringList{u"NO_NAME.TXT"_s} << QStringList{u"NO_NAME.TXT"_s};
    QTest::newRow("a name without extension gets the type")
        << QList{mail("a@example.com", {named("README")})} << false << res << QStringList()
        << QStringList{u"README.TXT"_s} << QStringList{u"README.TXT"_s};
    QTest::newRow("results off: attachment files only")
        << QList{mail("a@example.com", {named("report.pdf")}), mail("a@example.com")} << false
        << res << QStringList() << QStringList{u"report.TXT"_s} << QStringList{u"report.TXT"_s};
    QTest::newRow("no attachment: MSG.RES, then 1-MSG.RES")
        << QList{mail("a@example.com"), mail("b@example.com")} << true << res << QStringList()
        << QStringList() << QStringList({u"1-MSG.RES"_s, u"MSG.RES"_s});
    QTest::newRow("files already there are never replaced")
        << QList{mail("a@example.com"), mail("a@example.com", {named("report.pdf")})} << true << res
        << QStringList({u"MSG.RES"_s, u"report.TXT"_s}) << QStringList{u"1-report.TXT"_s}
        << QStringList({u"1-MSG.RES"_s, u"1-report.RES"_s, u"1-report.TXT"_s, u"MSG.RES"_s,
                        u"report.TXT"_s});
    // An attachment must not cost another message its result file.
    QTest::newRow("an attachment MSG.pdf leaves MSG.RES alone")
        << QList{mail("a@example.com"), mail("b@example.com", {named("MSG.pdf")})} << true << res
        << QStringList() << QStringList{u"1-MSG.TXT"_s}
        << QStringList({u"1-MSG.RES"_s, u"1-MSG.TXT"_s, u"MSG.RES"_s});
    QTest::newRow("a left-over result file stays")
        << QList{mail("a@example.com", {named("report.pdf")})} << true << res
        << QStringList{u"report.RES"_s} << QStringList{u"1-report.TXT"_s}
        << QStringList({u"1-report.RES"_s, u"1-report.TXT"_s, u"report.RES"_s});
    // The profile editor refuses equal types; a profile file written by hand
    // must still not have the result file take the attachment's place.
    QTest::newRow("result type equal to the inbound type")
        << QList{mail("a@example.com", {named("report.pdf")})} << true << "*.TXT"_ba
        << QStringList() << QStringList{u"report.TXT"_s}
        << QStringList({u"1-report.TXT"_s, u"report.TXT"_s});

    // Names that would place a file elsewhere: only the last component, and
    // no hidden file, is ever used.
    const auto hostile = [&](const char* row, const QByteArray& disposition, const QString& name) {
        QTest::newRow(row) << QList{mail("a@example.com", {file(disposition)})} << false << res
                           << QStringList() << QStringList{name} << QStringList{name};
    };
    hostile("path up and out", "; filename=\"../../../etc/cron.d/job\"", u"job.TXT"_s);
    hostile("absolute path", "; filename=\"/tmp/evil.sh\"", u"evil.TXT"_s);
    hostile("backslash path", "; filename=\"..\\\\..\\\\boot.ini\"", u"boot.TXT"_s);
    hostile("encoded slashes (RFC 2231)", "; filename*=utf-8''..%2F..%2Fescape.sh",
            u"escape.TXT"_s);
    hostile("dot-dot alone", "; filename=\"..\"", u"NO_NAME.TXT"_s);
    hostile("hidden name", "; filename=\".profile\"", u"profile.TXT"_s);
    hostile("line break in the name", "; filename*=utf-8''a%0D%0Ab.pdf", u"NO_NAME.TXT"_s);
}

void TestInboxPass::inboundFiles()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(bool, results);
    QFETCH(QByteArray, resultType);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, created);
    QFETCH(QStringList, folder);
    m_profile.CreateResultFiles = results ? Flag::True : Flag::False;
    m_profile.ResultFileType = resultType;
    for (const QString& name : existing)
        QVERIFY(m_f->writeFile(u"Sales/in/"_s + name, "old"));
    deliver(messages);
    const QStringList fixtureBefore =
        QDir(m_f->path({})).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    run();

    QStringList creating;
    for (const QString& line : m_f->log()) {
        if (line.startsWith(u"INFORMATION: Creating File: "_s))
            creating.append(line.mid(28));
    }
    QStringList expected;
    for (const QString& name : created)
        expected.append(in(name));
    QCOMPARE(creating, expected);
    QCOMPARE(inbound(), folder);
    for (const QString& path : creating)
        QCOMPARE(readAll(path), Payload);
    for (const QString& name : existing)
        QCOMPARE(readAll(in(name)), "old"_ba);
    QCOMPARE(m_f->log().count(u"INFORMATION: Message Successfully Processed"_s), messages.size());
    QCOMPARE(inboxCount(), 0);
    QCOMPARE(QDir(m_f->path({})).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             fixtureBefore);
    QCOMPARE(QDir(m_f->path(u"Sales"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({u"in"_s, u"mail"_s, u"out"_s}));
}

void TestInboxPass::unsupportedAttachments()
{
    m_profile.CreateResultFiles = Flag::True;
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    deliver({mail("a@example.com", {embedded()}),
             mail("b@example.com", {embedded(), named("report.pdf")})});
    MessageBoxRecorder boxes;
    run();

    // Reported as designed, and kept whole all the same.
    const QString unsupported = Err + u"The Message Contains an Attachment Type Not Supported"_s;
    QCOMPARE(m_f->log(),
             Info(Started() << u"Starting Session with the Profile: Sales"_s
                            << u"Processing New Message From:  - a@example.com"_s << unsupported
                            << u"Creating File: "_s + in(u"Inner.eml"_s)
                            << u"Message Successfully Processed"_s
                            << u"Processing New Message From:  - b@example.com"_s << unsupported
                            << u"Creating File: "_s + in(u"1-Inner.eml"_s)
                            << u"Creating File: "_s + in(u"report.TXT"_s)
                            << u"Message Successfully Processed"_s
                            << u"Stopping Session with the Profile: Sales"_s
                            << u"Postwick Agent Stopped"_s));
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.at(0).text, u"The Message Contains an Attachment Type Not Supported"_s);
    // Each has a result file: the first its own, listing the marker (its text
    // would be nowhere else), the second one beside its file.
    QCOMPARE(inbound(), QStringList({u"1-Inner.eml"_s, u"Inner.eml"_s, u"MSG.RES"_s,
                                     u"report.RES"_s, u"report.TXT"_s}));
    const QStringList first = AgentFixture::fileLines(in(u"MSG.RES"_s));
    QCOMPARE(first.value(1), u" - a@example.com"_s);
    QCOMPARE(first.mid(first.size() - 2),
             QStringList({u"Attachment(s) File(s): "_s, UnsupportedAttachment}));
    const QByteArray inner = "From: inner@example.com\r\nSubject: Inner\r\n\r\nInner text\r\n";
    QCOMPARE(readAll(in(u"Inner.eml"_s)), inner);
    QCOMPARE(readAll(in(u"1-Inner.eml"_s)), inner);
    const QStringList lines = AgentFixture::fileLines(in(u"report.RES"_s));
    QCOMPARE(
        lines.mid(lines.size() - 3),
        QStringList({u"Attachment(s) File(s): "_s, UnsupportedAttachment, in(u"report.TXT"_s)}));
    QCOMPARE(inboxCount(), 0);
}

void TestInboxPass::mailAsClientsWriteIt_data()
{
    QTest::addColumn<QByteArray>("message");
    // What the message gives, in order: a file name, or "!" for the
    // unsupported-attachment line.
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QList<QByteArray>>("contents"); // of each file logged
    QTest::addColumn<QStringList>("resultFiles");
    // A result file's attachment lines: file names, or "!" for the marker.
    QTest::addColumn<QStringList>("listed");

    using namespace ClientMail;
    const QString eml = u"Invoice 4711.eml"_s;
    QTest::newRow("forwarded as attachment, named")
        << ForwardedNamed() << QStringList{u"!"_s, eml} << QList{Invoice()}
        << QStringList{u"MSG.RES"_s} << QStringList{u"!"_s};
    QTest::newRow("forwarded as attachment, named after its subject")
        << ForwardedUnnamed() << QStringList{u"!"_s, eml} << QList{Invoice()}
        << QStringList{u"MSG.RES"_s} << QStringList{u"!"_s};
    QTest::newRow("a phone's nameless inline photo")
        << PhonePhoto() << QStringList{u"NO_NAME.TXT"_s} << QList{JpegBytes()}
        << QStringList{u"NO_NAME.RES"_s} << QStringList{u"NO_NAME.TXT"_s};
    QTest::newRow("a nameless photo and a forwarded message")
        << PhotoAndForwarded() << QStringList{u"NO_NAME.TXT"_s, u"!"_s, eml}
        << QList{JpegBytes(), Invoice()} << QStringList{u"NO_NAME.RES"_s}
        << QStringList{u"NO_NAME.TXT"_s, u"!"_s};
    QTest::newRow("plain text and its HTML version: no file")
        << PlainAndHtml() << QStringList() << QList<QByteArray>() << QStringList{u"MSG.RES"_s}
        << QStringList();
}

// Every byte of the message ends up in the inbound folder: the text in the
// result file, every other part in a file of its own.
void TestInboxPass::mailAsClientsWriteIt()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, logged);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QStringList, resultFiles);
    QFETCH(QStringList, listed);
    m_profile.CreateResultFiles = Flag::True;
    deliver({message});
    run();

    const QString unsupported = Err + u"The Message Contains an Attachment Type Not Supported"_s;
    QStringList expected = Info({u"Processing New Message From: Jane Roe - jane@elsewhere.test"_s});
    for (const QString& item : logged) {
        expected +=
            item == u"!"_s ? unsupported : Info({u"Creating File: "_s + in(item)}).constFirst();
    }
    expected += Info({u"Message Successfully Processed"_s});
    const QStringList log = m_f->log();
    const qsizetype first = log.indexOf(expected.constFirst());
    QVERIFY2(first >= 0, qPrintable(log.join(u'\n')));
    QCOMPARE(log.mid(first, expected.size()), expected);

    QStringList files = logged.filter(QRegularExpression(u"^[^!]"_s)) + resultFiles;
    files.sort();
    QCOMPARE(inbound(), files);
    const QStringList written = logged.filter(QRegularExpression(u"^[^!]"_s));
    for (qsizetype i = 0; i < written.size(); ++i)
        QCOMPARE(readAll(in(written.at(i))), contents.value(i));

    QStringList lines;
    for (const QString& item : listed)
        lines.append(item == u"!"_s ? UnsupportedAttachment : in(item));
    for (const QString& name : resultFiles) {
        const QStringList result = AgentFixture::fileLines(in(name));
        QCOMPARE(result.value(1), u"Jane Roe - jane@elsewhere.test"_s);
        QCOMPARE(result.mid(result.size() - lines.size() - 1),
                 QStringList{u"Attachment(s) File(s): "_s} + lines);
    }
    QCOMPARE(inboxCount(), 0);
}

void TestInboxPass::unclearMessagesAreWrittenWhole_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("sender");

    QTest::newRow("no header at all") << "\x01\x02\xff not mail\r\n"_ba << u"???"_s;
    const QByteArray head = "From: Jane Roe <jane@elsewhere.test>\r\nSubject: s\r\n"
                            "MIME-Version: 1.0\r\n";
    QTest::newRow("a boundary that never comes")
        << head + "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
                  "--other\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--other--\r\n"
        << u"Jane Roe - jane@elsewhere.test"_s;
    QTest::newRow("no boundary declared")
        << head + "Content-Type: multipart/mixed\r\n\r\n--b0\r\nContent-Type: text/plain"
                  "\r\n\r\nHello\r\n--b0--\r\n"
        << u"Jane Roe - jane@elsewhere.test"_s;
    // The parser follows multiparts 1,023 deep and no deeper.
    QByteArray deep = head;
    for (int i = 0; i < 1100; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) +
                "\"\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: application/pdf; name=deep.pdf\r\n\r\n%PDF\r\n";
    QTest::newRow("multiparts nested past what the parser follows")
        << deep << u"Jane Roe - jane@elsewhere.test"_s;
}

// A message whose parts cannot all be told apart is kept whole, byte for
// byte, as one file: nothing of it is lost to a part the reader missed.
void TestInboxPass::unclearMessagesAreWrittenWhole()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, sender);
    m_profile.CreateResultFiles = Flag::True;
    deliver({message});
    run();

    QVERIFY2(m_f->log().contains(u"INFORMATION: Processing New Message From: "_s + sender),
             qPrintable(m_f->log().join(u'\n')));
    QVERIFY(m_f->log().contains(u"INFORMATION: Creating File: "_s + in(u"message.TXT"_s)));
    QCOMPARE(inbound(), QStringList({u"message.RES"_s, u"message.TXT"_s}));
    QCOMPARE(readAll(in(u"message.TXT"_s)), message);
    QCOMPARE(AgentFixture::fileLines(in(u"message.RES"_s)).constLast(), in(u"message.TXT"_s));
    QCOMPARE(inboxCount(), 0);
}

// A result file named from the folder's path instead of the file's name
// would land beside the folder, outside it.
void TestInboxPass::dotInTheFolderNameIsNoType()
{
    QVERIFY(QDir(m_f->path(u"Sales"_s)).mkdir(u"in.box"_s));
    m_profile.InboundDir = m_f->path(u"Sales/in.box"_s).toUtf8();
    m_profile.CreateResultFiles = Flag::True;
    deliver({mail("a@example.com"), mail("b@example.com", {named("README")})});
    run();

    QCOMPARE(QDir(m_f->path(u"Sales/in.box"_s)).entryList(QDir::Files),
             QStringList({u"MSG.RES"_s, u"README.RES"_s, u"README.TXT"_s}));
    QCOMPARE(QDir(m_f->path(u"Sales"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({u"in"_s, u"in.box"_s, u"mail"_s, u"out"_s}));
}

// A killed engine leaves the file it was writing under a hidden name; the
// next pass removes it, and nothing that may still be written.
void TestInboxPass::abandonedTemporaryFilesGo()
{
    QProcess gone;
    gone.start(u"true"_s);
    QVERIFY(gone.waitForStarted());
    const QString dead = QString::number(gone.processId());
    QVERIFY(gone.waitForFinished());
    const QString running = QString::number(QCoreApplication::applicationPid());
    const QStringList kept{u".pwmime-"_s + running + u"-a1.part"_s, u".pwmime-x1.part"_s,
                           u".pwmime-1-b2.part.txt"_s, u".pwmime-"_s + dead + u"-c3.PART"_s};
    for (const QString& name : kept + QStringList{u".pwmime-"_s + dead + u"-d4.part"_s})
        QVERIFY(m_f->writeFile(u"Sales/in/"_s + name, "half"));
    deliver({mail("a@example.com", {named("report.pdf")})});
    run();

    QStringList expected = kept + QStringList{u"report.TXT"_s};
    expected.sort();
    QCOMPARE(inbound(), expected);
}

// An inbound folder that keeps every file of a popular name: the numbers in
// front once stopped at 32767, and the message then stayed in the inbox for
// good, holding up every message behind it.
void TestInboxPass::manyFilesOfOneName_data()
{
    QTest::addColumn<bool>("results");
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("result");

    QTest::newRow("results off") << false << u"32768-report.TXT"_s << QString();
    QTest::newRow("results on") << true << u"32768-report.TXT"_s << u"32768-report.RES"_s;
}

void TestInboxPass::manyFilesOfOneName()
{
    QFETCH(bool, results);
    QFETCH(QString, created);
    QFETCH(QString, result);
    m_profile.CreateResultFiles = results ? Flag::True : Flag::False;
    QVERIFY(m_f->writeFile(u"Sales/in/report.TXT"_s, "old"));
    for (int n = 1; n <= 32767; ++n) {
        QFile taken(in(QString::number(n) + u"-report.TXT"_s));
        QVERIFY(taken.open(QIODevice::WriteOnly));
    }
    deliver({mail("a@example.com", {named("report.pdf")}), mail("b@example.com")});
    run();

    QVERIFY(m_f->log().contains(u"INFORMATION: Creating File: "_s + in(created)));
    QCOMPARE(readAll(in(created)), Payload);
    if (!result.isEmpty())
        QVERIFY(QFile::exists(in(result)));
    QCOMPARE(m_f->log().count(u"INFORMATION: Message Successfully Processed"_s), 2);
    QCOMPARE(inboxCount(), 0);
}

void TestInboxPass::failedWrites_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<QString>("line"); // after "Processing New Message From: "
    QTest::addColumn<QString>("box");

    QTest::newRow("inbound folder gone: attachment")
        << u"gone"_s << true << u"Inbound Directory Not Found: <in>"_s
        << u"Inbound Directory Not Found: <in>"_s;
    QTest::newRow("inbound folder unwritable: attachment")
        << u"unwritable"_s << true << u"Cannot Create The File: <in>/report.TXT"_s
        << u"Cannot Create The File: <in>/report.TXT"_s;
    QTest::newRow("inbound folder unwritable: result file")
        << u"unwritable"_s << false << u"Cannot Create The File: <in>/MSG.RES"_s
        << u"Cannot Create The File: <in>/MSG.RES"_s;
    QTest::newRow("inbound folder gone: result file")
        << u"gone"_s << false << u"76 Path not found: <in>/MSG.RES"_s
        << u"Error :76\nPath not found: <in>/MSG.RES"_s;
}

void TestInboxPass::failedWrites()
{
    QFETCH(QString, fault);
    QFETCH(bool, attachment);
    QFETCH(QString, line);
    QFETCH(QString, box);
    line.replace(u"<in>"_s, in());
    box.replace(u"<in>"_s, in());
    m_profile.CreateResultFiles = Flag::True;
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    const QList<QByteArray> attachments =
        attachment ? QList{named("report.pdf")} : QList<QByteArray>();
    deliver({mail("a@example.com", attachments), mail("b@example.com", attachments)});
    MessageBoxRecorder boxes;

    // Checked at the start: broken only afterwards, before the cycle.
    load();
    std::unique_ptr<WithoutFileOverride> rights;
    if (fault == u"gone") {
        QVERIFY(QDir(in()).removeRecursively());
    } else {
        QVERIFY(QFile::setPermissions(in(), QFile::ReadOwner | QFile::ExeOwner));
        rights = std::make_unique<WithoutFileOverride>();
        if (!rights->isActive())
            QSKIP("the permission bits cannot be made to hold");
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
    rights.reset();

    QStringList expected = Info(Started() << u"Starting Session with the Profile: Sales"_s
                                          << u"Processing New Message From:  - a@example.com"_s);
    if (attachment)
        expected << Info({u"Creating File: "_s + in(u"report.TXT"_s)});
    expected << Err + line
             << Info({u"Stopping Session with the Profile: Sales"_s, u"Postwick Agent Stopped"_s});
    QCOMPARE(m_f->log(), expected);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.at(0).text, box);
    // Both messages wait for the next cycle; nothing half written is left.
    QCOMPARE(inboxCount(), 2);
    if (fault == u"unwritable") {
        QVERIFY(
            QFile::setPermissions(in(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(inbound().isEmpty());
    }
}

void TestInboxPass::stopBetweenTwoMessages()
{
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    // The first fills a batch by itself: it leaves the inbox before the
    // second is taken.
    QByteArray text;
    while (text.size() <= InboxPass::MaxBatchBytes)
        text += QByteArray(998, 'x') + "\r\n";
    deliver({mail("a@example.com", {named("first.pdf")}, "Order", text),
             mail("b@example.com", {named("second.pdf")})});
    const QString first = m_f->path(u"Sales/mail/new/0001.test"_s);
    load();
    // The stop arrives once the first message has left the inbox: posted
    // when the next log line reads the clock, delivered at its pump.
    bool armed = true;
    Agent* agent = m_agent.get();
    const QDateTime fixed = m_f->now;
    m_f->clock.setNow([&armed, agent, fixed, first] {
        if (armed && !QFile::exists(first)) {
            armed = false;
            QMetaObject::invokeMethod(agent, &Agent::startOrStop, Qt::QueuedConnection);
        }
        return fixed;
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);

    QCOMPARE(m_f->log(), Info(Started() << u"Starting Session with the Profile: Sales"_s
                                        << u"Processing New Message From:  - a@example.com"_s
                                        << u"Creating File: "_s + in(u"first.TXT"_s)
                                        << u"Message Successfully Processed"_s
                                        << u"Stopping Session with the Profile: Sales"_s
                                        << u"Stopping Session with the Profile: Sales"_s
                                        << u"Postwick Agent Stopped"_s));
    QCOMPARE(inbound(), QStringList{u"first.TXT"_s});
    QCOMPARE(inboxCount(), 1);
    QVERIFY(QFile::exists(m_f->path(u"Sales/mail/new/0002.test"_s)));
}

// Whatever a maildir holds besides message files is passed over with an
// error line, without waiting on it: opening a named pipe waits for a
// writer for ever.
void TestInboxPass::notAMessageFile_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("refusal"); // "": no error, no message
    // Not even listed: no message file.
    QTest::newRow("named pipe") << u"pipe"_s << QString();
    // Listed as a file, and refused when opened.
    QTest::newRow("link to a named pipe")
        << u"link"_s << u" Not a message file (no regular file): "_s;
    // That message's trouble: the one behind it goes on.
    QTest::newRow("a file this user may not read") << u"unreadable"_s << u" Cannot read message "_s;
}

void TestInboxPass::notAMessageFile()
{
    QFETCH(QString, entry);
    QFETCH(QString, refusal);
    const QString first = m_f->path(u"Sales/mail/new/0001.test"_s);
    const QString pipe = entry == u"link" ? m_f->path(u"pipe"_s) : first;
    std::unique_ptr<WithoutFileOverride> rights;
    if (entry == u"unreadable") {
        deliver({mail("a@example.com")});
        QVERIFY(QFile::setPermissions(first, QFileDevice::WriteOwner));
        rights = std::make_unique<WithoutFileOverride>();
        if (::geteuid() == 0 && !rights->isActive())
            QSKIP("root cannot be kept from reading the file here");
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        if (entry == u"link")
            QVERIFY(QFile::link(pipe, first));
        m_delivered = 1;
    }
    deliver({mail("b@example.com", {named("report.pdf")})});
    run();

    const QString refused = Err + QString::number(qint32(ErrorCode::MessageRefused)) + refusal +
                            (entry == u"unreadable" ? QString() : first);
    const bool logged = !m_f->log()
                             .filter(QRegularExpression(u'^' + QRegularExpression::escape(refused)))
                             .isEmpty();
    QVERIFY2(logged == !refusal.isEmpty(), qPrintable(m_f->log().join(u'\n')));
    QCOMPARE(inbound(), QStringList{u"report.TXT"_s});
    QCOMPARE(m_f->log().count(u"INFORMATION: Message Successfully Processed"_s), 1);
    QCOMPARE(inboxCount(), refusal.isEmpty() ? 0 : 1); // a named pipe is no file to count
}

void TestInboxPass::interruptedPlacing_data()
{
    QTest::addColumn<QString>("recordedBy"); // "this inbox", "another", "another, elsewhere"
    QTest::addColumn<bool>("written");       // recorded as written, not only as intended
    QTest::addColumn<bool>("allPlaced");
    QTest::newRow("all its files placed: it is only deleted") << u"this inbox"_s << false << true;
    QTest::newRow("one of them missing: the other is taken back, all written again")
        << u"this inbox"_s << false << false;
    // The same mailbox read another way before (POP3 killed before its
    // deletions took effect, IMAP now): the message goes by another key.
    QTest::newRow("written when read another way: it is only deleted")
        << u"another"_s << true << true;
    QTest::newRow("cut short when read another way: taken back, all written again")
        << u"another"_s << false << false;
    QTest::newRow("written another way into another folder: written here too")
        << u"another, elsewhere"_s << true << true;
}

// The engine was killed while the message's files were placed, or after and
// before the message was deleted: the next pass finds the intent it made
// durable first. Its files never stand twice.
void TestInboxPass::interruptedPlacing()
{
    QFETCH(QString, recordedBy);
    QFETCH(bool, written);
    QFETCH(bool, allPlaced);
    m_profile.CreateResultFiles = Flag::True;
    const QByteArray message = mail("a@example.com", {named("report.pdf")});
    deliver({message});
    const QByteArray inbox = "maildir://" + QFile::encodeName(m_f->path(u"Sales/mail"_s)) + ' ';
    const QByteArray key = inbox + "0001.test";
    const bool here = recordedBy == u"this inbox";
    const bool sameFolder = recordedBy != u"another, elsewhere";
    const QByteArray recordedKey = here ? key : "pop3://desk@mail.test:110 000001f4"_ba;
    const QString folder = sameFolder ? in() : m_f->path(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(folder));
    QList<PlannedFile> planned;
    {
        // The files as the killed engine had written them.
        NewFileGroup group;
        for (const QString& name : {u"report.TXT"_s, u"report.RES"_s}) {
            QVERIFY(WriteNewFile(folder + u'/' + name, [](int fd, QString&) {
                        return WriteAll(fd, "x", 1);
                    }).ok());
        }
        QVERIFY(group.planned(planned));
        QVERIFY(group.commit().ok());
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        InboundJournal journal(store.get(), QDateTime::currentSecsSinceEpoch());
        // Read over POP3, the message had CRLF line ends.
        QByteArray read = message;
        read.replace("\r\n", "\n").replace("\n", "\r\n");
        QTemporaryFile copy;
        QVERIFY(copy.open());
        copy.write(read);
        copy.close();
        journal.addIntent(recordedKey, planned, MessageDigest(copy.fileName()), folder);
        QVERIFY(journal.commit().ok());
        if (written) {
            journal.addWritten(recordedKey);
            QVERIFY(journal.commit().ok());
        }
    }
    if (!allPlaced)
        QVERIFY(QFile::remove(folder + u"/report.RES"_s));
    run();

    const bool onlyDeleted = allPlaced && sameFolder;
    const QStringList log = m_f->log();
    QCOMPARE(
        log.contains(u"INFORMATION: Removing Message Already Written: "_s + QString::fromUtf8(key)),
        onlyDeleted);
    QCOMPARE(log.contains(u"INFORMATION: Removing File Of A Message Written Again: "_s +
                          in(u"report.TXT"_s)),
             !allPlaced);
    QCOMPARE(log.contains(u"INFORMATION: Creating File: "_s + in(u"report.TXT"_s)), !onlyDeleted);
    QCOMPARE(inbound(), QStringList({u"report.RES"_s, u"report.TXT"_s}));
    QCOMPARE(readAll(in(u"report.TXT"_s)), onlyDeleted ? "x"_ba : Payload);
    QCOMPARE(inboxCount(), 0);
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
    InboundJournal journal(store.get(), QDateTime::currentSecsSinceEpoch());
    QVERIFY(!journal.hasIntents(inbox));
    QVERIFY(!journal.isWritten(key));
    // A record of another folder's files is not this message's to settle.
    QCOMPARE(journal.isWritten(recordedKey), !sameFolder);
}

// Messages go in batches, their files placed together: when one of them
// cannot be placed (its name was taken meanwhile), none is, the message it
// belongs to counts a failure and the others come again next cycle.
void TestInboxPass::batchNotPlaced()
{
    deliver({mail("a@example.com", {named("first.pdf")}),
             mail("b@example.com", {named("second.pdf")}),
             mail("c@example.com", {named("third.pdf")})});
    // Once the second's file is written under its hidden name, another
    // program takes its final name.
    bool armed = true;
    const QDateTime fixed = m_f->now;
    m_f->clock.setNow([&]() -> QDateTime {
        const QStringList hidden = QDir(in()).entryList(QDir::Files | QDir::Hidden);
        if (armed && hidden.size() >= 2) {
            armed = false;
            QFile taken(in(u"second.TXT"_s));
            taken.open(QIODevice::WriteOnly);
        }
        return fixed;
    });
    run();
    QVERIFY(!armed);
    const QStringList log = m_f->log();
    QVERIFY2(log.contains(Err + u"Cannot Create The File: "_s + in(u"second.TXT"_s)),
             qPrintable(log.join(u'\n')));
    QCOMPARE(log.count(u"INFORMATION: Message Successfully Processed"_s), 0);
    QCOMPARE(inbound(), QStringList{u"second.TXT"_s});
    QCOMPARE(inboxCount(), 3);
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
    RepeatedFailures failures(store.get(), "failed-messages"_ba);
    const QByteArray inbox = "maildir://" + QFile::encodeName(m_f->path(u"Sales/mail"_s)) + ' ';
    QCOMPARE(failures.keys(), QList<QByteArray>{inbox + "0002.test"});
    store.reset();

    m_agent.reset();
    run();
    QCOMPARE(m_f->log().count(u"INFORMATION: Message Successfully Processed"_s), 3);
    QCOMPARE(inbound(),
             QStringList({u"1-second.TXT"_s, u"first.TXT"_s, u"second.TXT"_s, u"third.TXT"_s}));
    QCOMPARE(inboxCount(), 0);
}

// A message that cannot be processed is tried three cycles in a row, never
// leaving a file behind; then it is set aside, named each cycle, and tried
// again after the pause. The message behind it goes on from the first cycle.
void TestInboxPass::failingMessageIsSetAside_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("errorLine"); // the error of each try

    QTest::newRow("no room for its second attachment")
        << u"no room"_s << u"Cannot Create The File: <in>/big.TXT"_s;
    // A name of 200 bytes in a folder whose path is near the longest there
    // may be: the file system refuses it (ENAMETOOLONG), and shorter names.
    QTest::newRow("a name the file system refuses")
        << u"name refused"_s << u"Cannot Create The File: <in>/<long>.TXT"_s;
    QTest::newRow("its deletion refused")
        << u"deletion refused"_s << u"-2147467259 Cannot delete message <mail>"_s;
}

void TestInboxPass::failingMessageIsSetAside()
{
    QFETCH(QString, cause);
    QFETCH(QString, errorLine);
    const bool noRoom = cause == u"no room";
    const bool nameRefused = cause == u"name refused";
    QString folder = in();
    if (nameRefused) {
        for (int level = 0; folder.size() < 3950; ++level) {
            folder +=
                u'/' + QString(std::min<qsizetype>(240, 3950 - folder.size()), QChar(u'a' + level));
            QVERIFY2(::mkdir(QFile::encodeName(folder).constData(), 0700) == 0,
                     std::strerror(errno));
        }
        m_profile.InboundDir = QFile::encodeName(folder);
    }
    const QString bigName = nameRefused ? QString(196, u'n') : u"big"_s;
    errorLine.replace(u"<in>"_s, folder);
    errorLine.replace(u"<long>"_s, bigName);
    errorLine.replace(u"<mail>"_s, m_f->path(u"Sales/mail/new/0001.test"_s));
    const auto filesIn = [](const QString& path) {
        QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    };
    const QByteArray big(noRoom ? 2 << 20 : 10, 'x');
    deliver({mail("a@example.com", {named("small.pdf"),
                                    file("; filename=\"" + bigName.toLatin1() + ".pdf\"", big)})});
    // Behind it, where its deletion is not refused.
    QVERIFY(m_f->writeFile(u"Sales/mail/cur/0002.test:2,S"_s,
                           mail("b@example.com", {named("next.pdf")})));

    std::unique_ptr<MountedFolder> disk;
    std::unique_ptr<WithoutFileOverride> rights;
    const QString newFolder = m_f->path(u"Sales/mail/new"_s);
    if (noRoom) {
        disk = std::make_unique<MountedFolder>(in(), MountedFolder::Kind::SmallDisk);
        if (!disk->ready())
            QSKIP(disk->why().constData());
    } else if (!nameRefused) {
        QVERIFY(QFile::setPermissions(newFolder, QFile::ReadOwner | QFile::ExeOwner));
        rights = std::make_unique<WithoutFileOverride>();
        if (!rights->isActive())
            QSKIP("the permission bits cannot be made to hold");
    }
    const QString key = u"maildir://"_s + m_f->path(u"Sales/mail"_s) + u" 0001.test"_s;
    const auto hasLine = [](const QStringList& log, const QString& start) {
        return std::any_of(log.cbegin(), log.cend(),
                           [&](const QString& line) { return line.startsWith(start); });
    };
    // Each agent writes a temporary log of its own: the log of its cycle.
    for (int cycle = 1; cycle <= 4; ++cycle) {
        run();
        const QStringList log = m_f->log();
        const QByteArray shown = log.join(u'\n').toUtf8();
        QVERIFY2(hasLine(log, Err + errorLine) == (cycle < 4), shown.constData());
        QVERIFY2(log.contains(Err + u"Message Set Aside After 3 Failures In A Row: "_s + key) ==
                     (cycle == 3),
                 shown.constData());
        QVERIFY2(log.contains(Err + u"Message Set Aside After Repeated Failures: "_s + key) ==
                     (cycle == 4),
                 shown.constData());
        // Never a file of the failing message twice, nor one of a message
        // that failed; the one behind it went through at once.
        QStringList expected{u"next.TXT"_s};
        if (cause == u"deletion refused")
            expected << u"big.TXT"_s << u"small.TXT"_s;
        expected.sort();
        QCOMPARE(filesIn(folder).join(u" "), expected.join(u" "));
        QCOMPARE(inboxCount(), 1);
    }

    // After the pause it is tried again, and goes through once mended (a
    // shorter folder for the long name; next.TXT stays in the long one).
    disk.reset();
    rights.reset();
    QVERIFY(
        QFile::setPermissions(newFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_profile.InboundDir = QFile::encodeName(in());
    m_f->now = m_f->now.addSecs(16 * 60);
    run();
    QVERIFY2(m_f->log().contains(u"INFORMATION: Message Successfully Processed"_s),
             qPrintable(m_f->log().join(u'\n')));
    QCOMPARE(inboxCount(), 0);
    QStringList expected{bigName + u".TXT"_s, u"small.TXT"_s};
    if (cause == u"deletion refused")
        expected << u"next.TXT"_s;
    expected.sort();
    QCOMPARE(filesIn(in()), expected);
}

// An engine that ends while it reads a message (the parser takes it down, it
// is killed) leaves that message named in its state store, as the next
// engine finds it: the message counts as failing, and one that took three
// engines down in a row is set aside instead of taking down a fourth.
// A full disk is no message's fault: no message is counted as failing, and
// all go as soon as there is room again.
void TestInboxPass::fullDiskSetsNothingAside()
{
    deliver({mail("a@example.com", {named("report.pdf")})});
    MountedFolder disk(in(), MountedFolder::Kind::SmallDisk);
    if (!disk.ready())
        QSKIP(disk.why().constData());
    {
        QFile filler(in(u"filler"_s));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
        }
    }
    for (int cycle = 1; cycle <= 4; ++cycle) {
        run();
        QVERIFY2(m_f->log().filter(u"Set Aside"_s).isEmpty(), qPrintable(m_f->log().join(u'\n')));
        QCOMPARE(inboxCount(), 1);
    }
    QVERIFY(QFile::remove(in(u"filler"_s)));
    run();
    QCOMPARE(inboxCount(), 0);
    QCOMPARE(inbound(), QStringList{u"report.TXT"_s});
}

void TestInboxPass::engineEndedOnAMessage_data()
{
    QTest::addColumn<int>("earlierFailures");
    QTest::addColumn<bool>("setAside");
    QTest::addColumn<bool>("ofAnotherInbox"); // the note of the message being read
    QTest::newRow("the first time: tried again") << 0 << false << false;
    QTest::newRow("the third time in a row: set aside") << 2 << true << false;
    QTest::newRow("noted in another inbox: left for it") << 2 << false << true;
}

void TestInboxPass::engineEndedOnAMessage()
{
    QFETCH(int, earlierFailures);
    QFETCH(bool, setAside);
    QFETCH(bool, ofAnotherInbox);
    deliver({mail("a@example.com", {named("first.pdf")}),
             mail("b@example.com", {named("second.pdf")})});
    const QByteArray inbox = "maildir://" + QFile::encodeName(m_f->path(u"Sales/mail"_s));
    const QByteArray key = inbox + " 0001.test";
    const QByteArray note = InboxPass::CurrentMessageNote(
        ofAnotherInbox ? "imap://other@127.0.0.1:1 "_ba : inbox + ' ');
    {
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        QVERIFY(store->putNote(note, key).ok());
        if (earlierFailures > 0)
            QVERIFY(store->put("failed-messages", key, QByteArray::number(earlierFailures) + " 0")
                        .ok());
        QVERIFY(store->commit().ok());
    }
    run();

    const QStringList log = m_f->log();
    const QString name = QString::fromUtf8(key);
    QVERIFY2(log.contains(Err + u"The Engine Ended While Processing The Message: "_s + name) ==
                 !ofAnotherInbox,
             qPrintable(log.join(u'\n')));
    if (ofAnotherInbox) {
        QCOMPARE(inbound(), QStringList({u"first.TXT"_s, u"second.TXT"_s}));
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        QCOMPARE(store->note(note), std::optional<QByteArray>(key));
        return;
    }
    QCOMPARE(log.contains(Err + u"Message Set Aside After 3 Failures In A Row: "_s + name),
             setAside);
    QCOMPARE(log.contains(Err + u"Message Set Aside After Repeated Failures: "_s + name), setAside);
    QStringList expected{u"second.TXT"_s};
    if (!setAside)
        expected << u"first.TXT"_s;
    expected.sort();
    QCOMPARE(inbound(), expected);
    QCOMPARE(inboxCount(), setAside ? 1 : 0);

    // Gone through, it is forgotten: a later end of an engine starts the
    // count again.
    if (!setAside) {
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        QVERIFY(store->keys("failed-messages").isEmpty());
        QVERIFY(!store->note(note));
    }
}

// A message that failed and then left the inbox another way is forgotten;
// those of other inboxes are not this pass's to forget.
void TestInboxPass::messagesGoneAreForgotten_data()
{
    QTest::addColumn<QByteArray>("space");
    QTest::newRow("messages that failed") << "failed-messages"_ba;
    QTest::newRow("messages written but not deleted") << "written-messages"_ba;
}

void TestInboxPass::messagesGoneAreForgotten()
{
    QFETCH(QByteArray, space);
    deliver({mail("a@example.com")});
    const QByteArray inbox = "maildir://" + QFile::encodeName(m_f->path(u"Sales/mail"_s));
    const QByteArray gone = inbox + " 0000.gone";
    const QByteArray listed = inbox + " 0001.test";
    const QByteArray elsewhere = "imap://user@127.0.0.1:1 5.7";
    {
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        for (const QByteArray& key : {gone, listed, elsewhere})
            QVERIFY(store->put(space, key, "1 0").ok());
        QVERIFY(store->commit().ok());
    }
    run();

    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
    // The listed one went (or was deleted) through, and is forgotten for that.
    QCOMPARE(store->keys(space), QList<QByteArray>{elsewhere});
    QCOMPARE(inboxCount(), 0);
}

QTEST_GUILESS_MAIN(TestInboxPass)
#include "tst_inboxpass.moc"
