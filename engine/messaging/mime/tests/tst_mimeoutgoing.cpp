/*
 * Tests WriteMimeMessage, which writes an OutgoingMessage to a spool file and reports its byte
 * count, by reading the spool back both as raw bytes and through IncomingMessage::Parse. Each test
 * gets a fresh temporary folder from init. The message helper fills that folder with attachment
 * sources, and its spool.eml is the default target; cleanup deletes the folder. The helpers in the
 * anonymous namespace check CRLF line structure, unfold and look up headers, hash files and read
 * the process's peak memory from /proc. Data-driven slots cover round trips, content types chosen
 * from file names and failure cases, where error code, description, reported size and the spool on
 * disk are all checked.
 */
#include "filemode.h"
#include "mimefixture.h"
#include "mimeincoming.h"
#include "mimeoutgoing.h"
#include "withoutfileoverride.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An attachment as a test case describes it: the name to send it under and the bytes that message
// writes into its source file.
struct Attached
{
    // May be empty; the roundTrip rows show the reader then reports the source file's own name
    // instead.
    QString name;
    QByteArray content;
};

// What is wrong with the line structure of a spooled message, or "" when
// every line ends in CRLF and none is longer than SMTP allows.
QString LineProblem(const QByteArray& spool)
{
    // Offset of the first byte of the current line, used to measure its length once its LF is
    // reached.
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < spool.size(); ++i) {
        // A CR counts as bare when it is the last byte or is not followed by LF, so "a\rb" fails
        // at offset 1.
        if (spool[i] == '\r' && (i + 1 == spool.size() || spool[i + 1] != '\n'))
            return u"bare CR at %1"_s.arg(i);
        if (spool[i] == '\n') {
            // An LF at offset 0 has nothing before it, so it is bare too.
            if (i == 0 || spool[i - 1] != '\r')
                return u"bare LF at %1"_s.arg(i);
            // The length excludes CR and LF: for a line starting at 0 whose CR sits at 999, the LF
            // is at 1000 and the length 999 exceeds 998.
            if (i - 1 - lineStart > 998)
                return u"line of %1 bytes at %2"_s.arg(i - 1 - lineStart).arg(lineStart);
            lineStart = i + 1;
        }
    }
    // An empty spool also fails here, since it does not end in CRLF.
    if (!spool.endsWith("\r\n"))
        return u"no line end at the end"_s;
    // An empty string means no problem, so callers compare the result against QString().
    return {};
}

// The header block of a spooled message (or of its first part), unfolded,
// one header a line.
QStringList Headers(const QByteArray& block)
{
    QByteArray unfolded = block;
    // A CRLF followed by a tab or a space continues the previous header, so each becomes one space
    // and a folded header reads as a single line.
    unfolded.replace("\r\n\t", " ").replace("\r\n ", " ");
    // SkipEmptyParts drops the empty entry that a trailing CRLF would leave.
    return QString::fromUtf8(unfolded).split(u"\r\n"_s, Qt::SkipEmptyParts);
}

// Returns the value of the first header whose name matches case-insensitively, without the colon
// and surrounding blanks, or an empty string when none matches. Requiring the colon right after
// the name keeps "To" from matching a longer header name.
QString HeaderValue(const QStringList& headers, const QString& name)
{
    for (const QString& header : headers) {
        if (header.startsWith(name + u':', Qt::CaseInsensitive))
            return header.mid(name.size() + 1).trimmed();
    }
    return {};
}

// Returns the SHA-256 digest of the file's contents, or an empty array when the file cannot be
// opened or read.
QByteArray Sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// Peak resident memory of the process in KiB since the last ResetPeakRss.
qint64 PeakRssKb()
{
    // The VmHWM line of this status text holds the high-water mark of resident memory.
    const QByteArray status = ReadBytes(u"/proc/self/status"_s);
    const qsizetype at = status.indexOf("VmHWM:");
    // Takes the text between the 6-byte "VmHWM:" and the line end, trims it and keeps the first
    // word, the number before the unit: "VmHWM:   12345 kB" gives 12345. When the line is absent,
    // -1 is returned.
    return at < 0 ? -1
                  : status.mid(at + 6, status.indexOf('\n', at) - at - 6)
                        .trimmed()
                        .split(' ')
                        .first()
                        .toLongLong();
}

bool ResetPeakRss()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    // Writing 5 to clear_refs resets the peak resident size; success needs both the open and a
    // one-byte write.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

// Each test slot runs once per data row, between init and cleanup; message and write are helpers
// shared by the slots.
class TestMimeOutgoing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void headersOfAMessageWithAttachments();
    void messageWithoutAttachmentsIsOnePart();
    void lineBreaksInHeaderTexts();
    void contentTypeFromName_data();
    void contentTypeFromName();
    void failures_data();
    void failures();
    void spoolWriteFailure();
    void largeAttachmentIsStreamed();

private:
    OutgoingMessage message(const QList<Attached>& attachments = {});
    QByteArray write(const OutgoingMessage& message);

    // Held through a pointer so cleanup can delete the folder with its contents after each test
    // and init can create a new one.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Spool path for the current test; failures points it into missing or read-only folders, and
    // init sets the default again before the next test.
    QString m_spool;
};

void TestMimeOutgoing::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_spool = m_tmp->filePath(u"spool.eml"_s);
}

void TestMimeOutgoing::cleanup()
{
    // Destroying the QTemporaryDir removes the folder and what it holds.
    m_tmp.reset();
}

// A message from Ann to Bob with the given attachments, their sources
// written into the test folder.
OutgoingMessage TestMimeOutgoing::message(const QList<Attached>& attachments)
{
    OutgoingMessage m;
    m.fromName = u"Ann Example"_s;
    m.fromAddress = u"ann@example.com"_s;
    m.to = QStringList{u"bob@example.org"_s};
    m.subject = u"Subject"_s;
    m.text = u"Text"_s;
    // Sources go into their own subfolder, named by index, e.g. sources/0.src; failures also uses
    // this folder as a source that is a folder.
    QDir().mkpath(m_tmp->filePath(u"sources"_s));
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const QString source = m_tmp->filePath(u"sources/%1.src"_s.arg(i));
        // A failed write only warns; the attachment is still added with its path.
        if (!WriteBytes(source, attachments[i].content))
            qWarning("cannot write %s", qPrintable(source));
        // Pairs the attachment's name, possibly empty, with its source path.
        m.attachments.append({attachments[i].name, source});
    }
    return m;
}

// Writes `message` to the spool and returns the spool's bytes, empty on
// failure (reported).
QByteArray TestMimeOutgoing::write(const OutgoingMessage& message)
{
    // -1 matches no spool's byte count, so a size left unset shows up as a mismatch below.
    qint64 size = -1;
    const Outcome status = WriteMimeMessage(message, m_spool, size);
    if (!status.ok()) {
        qWarning("WriteMimeMessage: %s", qPrintable(status.description));
        return {};
    }
    const QByteArray bytes = ReadBytes(m_spool);
    // A reported size that differs from the bytes on disk counts as failure, so callers that test
    // for an empty result catch it as well.
    if (size != bytes.size())
        qWarning("size %lld reported for %lld bytes", size, qint64(bytes.size()));
    return size == bytes.size() ? bytes : QByteArray();
}

// --- Round trips ---------------------------------------------------------

void TestMimeOutgoing::roundTrip_data()
{
    // Each row gives the inputs and what IncomingMessage should give back; expectedText and
    // expectedNames differ from the inputs where line ends are normalised or names are shortened.
    QTest::addColumn<QString>("fromName");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QStringList>("expectedNames");

    // CRLF line ends in the text come back as LF.
    QTest::newRow("plain ASCII") << u"Ann Example"_s << u"Monthly report"_s
                                 << u"Hello Bob,\r\n\r\nsee you.\r\n"_s
                                 << u"Hello Bob,\n\nsee you.\n"_s << QStringList()
                                 << QByteArrayList() << QStringList();
    QTest::newRow("non-ASCII subject, sender and names")
        << u"Jörg Müller"_s << u"Übersicht groß – März"_s << u"Grüße aus Köln"_s
        << u"Grüße aus Köln\n"_s << QStringList{u"Übersicht.pdf"_s, u"groß.txt"_s}
        << QByteArrayList{"%PDF-1.4"_ba, "gro\xc3\x9f\n"_ba}
        << QStringList{u"Übersicht.pdf"_s, u"groß.txt"_s};
    // A null text comes back null; the binaries include an empty file and one with mixed line
    // ends, and all must come back unaltered.
    QTest::newRow("binary attachments, byte for byte")
        << u"Ann"_s << u"Data"_s << QString() << QString()
        << QStringList{u"one.bin"_s, u"many.bin"_s, u"empty.dat"_s, u"crlf.txt"_s}
        << QByteArrayList{AllByteValues(), AllByteValues(300), QByteArray(), "a\r\nb\nc\r"_ba}
        << QStringList{u"one.bin"_s, u"many.bin"_s, u"empty.dat"_s, u"crlf.txt"_s};
    // Lines holding only a dot come back unchanged, and the text without a final line end gains a
    // trailing LF.
    QTest::newRow("a line holding a single dot")
        << u"Ann"_s << u"Dot"_s << u"one\n.\ntwo\n."_s << u"one\n.\ntwo\n.\n"_s << QStringList()
        << QByteArrayList() << QStringList();
    // Every CR, LF or CRLF becomes LF: "d\r\re" yields two line ends, so an empty line lies
    // between d and e.
    QTest::newRow("lone LF and lone CR line ends")
        << u"Ann"_s << u"Ends"_s << u"a\nb\rc\r\nd\r\re"_s << u"a\nb\nc\nd\n\ne\n"_s
        << QStringList() << QByteArrayList() << QStringList();
    QTest::newRow("blanks at line ends and a From line")
        << u"Ann"_s << u"Blanks"_s << u"From here  \nto there\t\n"_s
        << u"From here  \nto there\t\n"_s << QStringList() << QByteArrayList() << QStringList();
    // 3000 characters on one line exceed the 998 bytes LineProblem allows, yet they must come back
    // as one line plus LF.
    QTest::newRow("long lines") << u"Ann"_s << u"Long"_s << QString(3000, u'x')
                                << QString(3000, u'x') + u'\n' << QStringList() << QByteArrayList()
                                << QStringList();
    // In UTF-8 both shortened names below are 200 bytes: 98 two-byte 'ä' plus ".pdf" here, and 196
    // 'n' plus ".pdf" in the next row; the extension is kept.
    QTest::newRow("long non-ASCII subject and name")
        << u"Ännchen"_s + u" Ännchen"_s.repeated(19)
        << u"Größenübersicht für März"_s + u", Größenübersicht für März"_s.repeated(11) << u"x"_s
        << u"x\n"_s << QStringList{u"ä"_s.repeated(120) + u".pdf"_s} << QByteArrayList{"pdf"_ba}
        << QStringList{u"ä"_s.repeated(98) + u".pdf"_s};
    QTest::newRow("long ASCII name")
        << u"Ann"_s << u"Long name"_s << u"x"_s << u"x\n"_s
        << QStringList{QString(1200, u'n') + u".pdf"_s} << QByteArrayList{"pdf"_ba}
        << QStringList{QString(196, u'n') + u".pdf"_s};
    // With an empty name the reader reports the source file's name, 0.src as written by message.
    QTest::newRow("unnamed attachment goes by its source's name")
        << u"Ann"_s << u"Unnamed"_s << u"x"_s << u"x\n"_s << QStringList{QString()}
        << QByteArrayList{"data"_ba} << QStringList{u"0.src"_s};
    // The comma and quotes must come back as part of the display name.
    QTest::newRow("display name with a comma and quotes")
        << u"Müller, Jörg \"JM\""_s << u"Name"_s << u"x\n"_s << u"x\n"_s << QStringList()
        << QByteArrayList() << QStringList();
    // A null display name must read back as a null name with the address intact.
    QTest::newRow("no display name") << QString() << u"Anonymous"_s << u"x"_s << u"x\n"_s
                                     << QStringList() << QByteArrayList() << QStringList();
}

// Builds the row's message, checks the raw spool's line structure, then parses it back and
// compares sender, subject, text and each attachment's kind, name and extracted bytes.
void TestMimeOutgoing::roundTrip()
{
    QFETCH(QString, fromName);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, contents);
    QFETCH(QStringList, expectedNames);

    QList<Attached> attached;
    // names and contents are parallel lists of equal length in every row.
    for (qsizetype i = 0; i < names.size(); ++i)
        attached.append({names[i], contents[i]});
    OutgoingMessage m = message(attached);
    // Replaces the defaults set by message with the row's values.
    m.fromName = fromName;
    m.subject = subject;
    m.text = text;
    const QByteArray spool = write(m);
    QVERIFY(!spool.isEmpty());
    QCOMPARE(LineProblem(spool), QString());

    Outcome status;
    const auto parsed = IncomingMessage::Parse(m_spool, status);
    QVERIFY2(parsed, qPrintable(status.description));
    QVERIFY(parsed->sender());
    QCOMPARE(parsed->sender()->name, fromName);
    QCOMPARE(parsed->sender()->address, m.fromAddress);
    QCOMPARE(parsed->subject(), subject);
    QCOMPARE(parsed->text(), expectedText);
    QCOMPARE(parsed->attachmentCount(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(parsed->attachmentKind(i), AttachmentKind::FileContents);
        QCOMPARE(parsed->attachmentLongFileName(i), expectedNames[i]);
        const QString target = m_tmp->filePath(u"received-%1"_s.arg(i));
        // Each attachment is extracted to its own file so its bytes can be compared exactly.
        QVERIFY(parsed->writeAttachment(i, target).ok());
        QCOMPARE(ReadBytes(target), contents[i]);
    }
}

void TestMimeOutgoing::headersOfAMessageWithAttachments()
{
    OutgoingMessage m = message({{u"groß.txt"_s, "text\n"_ba}, {u"report.pdf"_s, "%PDF"_ba}});
    m.fromName = u"Jörg Müller"_s;
    m.fromAddress = u"joerg@mail.example.com"_s;
    m.to = QStringList{u"bob@example.org"_s, u"carol@example.net"_s};
    m.subject = u"groß"_s;
    const QByteArray spool = write(m);
    QVERIFY(!spool.isEmpty());

    // The message's own header block ends at the first empty line, CRLF CRLF.
    const QStringList headers = Headers(spool.left(spool.indexOf("\r\n\r\n")));
    QCOMPARE(HeaderValue(headers, u"MIME-Version"_s), u"1.0"_s);
    QVERIFY(QDateTime::fromString(HeaderValue(headers, u"Date"_s), Qt::RFC2822Date).isValid());
    // Message-ID must be one angle-bracketed id with no blanks or extra @, whose domain is the
    // sender's, mail.example.com.
    QVERIFY(QRegularExpression(u"^<[^<>@\\s]+@mail\\.example\\.com>$"_s)
                .match(HeaderValue(headers, u"Message-ID"_s))
                .hasMatch());
    // Both recipients are joined with a comma and a space in one To header.
    QCOMPARE(HeaderValue(headers, u"To"_s), u"bob@example.org, carol@example.net"_s);
    QVERIFY(HeaderValue(headers, u"From"_s).endsWith(u" <joerg@mail.example.com>"_s));
    QVERIFY(HeaderValue(headers, u"Content-Type"_s).startsWith(u"multipart/mixed;"_s));
    // UTF-8 where GMime on its own would pick ISO-8859-1.
    QVERIFY(HeaderValue(headers, u"From"_s).startsWith(u"=?UTF-8?"_s, Qt::CaseInsensitive));
    QVERIFY(HeaderValue(headers, u"Subject"_s).startsWith(u"=?UTF-8?"_s, Qt::CaseInsensitive));
    // No header or part anywhere in the spool may name that charset.
    QVERIFY(!spool.toLower().contains("iso-8859"));

    // Splitting on CRLF followed by -- cuts at each boundary line; piece 1 is the text part and
    // pieces 2 and 3 the attachments.
    const QStringList parts = QString::fromUtf8(spool).split(u"\r\n--"_s);
    QCOMPARE(parts.size(), 5); // headers and preamble, three parts, the closing delimiter
    // section(..., 0, 0) keeps a part's headers, up to its first empty line.
    const QStringList text = Headers(parts[1].section(u"\r\n\r\n"_s, 0, 0).toUtf8());
    QCOMPARE(HeaderValue(text, u"Content-Type"_s), u"text/plain; charset=utf-8"_s);
    QCOMPARE(HeaderValue(text, u"Content-Transfer-Encoding"_s), u"quoted-printable"_s);

    const QStringList txt = Headers(parts[2].section(u"\r\n\r\n"_s, 0, 0).toUtf8());
    // The non-ASCII name appears encoded twice: as an encoded word in the Content-Type name and as
    // a percent-encoded UTF-8 filename* parameter.
    QCOMPARE(HeaderValue(txt, u"Content-Type"_s),
             u"text/plain; name=\"=?UTF-8?b?Z3Jvw58udHh0?=\""_s);
    QCOMPARE(HeaderValue(txt, u"Content-Disposition"_s),
             u"attachment; filename*=UTF-8''gro%C3%9F.txt"_s);
    // Attachments use base64 even when their type is text.
    QCOMPARE(HeaderValue(txt, u"Content-Transfer-Encoding"_s), u"base64"_s);

    const QStringList pdf = Headers(parts[3].section(u"\r\n\r\n"_s, 0, 0).toUtf8());
    // An ASCII name stays unquoted and unencoded in both headers.
    QCOMPARE(HeaderValue(pdf, u"Content-Type"_s), u"application/pdf; name=report.pdf"_s);
    QCOMPARE(HeaderValue(pdf, u"Content-Disposition"_s), u"attachment; filename=report.pdf"_s);
    QCOMPARE(HeaderValue(pdf, u"Content-Transfer-Encoding"_s), u"base64"_s);
}

void TestMimeOutgoing::messageWithoutAttachmentsIsOnePart()
{
    const QByteArray spool = write(message());
    QVERIFY(!spool.isEmpty());
    const QStringList headers = Headers(spool.left(spool.indexOf("\r\n\r\n")));
    // The content headers sit in the message's own header block.
    QCOMPARE(HeaderValue(headers, u"Content-Type"_s), u"text/plain; charset=utf-8"_s);
    QCOMPARE(HeaderValue(headers, u"Content-Transfer-Encoding"_s), u"quoted-printable"_s);
    QVERIFY(!spool.contains("multipart"));
    QCOMPARE(FileMode(m_spool), 0600); // mail is private
}

// Texts from an information file cannot add headers of their own, to the
// message or to a part.
void TestMimeOutgoing::lineBreaksInHeaderTexts()
{
    // The name also carries a quote, which must come back as part of the name.
    OutgoingMessage m = message({{u"a\r\nX-Injected: 1\".pdf"_s, "pdf"_ba}});
    m.subject = u" Hi\r\nX-Injected: 1 "_s;
    m.fromName = u"Ann\nX-Injected: 1"_s;
    const QByteArray spool = write(m);
    QVERIFY(!spool.isEmpty());
    // An LF followed by the header name would start a new header line, so it must not occur
    // anywhere.
    QVERIFY(!spool.contains("\nX-Injected:"));

    Outcome status;
    const auto parsed = IncomingMessage::Parse(m_spool, status);
    QVERIFY(parsed);
    // Each CR and each LF becomes one space and the subject's outer blanks are trimmed: "
    // Hi\r\nX-Injected: 1 " gives "Hi  X-Injected: 1" with two spaces.
    QCOMPARE(parsed->subject(), u"Hi  X-Injected: 1"_s);
    QCOMPARE(parsed->sender()->name, u"Ann X-Injected: 1"_s);
    QCOMPARE(parsed->attachmentLongFileName(0), u"a  X-Injected: 1\".pdf"_s);
}

// Rows pair a file name with the expected media type; the content is the single byte x, except in
// the last row, whose content starts like a PDF although the extension is unknown.
void TestMimeOutgoing::contentTypeFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");

    QTest::newRow("pdf") << u"report.pdf"_s << "x"_ba << u"application/pdf"_s;
    QTest::newRow("upper-case extension") << u"PHOTO.JPG"_s << "x"_ba << u"image/jpeg"_s;
    QTest::newRow("text") << u"notes.txt"_s << "x"_ba << u"text/plain"_s;
    QTest::newRow("zip") << u"archive.zip"_s << "x"_ba << u"application/zip"_s;
    QTest::newRow("no extension") << u"scan0001"_s << "x"_ba << u"application/octet-stream"_s;
    QTest::newRow("unknown extension") << u"data.zzq"_s << "x"_ba << u"application/octet-stream"_s;
    QTest::newRow("the content is not looked at")
        << u"data.zzq"_s << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"_ba << u"application/octet-stream"_s;
}

void TestMimeOutgoing::contentTypeFromName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);

    const QByteArray spool = write(message({{name, content}}));
    QVERIFY(!spool.isEmpty());
    // With one attachment there are four pieces: headers, text part, attachment and closing
    // delimiter, so piece 2 is the attachment.
    const QStringList parts = QString::fromUtf8(spool).split(u"\r\n--"_s);
    QCOMPARE(parts.size(), 4);
    const QStringList headers = Headers(parts[2].section(u"\r\n\r\n"_s, 0, 0).toUtf8());
    // Only the type before the first ';' is compared, since parameters such as the name follow it.
    QCOMPARE(HeaderValue(headers, u"Content-Type"_s).section(u';', 0, 0), type);
}

// Each row names a situation that failures sets up and the error code WriteMimeMessage must return
// for it.
void TestMimeOutgoing::failures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("error");

    QTest::newRow("attachment source missing") << u"missing source"_s << int(ErrorCode::NotFound);
    QTest::newRow("attachment source is a folder")
        << u"folder source"_s << int(ErrorCode::NotFound);
    QTest::newRow("attachment source is a named pipe")
        << u"pipe source"_s << int(ErrorCode::NotFound);
    QTest::newRow("attachment source unreadable")
        << u"unreadable source"_s << int(ErrorCode::NotFound);
    QTest::newRow("spool folder missing")
        << u"spool folder missing"_s << int(ErrorCode::CallFailed);
    QTest::newRow("spool folder read-only")
        << u"spool folder read-only"_s << int(ErrorCode::CallFailed);
    // Each to: row adds its text as an extra recipient; a recipient must be a single bare address.
    QTest::newRow("recipient with a line break")
        << u"to:bob@example.org\r\nBcc: eve@example.net"_s << int(ErrorCode::RecipientInvalid);
    QTest::newRow("two recipients in one")
        << u"to:bob@example.org, carol@example.net"_s << int(ErrorCode::RecipientInvalid);
    QTest::newRow("recipient with a display name")
        << u"to:Bob <bob@example.org>"_s << int(ErrorCode::RecipientInvalid);
    QTest::newRow("recipient without a domain") << u"to:bob"_s << int(ErrorCode::RecipientInvalid);
    QTest::newRow("empty recipient") << u"to:"_s << int(ErrorCode::RecipientInvalid);
    // A bad sender address gives a different error code than a bad recipient.
    QTest::newRow("sender with a line break")
        << u"from:ann@example.com\nBcc: eve@example.net"_s << int(ErrorCode::MessageRefused);
}

void TestMimeOutgoing::failures()
{
    QFETCH(QString, situation);
    QFETCH(int, error);

    OutgoingMessage m = message({{u"a.pdf"_s, "pdf"_ba}});
    QString mustMention;
    // The WithoutFileOverride exists only from the needUser call until just after
    // WriteMimeMessage; its isActive result decides whether the permission cases can run.
    std::unique_ptr<WithoutFileOverride> asUser;
    auto needUser = [&asUser] {
        asUser = std::make_unique<WithoutFileOverride>();
        return asUser->isActive();
    };
    if (situation == u"missing source") {
        // mustMention is the text the error description has to contain, here the path that failed.
        m.attachments[0].sourcePath = mustMention = m_tmp->filePath(u"no-such-file"_s);
    } else if (situation == u"folder source") {
        m.attachments[0].sourcePath = mustMention = m_tmp->filePath(u"sources"_s);
    } else if (situation == u"pipe source") {
        m.attachments[0].sourcePath = mustMention = m_tmp->filePath(u"pipe"_s);
        // A named pipe exists at the path, yet it is not a regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(mustMention).constData(), 0600), 0);
    } else if (situation == u"unreadable source") {
        mustMention = m.attachments[0].sourcePath;
        // Clears every permission bit of the source file.
        QVERIFY(QFile::setPermissions(mustMention, QFileDevice::Permissions()));
        if (!needUser())
            QSKIP("file permissions cannot be made to hold for this user");
    } else if (situation == u"spool folder missing") {
        m_spool = mustMention = m_tmp->filePath(u"no-such-folder/spool.eml"_s);
    } else if (situation == u"spool folder read-only") {
        const QString folder = m_tmp->filePath(u"read-only"_s);
        QVERIFY(QDir().mkpath(folder));
        // The owner may list and enter the folder but may not create the spool in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        m_spool = mustMention = folder + u"/spool.eml"_s;
        if (!needUser())
            QSKIP("file permissions cannot be made to hold for this user");
    } else if (situation.startsWith(u"to:")) {
        // mid(3) drops the "to:" prefix, and mid(5) below drops "from:".
        m.to.append(mustMention = situation.mid(3));
    } else if (situation.startsWith(u"from:")) {
        m.fromAddress = mustMention = situation.mid(5);
    }

    qint64 size = -1;
    const Outcome status = WriteMimeMessage(m, m_spool, size);
    // Ended before the checks so that they run without it.
    asUser.reset();
    QCOMPARE(int(status.error), error);
    QVERIFY2(status.description.contains(mustMention), qPrintable(status.description));
    // Whatever the cause, a failed write must report size 0 and leave no spool file behind.
    QCOMPARE(size, 0);
    QVERIFY(!QFileInfo::exists(m_spool));
}

// A spool that fills the disk half-way is left empty, never holding a
// message cut short that could still be sent.
void TestMimeOutgoing::spoolWriteFailure()
{
    // The attachment must make the spool larger than the 16 KiB limit below, so that the write
    // fails part-way.
    const OutgoingMessage m = message({{u"big.bin"_s, AllByteValues(400)}});
    qint64 size = -1;
    Outcome status;
    {
        // The limit is scoped to this block, so the retry at the end runs without it.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isActive());
        status = WriteMimeMessage(m, m_spool, size);
    }
    QCOMPARE(status.error, ErrorCode::CallFailed);
    QVERIFY2(status.description.contains(m_spool) &&
                 status.description.contains(u"File too large"_s),
             qPrintable(status.description));
    QCOMPARE(size, 0);
    // QFileInfo reports size 0 both for an emptied spool and for a missing one.
    QCOMPARE(QFileInfo(m_spool).size(), 0);

    // The same message succeeds without the limit, so the failure came from the limit alone.
    QVERIFY(!write(m).isEmpty());
}

// Neither building nor reading a message holds an attachment in memory.
void TestMimeOutgoing::largeAttachmentIsStreamed()
{
    // 50 MiB, large enough that holding the attachment in memory would show clearly in the peak.
    constexpr qint64 attachmentBytes = 50 * 1024 * 1024;
    const QString source = m_tmp->filePath(u"large.bin"_s);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block = AllByteValues(4096); // 1 MiB
        // Fifty 1 MiB blocks; each write must be complete.
        for (qint64 written = 0; written < attachmentBytes; written += block.size())
            QCOMPARE(file.write(block), block.size());
    }
    OutgoingMessage m = message();
    m.attachments.append({u"large.bin"_s, source});

    // Skipped where the peak cannot be reset, since it would then include memory used by earlier
    // tests.
    if (!ResetPeakRss())
        QSKIP("the peak memory use of this process cannot be reset");
    const qint64 before = PeakRssKb();
    qint64 size = 0;
    const Outcome written = WriteMimeMessage(m, m_spool, size);
    QVERIFY2(written.ok(), qPrintable(written.description));
    // Base64 makes data 4/3 as large before line breaks are added, so the spool must exceed
    // 69,905,066 bytes.
    QVERIFY(size > attachmentBytes * 4 / 3);
    // Peak growth while building, in KiB.
    const qint64 buildKb = PeakRssKb() - before;

    QVERIFY(ResetPeakRss());
    const qint64 beforeRead = PeakRssKb();
    Outcome status;
    const auto parsed = IncomingMessage::Parse(m_spool, status);
    QVERIFY(parsed);
    const QString target = m_tmp->filePath(u"received.bin"_s);
    QVERIFY(parsed->writeAttachment(0, target).ok());
    const qint64 readKb = PeakRssKb() - beforeRead;

    qInfo("peak memory growth: building %lld KiB, parsing and extracting %lld KiB", buildKb,
          readKb);
    // Growth must stay under a fifth of the attachment: 51,200 KiB / 5 = 10,240 KiB.
    QVERIFY(buildKb < attachmentBytes / 1024 / 5);
    QVERIFY(readKb < attachmentBytes / 1024 / 5);
    QCOMPARE(QFileInfo(target).size(), attachmentBytes);
    // Size and digest together confirm that the extracted file matches the source byte for byte.
    QCOMPARE(Sha256(target), Sha256(source));
}

// Runs the test object with a QCoreApplication rather than a GUI application.
QTEST_GUILESS_MAIN(TestMimeOutgoing)
#include "tst_mimeoutgoing.moc"
