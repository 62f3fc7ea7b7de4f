/*
 * Tests for IncomingMessage. Each case writes raw message bytes to a numbered file in a temporary
 * folder, parses that file, and compares the sender, subject, chosen text, attachment list and
 * written attachment files with expected values. Most cases are data-driven: a _data slot adds
 * rows and its partner of the same name fetches and checks each one. Helpers build messages: Mail
 * adds fixed From and Subject headers and converts to CRLF, and others give deep nesting or seeded
 * random bytes. m_status holds only the outcome of the latest parse, so it must be read before the
 * next one. Damaged input must either be refused with CallFailed or give a message whose every
 * reader call behaves.
 */
#include "mimefixture.h"
#include "mimeincoming.h"
#include "withoutfileoverride.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A message with the usual headers and `rest` from its MIME headers on.
QByteArray Mail(const QByteArray& rest)
{
    return Crlf("From: Ann <ann@example.com>\n"
                "Subject: test\n"
                "MIME-Version: 1.0\n" +
                rest);
}

// Each attachment as "F:name" (file contents) or "O:name" (other), in order.
QString AttachmentSummary(const IncomingMessage& message)
{
    // Gives one item per attachment even when the name is empty. A nameless file reads "F:", two
    // nameless others read "O:;O:", and no attachments give an empty string.
    QStringList items;
    for (qsizetype i = 0; i < message.attachmentCount(); ++i) {
        // Any kind other than FileContents, such as an embedded message or a report part, is
        // summed up as "O:".
        const bool file = message.attachmentKind(i) == AttachmentKind::FileContents;
        items.append((file ? u"F:"_s : u"O:"_s) + message.attachmentLongFileName(i));
    }
    return items.join(u';');
}

// Calls everything a reader of the message may call; on damaged input none
// of it may crash or report success for a file it did not write.
void ExerciseAll(const IncomingMessage& message, const QString& folder)
{
    (void)message.sender();
    (void)message.subject();
    (void)message.text();
    for (qsizetype i = 0; i < message.attachmentCount(); ++i) {
        (void)message.attachmentKind(i);
        (void)message.attachmentLongFileName(i);
        const QString target = folder + u"/out-%1"_s.arg(i);
        // Each attachment goes to its own out-N name in the folder. Success must leave the file
        // and failure must leave nothing at that name.
        const Outcome status = message.writeAttachment(i, target);
        QCOMPARE(QFileInfo::exists(target), status.ok());
        // Removed so that a later call with the same folder and index finds the name free, since
        // writeAttachment refuses a name that exists.
        QFile::remove(target);
    }
}

// Builds depth+1 multipart levels, each the only part of the one before it, with one PDF
// attachment at the bottom. For depth 2, b0 opens a part declaring b1, that part opens one
// declaring b2, and the part under b2 is deep.pdf; then b2, b1 and b0 are closed in turn.
QByteArray NestedMultiparts(int depth)
{
    QByteArray raw = "Content-Type: multipart/mixed; boundary=\"b0\"\n\n";
    for (int i = 0; i < depth; ++i)
        raw += "--b" + QByteArray::number(i) + "\nContent-Type: multipart/mixed; boundary=\"b" +
               QByteArray::number(i + 1) + "\"\n\n";
    raw += "--b" + QByteArray::number(depth) +
           "\nContent-Type: application/pdf\nContent-Disposition: attachment; "
           "filename=deep.pdf\n\nx\n--b" +
           QByteArray::number(depth) + "--\n";
    // Closing markers run from the innermost level outward, so every boundary is closed inside its
    // parent.
    for (int i = depth - 1; i >= 0; --i)
        raw += "--b" + QByteArray::number(i) + "--\n";
    return raw;
}

// The same seed gives the same bytes on every run, so a failing row can be repeated; bounded(256)
// yields every byte value from 0 to 255.
QByteArray RandomBytes(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

// A message with a bit of everything, for cutting short.
QByteArray EverythingMessage()
{
    // In order it holds a plain and html alternative, a base64 file whose encoded name spans two
    // words, and an embedded message/rfc822. Parsed whole, it gives the text "Grüße" and the
    // attachments "F:Übersicht.pdf;O:inner.eml". everyTruncation checks that result, and
    // indexOutOfRange takes its count of two.
    return Mail("Content-Type: multipart/mixed; boundary=\"outer\"\n"
                "\n"
                "--outer\n"
                "Content-Type: multipart/alternative; boundary=\"alt\"\n"
                "\n"
                "--alt\n"
                "Content-Type: text/plain; charset=utf-8\n"
                "Content-Transfer-Encoding: quoted-printable\n"
                "\n"
                "Gr=C3=BC=C3=9Fe\n"
                "--alt\n"
                "Content-Type: text/html; charset=utf-8\n"
                "\n"
                "<p>Gr&uuml;&szlig;e</p>\n"
                "--alt--\n"
                "--outer\n"
                "Content-Type: application/octet-stream\n"
                "Content-Disposition: attachment; filename=\"=?UTF-8?B?w5xiZXJzaWNodA==?= "
                "=?UTF-8?B?LnBkZg==?=\"\n"
                "Content-Transfer-Encoding: base64\n"
                "\n" +
                AllByteValues(2).toBase64() +
                "\n"
                "--outer\n"
                "Content-Type: message/rfc822\n"
                "\n"
                "Subject: inner\n"
                "Content-Type: text/plain\n"
                "\n"
                "inner text\n"
                "--outer--\n");
}

} // namespace

class TestMimeIncoming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before each test and cleanup after it, so every test gets a folder of its
    // own.
    void init();
    void cleanup();

    // Each _data slot adds named rows, and QtTest runs the slot of the same name without the
    // suffix once for each row.
    void paddedAdjacentBase64Words_data();
    void paddedAdjacentBase64Words();
    void sender_data();
    void sender();
    void deepAddressGroups_data();
    void deepAddressGroups();
    void textChoice_data();
    void textChoice();
    void htmlText_data();
    void htmlText();
    void attachments_data();
    void attachments();
    void partsUnclear_data();
    void partsUnclear();
    void hostileFileNames_data();
    void hostileFileNames();

    void parseFailures_data();
    void parseFailures();
    void malformedInputs_data();
    void malformedInputs();
    void everyTruncation();

    void writeAttachmentDecodes_data();
    void writeAttachmentDecodes();
    void embeddedMessageIsWrittenWhole_data();
    void embeddedMessageIsWrittenWhole();
    void writeAttachmentNeverReplaces();
    void writeAttachmentRefusals_data();
    void writeAttachmentRefusals();
    void writeFailureLeavesNothing();
    void indexOutOfRange();

private:
    // Writes raw to a new file (message-1.eml, message-2.eml and so on) and parses it, leaving the
    // outcome in m_status. When the write fails it returns null and m_status keeps the previous
    // outcome.
    std::unique_ptr<IncomingMessage> parse(const QByteArray& raw);
    // Creates the named subfolder of the temporary folder if needed and returns its path; a
    // failure to create it is not reported here.
    QString folder(const QString& name) const;

    // Created by init and reset by cleanup, which removes the folder together with every file the
    // test left in it.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Outcome of the latest parse call only.
    Outcome m_status;
    // Counts parse calls so each message gets a file name not used before; everyTruncation also
    // uses it to find and delete the file it just parsed.
    int m_files = 0;
};

void TestMimeIncoming::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    // A temporary folder that could not be made fails the test before any case runs.
    QVERIFY(m_tmp->isValid());
}

void TestMimeIncoming::cleanup()
{
    m_tmp.reset();
}

std::unique_ptr<IncomingMessage> TestMimeIncoming::parse(const QByteArray& raw)
{
    const QString path = m_tmp->filePath(u"message-%1.eml"_s.arg(++m_files));
    // Null here means the file could not be written, not that parsing failed.
    if (!WriteBytes(path, raw))
        return nullptr;
    return IncomingMessage::Parse(path, m_status);
}

QString TestMimeIncoming::folder(const QString& name) const
{
    const QString path = m_tmp->filePath(name);
    // mkpath also succeeds when the folder already exists, so asking twice for "out" gives the
    // same folder.
    QDir().mkpath(path);
    return path;
}

// --- Headers -------------------------------------------------------------

void TestMimeIncoming::paddedAdjacentBase64Words_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("expected");

    // Each value is split into two adjacent encoded-words, the first one padded with "=".
    // Whitespace between adjacent encoded-words is not part of the result, so any blank in the
    // expected text must come from inside the words.
    QTest::newRow("Hello world") << "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?="_ba
                                 << u"Hello world"_s;
    QTest::newRow("Jörg Müller") << "=?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?="_ba
                                 << u"Jörg Müller"_s;
    QTest::newRow("Übersicht.pdf")
        << "=?UTF-8?B?w5xiZXJzaWNodA==?= =?UTF-8?B?LnBkZg==?="_ba << u"Übersicht.pdf"_s;
    // A fold puts a line break and a blank between the words, which must disappear just as a plain
    // blank does.
    QTest::newRow("folded between the words")
        << "=?UTF-8?B?SsO2cmc=?=\n =?UTF-8?B?IE3DvGxsZXI=?="_ba << u"Jörg Müller"_s;
    // The bytes of the two words have to be joined before they are turned into text; converting
    // each word alone would break the character that is cut between them.
    QTest::newRow("one character split over two words")
        << "=?UTF-8?B?SsM=?= =?UTF-8?B?tnJn?="_ba << u"Jörg"_s;
    // A lower-case encoding letter, and a Q word following a B word, must still join into one
    // text.
    QTest::newRow("lower-case b, then a Q word")
        << "=?utf-8?b?SGVsbG8=?= =?utf-8?q?_world?="_ba << u"Hello world"_s;
    // Each word's declared charset is applied, so UTF-8 alone would not give this result.
    QTest::newRow("Latin-1 words")
        << "=?ISO-8859-1?B?SvZyZw==?= =?ISO-8859-1?B?IE38bGxlcg==?="_ba << u"Jörg Müller"_s;
}

// Each of the three places a name is read from goes through its own GMime
// decoder: subject, display name, file name parameters of both headers.
void TestMimeIncoming::paddedAdjacentBase64Words()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QString, expected);

    // The first part is plain text and becomes the text, so two attachments remain. One is named
    // only by the disposition filename and the other only by the Content-Type name, so both
    // parameter paths go through the decoder.
    const auto message = parse(Crlf("From: " + encoded +
                                    " <sender@example.com>\n"
                                    "Subject: " +
                                    encoded +
                                    "\n"
                                    "MIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=\"b\"\n"
                                    "\n"
                                    "--b\n"
                                    "Content-Type: text/plain\n"
                                    "\n"
                                    "body\n"
                                    "--b\n"
                                    "Content-Type: application/octet-stream\n"
                                    "Content-Disposition: attachment; filename=\"" +
                                    encoded +
                                    "\"\n"
                                    "\n"
                                    "one\n"
                                    "--b\n"
                                    "Content-Type: application/octet-stream; name=\"" +
                                    encoded +
                                    "\"\n"
                                    "\n"
                                    "two\n"
                                    "--b--\n"));
    QVERIFY(message);
    QCOMPARE(message->subject(), expected);
    // sender() may have no value, so it is checked before its fields are read.
    QVERIFY(message->sender());
    QCOMPARE(message->sender()->name, expected);
    QCOMPARE(message->sender()->address, u"sender@example.com"_s);
    QCOMPARE(message->attachmentCount(), 2);
    QCOMPARE(message->attachmentLongFileName(0), expected);
    QCOMPARE(message->attachmentLongFileName(1), expected);
}

void TestMimeIncoming::sender_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    // When present is false, sender() must have no value and the name and address columns go
    // unchecked.
    QTest::newRow("no From") << "Subject: x\n"_ba << false << QString() << QString();
    QTest::newRow("empty From") << "From:\n"_ba << false << QString() << QString();
    // A group with no members yields no address, so there is no sender.
    QTest::newRow("group without members")
        << "From: undisclosed-recipients:;\n"_ba << false << QString() << QString();
    // A bare address gives an empty name.
    QTest::newRow("bare address") << "From: ann@example.com\n"_ba << true << QString()
                                  << u"ann@example.com"_s;
    QTest::newRow("quoted name with a comma") << "From: \"Smith, Ann\" <ann@example.com>\n"_ba
                                              << true << u"Smith, Ann"_s << u"ann@example.com"_s;
    // Only the first of several addresses is the sender.
    QTest::newRow("first of several") << "From: Ann <ann@example.com>, Bob <bob@example.com>\n"_ba
                                      << true << u"Ann"_s << u"ann@example.com"_s;
    // The first member of a group is taken, not the group's name.
    QTest::newRow("first member of a group")
        << "From: Team: Bob <bob@example.com>, ann@example.com;\n"_ba << true << u"Bob"_s
        << u"bob@example.com"_s;
    // A raw 0xF6 byte with no charset declared is read as Latin-1.
    QTest::newRow("undeclared Latin-1 name")
        << "From: J\xf6rg <j@example.com>\n"_ba << true << u"Jörg"_s << u"j@example.com"_s;
}

void TestMimeIncoming::sender()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, present);
    QFETCH(QString, name);
    QFETCH(QString, address);

    // Crlf is used here instead of Mail, so the row's headers are the only ones; a row without
    // From has no sender at all.
    const auto message = parse(Crlf(headers + "Content-Type: text/plain\n\nbody\n"));
    QVERIFY(message);
    const auto sender = message->sender();
    QCOMPARE(sender.has_value(), present);
    if (present) {
        QCOMPARE(sender->name, name);
        QCOMPARE(sender->address, address);
    }
}

// Groups nested tens of thousands deep took the parser's stack; defused,
// the message reads, its size the same.
void TestMimeIncoming::deepAddressGroups_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("address"); // of the sender; "*": whatever is left of it

    // Each "g:" opens a group and each ";" closes one, so 100,000 of each nest the address 100,000
    // groups deep, in about 300 KB of header.
    const QByteArray deep =
        QByteArray("g:").repeated(100000) + "x@example.com" + QByteArray(100000, ';') + "\n";
    const QByteArray rest = "Subject: x\nContent-Type: text/plain\n\nbody\n";
    // Every address field is tried, lower-case bcc among them. For each field other than From, a
    // plain From line goes first and stays the expected sender.
    for (const char* field : {"From", "To", "Cc", "Reply-To", "Resent-To", "bcc"}) {
        const QByteArray from =
            qstrcmp(field, "From") == 0 ? QByteArray() : "From: ann@example.com\n"_ba;
        // In the From row the From field itself is the deep one, so "*" leaves its sender
        // unchecked.
        QTest::addRow("%s, 100,000 groups deep", field)
            << Crlf(from + field + ": " + deep + rest) << true
            << (from.isEmpty() ? u"*"_s : u"ann@example.com"_s);
    }
    // The groups open across 1000 folded lines and only one ";" follows, yet the file is expected
    // to change, so folding must not hide the header.
    QTest::newRow("folded over lines")
        << Crlf("From: ann@example.com\nTo: " + QByteArray("g:\n ").repeated(1000) + "x;\n" + rest)
        << true << u"ann@example.com"_s;
    // The parser does not read a carried message: it is kept as it came.
    QTest::newRow("in the header of a carried message, untouched")
        << Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
                "Content-Type: message/rfc822\n\nFrom: " +
                deep + "Subject: inner\n\ninner\n--m--\n")
        << false << u"ann@example.com"_s;
    // An ordinary group is left byte for byte as it is; only deep nesting is rewritten.
    QTest::newRow("a group as mail has them, untouched")
        << Crlf("From: Team: Bob <bob@example.com>, \"a:b:c\" <c@example.com>;\n" + rest) << false
        << u"bob@example.com"_s;
    QTest::newRow("colons in the text, untouched")
        << Mail("Content-Type: text/plain\n\n" + QByteArray("a:").repeated(100) + "\n") << false
        << u"ann@example.com"_s;
    // Only headers are read: a body or attachment that looks like an address
    // field followed by folded lines keeps every byte.
    const QByteArray folded = QByteArray("\n  key: a:b:c").repeated(20) + "\n";
    QTest::newRow("a text body with a to-line and indented colons, untouched")
        << Mail("Content-Type: text/plain\n\nsent-to:" + folded) << false << u"ann@example.com"_s;
    QTest::newRow("an attachment with a mailto link and indented colons, untouched")
        << Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
                "Content-Type: text/html\n\n<a href=\"mailto:x@example.com\">x</a>" +
                folded + "--m\nContent-Type: text/yaml; name=a.yaml\n\nreply_to:" + folded +
                "--m--\n")
        << false << u"ann@example.com"_s;
}

void TestMimeIncoming::deepAddressGroups()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, changed);
    QFETCH(QString, address);

    // Every row uses the same file name, so Parse changes the file in place and it is read back
    // from the same path.
    const QString path = m_tmp->filePath(u"deep.eml"_s);
    QVERIFY(WriteBytes(path, raw));
    // Parse is called directly instead of through parse(), so the path is known for reading the
    // file back.
    const auto message = IncomingMessage::Parse(path, m_status);
    QVERIFY2(message, qPrintable(m_status.description));
    if (address != u"*")
        QCOMPARE(message->sender().has_value() ? message->sender()->address : QString(), address);
    const QByteArray after = ReadBytes(path);
    // Whatever Parse rewrites, the file keeps its size: bytes are replaced, never added or
    // dropped.
    QCOMPARE(after.size(), raw.size());
    // changed says whether any byte differs; rows marked untouched must leave the file exactly as
    // written.
    QCOMPARE(after != raw, changed);
}

// --- Text ----------------------------------------------------------------

void TestMimeIncoming::textChoice_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("single text part, lines end in LF")
        << "Content-Type: text/plain; charset=utf-8\n\nHello\nWorld\n"_ba << u"Hello\nWorld\n"_s;
    // Within an alternative the plain part is chosen wherever it stands.
    QTest::newRow("alternative: plain wins even after html")
        << "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/html\n\n<p>html</p>\n"
           "--a\nContent-Type: text/plain\n\nplain\n--a--\n"_ba
        << u"plain"_s;
    QTest::newRow("alternative inside mixed")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\nplain\n"
           "--a\nContent-Type: text/html\n\n<p>html</p>\n--a--\n"
           "--m\nContent-Type: application/pdf; name=x.pdf\n\nx\n--m--\n"_ba
        << u"plain"_s;
    // With only html, the text is made from the html after quoted-printable and the declared
    // charset are undone, and the two paragraphs are set apart by a blank line.
    QTest::newRow("html only") << "Content-Type: text/html; charset=iso-8859-1\n"
                                  "Content-Transfer-Encoding: quoted-printable\n\n"
                                  "<html><body><p>Gr=FC=DFe,</p><p>Ann</p></body></html>\n"_ba
                               << u"Grüße,\n\nAnn"_s;
    // A filename makes a text part an attachment even when it is inline, so the html part after it
    // becomes the text.
    QTest::newRow("a named text part is an attachment, not the text")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\nContent-Disposition: inline; filename=notes.txt\n\n"
           "notes\n"
           "--m\nContent-Type: text/html\n\n<b>body</b>\n--m--\n"_ba
        << u"body"_s;
    // An attachment disposition without a name does the same.
    QTest::newRow("a text part marked attachment is not the text")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\nContent-Disposition: attachment\n\nnotes\n"
           "--m\nContent-Type: text/plain\n\nbody\n--m--\n"_ba
        << u"body"_s;
    // Of two plain text parts, the first is the text.
    QTest::newRow("the first of two text parts")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\n\none\n"
           "--m\nContent-Type: text/plain\n\ntwo\n--m--\n"_ba
        << u"one"_s;
    // Text inside an embedded message belongs to that message, so the outer message has no text.
    QTest::newRow("the text of an embedded message is not the text")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner text\n--m--\n"_ba
        << QString();
    QTest::newRow("base64") << "Content-Type: text/plain; charset=utf-8\n"
                               "Content-Transfer-Encoding: base64\n\nYQ0KYg1jCmTDpA==\n"_ba
                            << u"a\nb\nc\ndä"_s;
    // An "=" at the end of a line is a soft break and goes together with the line end; "=3D" is an
    // escaped equals sign.
    QTest::newRow("quoted-printable soft line breaks")
        << "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
           "Hello =\nWorld=3D\n"_ba
        << u"Hello World=\n"_s;
    // Bytes are converted from the declared charset, not taken as Latin-1.
    QTest::newRow("declared charset converted")
        << "Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\xd7\xc5\xd4"_ba << u"Привет"_s;
    QTest::newRow("windows-1252") << "Content-Type: text/plain; charset=windows-1252\n\n"
                                     "\x80 5 \x93quoted\x94"_ba
                                  << u"€ 5 “quoted”"_s;
    // With an unknown charset, both Latin-1 bytes and UTF-8 bytes must give the same text.
    QTest::newRow("unknown charset, Latin-1 bytes")
        << "Content-Type: text/plain; charset=x-no-such-charset\n\nJ\xf6rg"_ba << u"Jörg"_s;
    QTest::newRow("unknown charset, UTF-8 bytes")
        << "Content-Type: text/plain; charset=x-no-such-charset\n\nJ\xc3\xb6rg"_ba << u"Jörg"_s;
    // A UTF-8 declaration does not win over bytes that are not valid UTF-8.
    QTest::newRow("UTF-8 declared, Latin-1 bytes")
        << "Content-Type: text/plain; charset=utf-8\n\nJ\xf6rg"_ba << u"Jörg"_s;
    QTest::newRow("no charset, UTF-8 bytes")
        << "Content-Type: text/plain\n\nJ\xc3\xb6rg"_ba << u"Jörg"_s;
    // The blank line alone ends the headers and, with no Content-Type, the body is plain text. The
    // final newline stays here, while in the multipart rows the line end before a boundary belongs
    // to the boundary.
    QTest::newRow("no content type") << "\nplain\n"_ba << u"plain\n"_s;
}

void TestMimeIncoming::textChoice()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    const auto message = parse(Mail(body));
    QVERIFY(message);
    QCOMPARE(message->text(), expected);
}

void TestMimeIncoming::htmlText_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("expected");

    // Each row becomes the whole body of a single UTF-8 html part.
    QTest::newRow("tags removed") << "<p>Hello <b>world</b>!</p>"_ba << u"Hello world!"_s;
    // Named, decimal and hex references are all decoded, including one beyond the 16-bit range.
    QTest::newRow("character references")
        << "Fish &amp; Chips &lt;3 &quot;x&quot; &#228;&#x1F600; caf&eacute; &euro;"_ba
        << u"Fish & Chips <3 \"x\" ä😀 café €"_s;
    // Decoded references are not read again as markup.
    QTest::newRow("escaped markup stays text") << "&lt;b&gt;bold&lt;/b&gt;"_ba << u"<b>bold</b>"_s;
    // Unknown, unterminated or malformed references are kept as written, and so is a bare
    // ampersand.
    QTest::newRow("unknown or broken references stay")
        << "&bogus; & &#xZZ; AT&T"_ba << u"&bogus; & &#xZZ; AT&T"_s;
    // A reference to code point zero or to a surrogate gives U+FFFD.
    QTest::newRow("no character from a reference to nothing")
        << "a&#0;b&#xD800;c"_ba << u"a\uFFFDb\uFFFDc"_s;
    // The contents of head, style and script are dropped, and so are comments. The "<" inside the
    // script and the "<p>" inside the comment must not start a tag.
    QTest::newRow("head, scripts, styles and comments are not text")
        << "<html><head><title>T</title><style>p{}</style>"
           "<script>if (a<b) x();</script></head>"
           "<body><!-- hidden <p> -->Shown</body></html>"_ba
        << u"Shown"_s;
    // Each br gives one line break, a div starts a new line, and a p is set off by a blank line.
    QTest::newRow("line breaks") << "one<br>two<br/><br />three<div>four</div><p>five</p>six"_ba
                                 << u"one\ntwo\n\nthree\nfour\n\nfive\n\nsix"_s;
    // Runs of blanks, tabs and newlines collapse into one space, and the ends are trimmed.
    QTest::newRow("blanks collapse") << "  a \n\t b  "_ba << u"a b"_s;
    // Two &nbsp; stay two spaces and are not collapsed like blanks.
    QTest::newRow("no-break spaces stay") << "a&nbsp;&nbsp;b"_ba << u"a  b"_s;
    // A "<" that starts no tag and a bare ">" are text.
    QTest::newRow("a lone less-than is text") << "1 < 2 and 3>2"_ba << u"1 < 2 and 3>2"_s;
    // A ">" inside a quoted attribute value does not end the tag.
    QTest::newRow("greater-than inside an attribute value")
        << "<a title=\"x>y\" href='z'>link</a>"_ba << u"link"_s;
    // An apostrophe in text after a tag is not taken as the start of an attribute value.
    QTest::newRow("apostrophe in the text after a tag") << "<b>it's</b> ok"_ba << u"it's ok"_s;
    // Inside pre, blanks and line breaks are kept, and the block ends with a line break.
    QTest::newRow("preformatted text keeps its lines")
        << "<pre>a  b\n  c</pre>d"_ba << u"a  b\n  c\nd"_s;
    // The cells of a row are joined by a space, and rows by a line break.
    QTest::newRow("table cells") << "<table><tr><td>a</td><td>b</td></tr>"
                                    "<tr><td>c</td></tr></table>"_ba
                                 << u"a b\nc"_s;
}

void TestMimeIncoming::htmlText()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, expected);

    const auto message = parse(Mail("Content-Type: text/html; charset=utf-8\n\n" + html));
    QVERIFY(message);
    QCOMPARE(message->text(), expected);
}

// --- Attachments ---------------------------------------------------------

void TestMimeIncoming::attachments_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // An embedded message counts as one other attachment named after its subject; the parts inside
    // it are not listed.
    QTest::newRow("embedded message only: one attachment, its insides not counted")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: message/rfc822\n\n"
           "Subject: inner\nContent-Type: multipart/mixed; boundary=\"i\"\n\n"
           "--i\nContent-Type: text/plain\n\ninner\n"
           "--i\nContent-Type: application/pdf; name=a.pdf\n\na\n"
           "--i\nContent-Type: application/pdf; name=b.pdf\n\nb\n--i--\n"
           "--m--\n"_ba
        << u"O:inner.eml"_s;
    // A message/rfc822 body at the top level is an attachment too, not text.
    QTest::newRow("the whole message is an embedded message")
        << "Content-Type: message/rfc822\n\nSubject: inner\n\ninner\n"_ba << u"O:inner.eml"_s;
    // A name on the content type wins over the subject.
    QTest::newRow("embedded message with a name")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: message/rfc822; name=fwd.eml\n\nSubject: inner\n\ninner\n--m--\n"_ba
        << u"O:fwd.eml"_s;
    // The plain part is the text. The delivery-status part is an other attachment with an empty
    // name, and the rfc822-headers part is named after the Subject it holds.
    QTest::newRow("delivery report parts are other message types")
        << "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/plain\n\nNot delivered\n"
           "--r\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; x\n"
           "--r\nContent-Type: message/rfc822-headers\n\nSubject: lost\n--r--\n"_ba
        << u"O:;O:lost.eml"_s;
    // Named after the subject when it has no file name: decoded, folded
    // lines joined, a slash no folder, the .eml kept when the rest is cut.
    const auto forwarded = [](const QByteArray& innerHeader) -> QByteArray {
        // Puts the inner header block, then a blank line and a body, into a message/rfc822 part
        // that follows a plain text part, so the embedded message is the only attachment.
        return "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
               "--m\nContent-Type: text/plain\n\nsee below\n"
               "--m\nContent-Type: message/rfc822\n\n" +
               innerHeader + "\ninner\n--m--\n";
    };
    // The slash becomes an underscore instead of a folder separator.
    QTest::newRow("subject with a slash")
        << forwarded("From: b@example.org\nSubject: Invoice 12/2026\n")
        << u"O:Invoice 12_2026.eml"_s;
    QTest::newRow("encoded subject, padded words")
        << forwarded("Subject: =?UTF-8?B?UmVjaG51bmcgw5w=?= =?UTF-8?B?YmVyc2ljaHQ=?=\n")
        << u"O:Rechnung \u00dcbersicht.eml"_s;
    // The header name matches in any case, and the folded line is joined with one blank.
    QTest::newRow("folded subject")
        << forwarded("SUBJECT: Order\n\tno. 5\nTo: c@example.org\n") << u"O:Order no. 5.eml"_s;
    // Without a subject the name is empty; no name is made up.
    QTest::newRow("no subject, no name") << forwarded("From: b@example.org\n") << u"O:"_s;
    // Dots and blanks are stripped and nothing remains, so the name is empty rather than a bare
    // ".eml".
    QTest::newRow("a subject of dots and blanks") << forwarded("Subject: . .. \n") << u"O:"_s;
    // Three hundred "x" would go past the 200-byte limit; 196 "x" plus ".eml" make exactly 200
    // bytes.
    QTest::newRow("a long subject is cut, the .eml kept")
        << forwarded("Subject: " + QByteArray(300, 'x') + "\n")
        << u"O:"_s + QString(196, u'x') + u".eml"_s;
    // Only the inner message's header block is read for the subject; a line after its blank line
    // is body.
    QTest::newRow("a subject only in the body is none")
        << forwarded("From: b@example.org\n\nSubject: not a header\n") << u"O:"_s;
    QTest::newRow("message/rfc2822 is an embedded message too")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: message/rfc2822\n\nSubject: inner\n\ninner\n--m--\n"_ba
        << u"O:inner.eml"_s;
    // The base64 is undone before the inner Subject is read.
    QTest::newRow("embedded message in base64")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
               "Subject: coded\r\n\r\nbody\r\n"_ba.toBase64() + "\n--m--\n"
        << u"O:coded.eml"_s;
    // Attachments are listed in the order they stand in the message at any depth: a.png from
    // inside related inside alternative comes before b.pdf, and the html of related is a version
    // of the text, not an attachment.
    QTest::newRow("order of the message across nesting")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\ntext\n"
           "--a\nContent-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/html\n\n<img src=cid:x>\n"
           "--r\nContent-Type: image/png\nContent-Disposition: inline; filename=a.png\n\npng\n"
           "--r--\n--a--\n"
           "--m\nContent-Type: application/pdf\nContent-Disposition: attachment; "
           "filename=b.pdf\n\npdf\n--m--\n"_ba
        << u"F:a.png;F:b.pdf"_s;
    // The disposition value matches in any case, and the nameless file is still listed.
    QTest::newRow("marked attachment without a name")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\n\ntext\n"
           "--m\nContent-Type: application/octet-stream\nContent-Disposition: ATTACHMENT\n\nx\n"
           "--m--\n"_ba
        << u"F:"_s;
    QTest::newRow("name on the content type only")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: application/pdf; name=\"x.pdf\"\n\nx\n--m--\n"_ba
        << u"F:x.pdf"_s;
    // When both headers give a name, the Content-Disposition filename wins.
    QTest::newRow("the disposition's file name comes first")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: application/pdf; name=\"old.pdf\"\n"
           "Content-Disposition: attachment; filename=\"new.pdf\"\n\nx\n--m--\n"_ba
        << u"F:new.pdf"_s;
    // Once the text is chosen, a further nameless text part becomes a file attachment.
    QTest::newRow("a second text without a name is an attachment")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\n\none\n"
           "--m\nContent-Type: text/plain\nContent-Disposition: inline\n\ntwo\n--m--\n"_ba
        << u"F:"_s;
    // A text part holding only blanks, CR, tab and LF is dropped instead of listed.
    QTest::newRow("blank text after an inline file is none")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\n\none\n"
           "--m\nContent-Type: application/pdf; name=x.pdf\nContent-Disposition: inline\n\nx\n"
           "--m\nContent-Type: text/plain\n\n \r\n\t\n\n--m--\n"_ba
        << u"F:x.pdf"_s;
    // An image that the html refers to by Content-ID is listed even without a name.
    QTest::newRow("nameless inline image beside html")
        << "Content-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/html\n\n<img src=cid:p1>\n"
           "--r\nContent-Type: image/jpeg\nContent-ID: <p1>\nContent-Transfer-Encoding: base64\n\n"
           "/9j/\n--r--\n"_ba
        << u"F:"_s;
    QTest::newRow("unnamed application part")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain\n\nscan\n"
           "--m\nContent-Type: application/octet-stream\n\n%PDF\n--m--\n"_ba
        << u"F:"_s;
    QTest::newRow("a single-part message that is an unnamed image")
        << "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw==\n"_ba << u"F:"_s;
    // The html version next to the chosen plain text is neither the text nor an attachment.
    QTest::newRow("the html version of the text is none")
        << "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\ntext\n"
           "--a\nContent-Type: text/html\n\n<p>text</p>\n--a--\n"_ba
        << QString();
    // In a related branch the html is a version of the text and is dropped, while the image there
    // is kept.
    QTest::newRow("text versions in a related branch are none, its nameless image is kept")
        << "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\ntext\n"
           "--a\nContent-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/html\n\n<img src=cid:p1>\n"
           "--r\nContent-Type: image/png\nContent-ID: <p1>\n\npng\n--r--\n--a--\n"_ba
        << u"F:"_s;
    // A part of an alternative that is not a version of the text, here a calendar, stays an
    // attachment.
    QTest::newRow("a calendar beside the text versions is kept")
        << "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\nMeeting at 10\n"
           "--a\nContent-Type: text/html\n\n<p>Meeting at 10</p>\n"
           "--a\nContent-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\n--a--\n"_ba
        << u"F:"_s;
    // Of enriched and html, html becomes the text and enriched is dropped.
    QTest::newRow("html chosen: the other versions are none")
        << "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/enriched\n\n<bold>text</bold>\n"
           "--a\nContent-Type: text/html\n\n<b>text</b>\n--a--\n"_ba
        << QString();
    QTest::newRow("an html part outside the text's alternative is an attachment")
        << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\ntext\n"
           "--a\nContent-Type: text/html\n\n<p>text</p>\n--a--\n"
           "--m\nContent-Type: text/html\n\n<p>more</p>\n--m--\n"_ba
        << u"F:"_s;
    // All 501 multipart levels are followed down to the PDF.
    QTest::newRow("nested 500 deep") << NestedMultiparts(500) << u"F:deep.pdf"_s;
    // A single part with an attachment disposition is an attachment, not the text.
    QTest::newRow("a single-part message that is an attachment")
        << "Content-Type: application/pdf\n"
           "Content-Disposition: attachment; filename=only.pdf\n\nx\n"_ba
        << u"F:only.pdf"_s;
}

void TestMimeIncoming::attachments()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    const auto message = parse(Mail(body));
    QVERIFY(message);
    QCOMPARE(AttachmentSummary(*message), expected);
}

void TestMimeIncoming::partsUnclear_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("unclear");

    // A preamble before the first boundary is normal and does not make the parts unclear.
    QTest::newRow("an ordinary multipart") << "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                                              "This is a multi-part message in MIME format.\n"
                                              "--m\nContent-Type: text/plain\n\ntext\n--m--\n"_ba
                                           << false;
    // A multipart that closes at once has no parts and is still clear.
    QTest::newRow("an empty multipart")
        << "Content-Type: multipart/mixed; boundary=m\n\n--m--\n"_ba << false;
    // Without a boundary parameter the parts cannot be found.
    QTest::newRow("no boundary declared")
        << "Content-Type: multipart/mixed\n\n--m\nContent-Type: text/plain\n\ntext\n--m--\n"_ba
        << true;
    // The declared boundary never appears, so none of the body can be split into parts.
    QTest::newRow("a boundary that never comes")
        << "Content-Type: multipart/mixed; boundary=m\n\n--x\n\nfile\n--x--\n"_ba << true;
    // These two rows bound the nesting the parser follows: 501 levels are read fully and 1101 are
    // not.
    QTest::newRow("nested 500 deep") << NestedMultiparts(500) << false;
    QTest::newRow("nested deeper than the parser follows") << NestedMultiparts(1100) << true;
}

void TestMimeIncoming::partsUnclear()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, unclear);

    const auto message = parse(Mail(body));
    QVERIFY(message);
    QCOMPARE(message->partsUnclear(), unclear);
}

void TestMimeIncoming::hostileFileNames_data()
{
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<QString>("expected");

    // Only the last path component is kept, whatever the separators.
    QTest::newRow("parent folders") << "filename=\"../../x\""_ba << u"x"_s;
    QTest::newRow("absolute path") << "filename=\"/etc/passwd\""_ba << u"passwd"_s;
    QTest::newRow("subfolder") << "filename=\"a/b\""_ba << u"b"_s;
    // Backslashes count as separators too, whether quoted or percent-encoded.
    QTest::newRow("Windows path") << "filename=\"C:\\\\Users\\\\x\\\\r.pdf\""_ba << u"r.pdf"_s;
    QTest::newRow("Windows path, backslashes unquoted")
        << "filename*=UTF-8''C%3A%5CUsers%5Cx%5Cr.pdf"_ba << u"r.pdf"_s;
    // A name made only of dots, or one ending in a separator, leaves no name at all.
    QTest::newRow("dot-dot") << "filename=\"..\""_ba << QString();
    QTest::newRow("dot") << "filename=\".\""_ba << QString();
    QTest::newRow("empty") << "filename=\"\""_ba << QString();
    QTest::newRow("ends in a separator") << "filename=\"folder/\""_ba << QString();
    // Leading dots are stripped, so no name starts with a dot.
    QTest::newRow("hidden file") << "filename=\".profile\""_ba << u"profile"_s;
    QTest::newRow("leading blanks and dots") << "filename=\" . .x.pdf\""_ba << u"x.pdf"_s;
    // A name with any control character, C0, DEL or C1, is refused whole instead of cleaned.
    QTest::newRow("control character") << "filename*=UTF-8''a%01b.pdf"_ba << QString();
    QTest::newRow("newline") << "filename*=UTF-8''a%0Ab.pdf"_ba << QString();
    QTest::newRow("raw control byte") << "filename=\"a\x01z.pdf\""_ba << QString();
    QTest::newRow("delete character") << "filename*=UTF-8''a%7Fb.pdf"_ba << QString();
    QTest::newRow("C1 control") << "filename*=UTF-8''a%C2%85b.pdf"_ba << QString();
    QTest::newRow("tab") << "filename=\"a\tb.pdf\""_ba << QString();
    // Characters that change how text is laid out, such as the right-to-left override and the line
    // separator, also refuse the name.
    QTest::newRow("right-to-left override")
        << "filename*=UTF-8''invoice%E2%80%AEfdp.exe"_ba << QString();
    QTest::newRow("line separator") << "filename*=UTF-8''a%E2%80%A8b.pdf"_ba << QString();
    // The zero-width non-joiner is not among them, so this name comes through whole.
    QTest::newRow("zero-width non-joiner of a Persian name stays")
        << "filename*=UTF-8''%D9%85%DB%8C%E2%80%8C%D8%B1%D9%88%D9%85.pdf"_ba
        << u"می\u200Cروم.pdf"_s;
    // Encoded-words are decoded before the name is cut to its last component, so a parent folder
    // hidden in them is removed too.
    QTest::newRow("encoded-word hiding a parent folder")
        << "filename=\"=?UTF-8?Q?=2E=2E=2Fx?=\""_ba << u"x"_s;
    QTest::newRow("base64 encoded-word hiding an absolute path")
        << "filename=\"=?UTF-8?B?L2V0Yy9wYXNzd2Q=?=\""_ba << u"passwd"_s;
    // Parameter continuations are joined: the first piece is percent-decoded as UTF-8 and the
    // second is taken as quoted.
    QTest::newRow("RFC 2231 continuations")
        << "filename*0*=UTF-8''%C3%9C; filename*1=\"bersicht.pdf\""_ba << u"Übersicht.pdf"_s;
    QTest::newRow("undeclared Latin-1 bytes") << "filename=\"J\xf6rg.pdf\""_ba << u"Jörg.pdf"_s;
    // Names are cut to 200 UTF-8 bytes with the extension kept. Here 596 "a" plus ".pdf" make 600
    // bytes, so the stem is cut to 196 bytes and the whole to exactly 200.
    QTest::newRow("600 bytes, extension kept")
        << "filename=\"" + QByteArray(596, 'a') + ".pdf\"" << QString(196, u'a') + u".pdf"_s;
    // The cut falls between characters. 298 two-byte "ä" plus ".pdf" make 600 bytes, and 98 of
    // them (196 bytes) are the most that fit beside the extension.
    QTest::newRow("600 bytes of two-byte characters, cut between characters")
        << "filename*=UTF-8''" + QByteArray("%C3%A4").repeated(298) + ".pdf"
        << QString(98, u'ä') + u".pdf"_s;
    // Forty-nine four-byte characters make 196 bytes; a fiftieth would go past 200.
    QTest::newRow("four-byte characters")
        << "filename*=UTF-8''" + QByteArray("%F0%9F%98%80").repeated(100) + ".txt"
        << u"😀"_s.repeated(49) + u".txt"_s;
    // An extension too long to keep is dropped, and the name is cut to 200 bytes.
    QTest::newRow("an extension too long to keep")
        << "filename=\"" + QByteArray(300, 'a') + ".extension-far-too-long\"" << QString(200, u'a');
    // A name of exactly 200 bytes is not cut.
    QTest::newRow("exactly 200 bytes stays")
        << "filename=\"" + QByteArray(196, 'b') + ".pdf\"" << QString(196, u'b') + u".pdf"_s;
}

void TestMimeIncoming::hostileFileNames()
{
    QFETCH(QByteArray, parameter);
    QFETCH(QString, expected);

    // The part under test follows a plain text part, so it is the only attachment, and the row's
    // parameter completes its disposition.
    const auto message = parse(Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                                    "--m\nContent-Type: text/plain\n\ntext\n"
                                    "--m\nContent-Type: application/octet-stream\n"
                                    "Content-Disposition: attachment; " +
                                    parameter + "\n\nx\n--m--\n"));
    QVERIFY(message);
    QCOMPARE(message->attachmentCount(), 1);
    QCOMPARE(message->attachmentKind(0), AttachmentKind::FileContents);
    const QString name = message->attachmentLongFileName(0);
    QCOMPARE(name, expected);
    // Every row must stay within 200 UTF-8 bytes, whether its name is refused or not.
    QVERIFY(name.toUtf8().size() <= 200);
}

// --- Damaged input -------------------------------------------------------

void TestMimeIncoming::parseFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("error");

    // Anything that is not a regular file gives NotFound; a file that holds no message gives
    // CallFailed.
    QTest::newRow("missing file") << u"missing"_s << int(ErrorCode::NotFound);
    QTest::newRow("a folder") << u"folder"_s << int(ErrorCode::NotFound);
    QTest::newRow("a named pipe") << u"pipe"_s << int(ErrorCode::NotFound);
    QTest::newRow("empty file") << u"empty"_s << int(ErrorCode::CallFailed);
    QTest::newRow("random bytes") << u"random"_s << int(ErrorCode::CallFailed);
}

void TestMimeIncoming::parseFailures()
{
    QFETCH(QString, what);
    QFETCH(int, error);

    // Each situation puts its own kind of entry at the path; "missing" creates nothing.
    QString path = m_tmp->filePath(what);
    if (what == u"folder")
        QVERIFY(QDir().mkpath(path));
    else if (what == u"empty")
        QVERIFY(WriteBytes(path, {}));
    else if (what == u"pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == u"random")
        QVERIFY(WriteBytes(path, RandomBytes(7, 4096)));

    // A fresh Outcome is used because parse(), and with it m_status, is bypassed here.
    Outcome status;
    QVERIFY(!IncomingMessage::Parse(path, status));
    QCOMPARE(int(status.error), error);
    // The description must name the path, so a log line shows which file failed.
    QVERIFY2(status.description.contains(path), qPrintable(status.description));
}

void TestMimeIncoming::malformedInputs_data()
{
    QTest::addColumn<QByteArray>("raw");

    // Three fixed seeds give 20,000 random bytes each, the same on every run.
    for (const quint32 seed : {1u, 2u, 3u})
        QTest::addRow("random bytes %u", seed) << RandomBytes(seed, 20000);
    // Valid headers followed by random bytes test the body parser on its own.
    QTest::newRow("random bytes after headers") << Mail("\n") + RandomBytes(4, 20000);
    QTest::newRow("multipart without boundary")
        << Mail("Content-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\nx\n--x--\n");
    // The base64 stops in the middle and the closing boundary never comes; writing the attachment
    // must still either succeed or leave nothing.
    QTest::newRow("boundary never closed, base64 cut")
        << Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                "--m\nContent-Type: application/pdf; name=a.pdf\n"
                "Content-Transfer-Encoding: base64\n\nAAEC");
    QTest::newRow("bad base64") << Mail(
        "Content-Type: application/pdf; name=a.pdf\nContent-Transfer-Encoding: base64\n\n"
        "!!!@@@###\n=====\nA\n");
    QTest::newRow("bad quoted-printable")
        << Mail("Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
                "=Z=\n=");
    QTest::newRow("unknown transfer encoding")
        << Mail("Content-Type: application/pdf; name=a.pdf\n"
                "Content-Transfer-Encoding: x-mystery\n\nabc\n");
    // 2001 levels, past the depth the parser follows; here nothing may fail, and partsUnclear
    // covers the flag.
    QTest::newRow("nested 2000 deep") << Mail(NestedMultiparts(2000));
    QTest::newRow("NUL bytes in headers")
        << Crlf("From: a\0b@example.com\nSubject: x\0y\n\nbody\n"_ba);
    // There is no blank line, so the message ends inside its headers.
    QTest::newRow("headers only, no blank line") << Crlf("From: a@example.com\nSubject: x"_ba);
    QTest::newRow("unterminated encoded-words")
        << Crlf("From: =?UTF-8?B?SGVsbG8 <a@example.com>\nSubject: =?UTF-8?Q?x =?=?\n"
                "Content-Type: application/pdf; name=\"=?UTF-8?B?\"\n\nx\n"_ba);
    // Hostile repetitions that would cost time by the square of their size
    // if a scan started over for each of them.
    QTest::newRow("a subject of broken encoded-words")
        << Mail("Subject: " + QByteArray("=?a?B?QUFB ").repeated(50000) +
                "?=\nContent-Type: text/plain\n\nx\n");
    QTest::newRow("html of unfinished references and tags")
        << Mail("Content-Type: text/html\n\n" + QByteArray("&#&x<script>").repeated(50000) +
                QByteArray("<a title='").repeated(50000));
    // An embedded message with no content at all.
    QTest::newRow("empty embedded message")
        << Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                "--m\nContent-Type: message/rfc822\n\n--m--\n");
}

void TestMimeIncoming::malformedInputs()
{
    QFETCH(QByteArray, raw);

    const auto message = parse(raw);
    // A refusal must be CallFailed; any other error code fails the row.
    if (!message) {
        QCOMPARE(m_status.error, ErrorCode::CallFailed);
        return;
    }
    // A message that is returned must come with an ok status.
    QVERIFY(m_status.ok());
    // Every reader call is made on the result, and every write must leave a file exactly when it
    // reports success.
    ExerciseAll(*message, folder(u"out"_s));
}

// Whatever the point a download stopped at, the rest of the engine gets a
// message or a clean refusal.
void TestMimeIncoming::everyTruncation()
{
    const QByteArray whole = EverythingMessage();
    const QString out = folder(u"out"_s);
    // Every prefix from empty to whole, both included, is parsed, so some cut falls inside every
    // header, boundary and encoded line.
    for (qsizetype length = 0; length <= whole.size(); ++length) {
        const auto message = parse(whole.left(length));
        if (!message) {
            QCOMPARE(m_status.error, ErrorCode::CallFailed);
            continue;
        }
        (void)message->sender();
        (void)message->subject();
        (void)message->text();
        (void)AttachmentSummary(*message);
        // Writing flushes to disk: only every so often.
        if (length % 97 == 0)
            ExerciseAll(*message, out);
        // parse has just increased m_files, so this deletes the file just written, which keeps one
        // copy per length from piling up in the folder.
        QFile::remove(m_tmp->filePath(u"message-%1.eml"_s.arg(m_files)));
    }

    // The uncut message must still give the full result, which shows the loop was not refusing
    // every prefix.
    const auto message = parse(whole);
    QVERIFY(message);
    QCOMPARE(message->text(), u"Grüße"_s);
    QCOMPARE(AttachmentSummary(*message), u"F:Übersicht.pdf;O:inner.eml"_s);
}

// --- Writing attachments -------------------------------------------------

void TestMimeIncoming::writeAttachmentDecodes_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("base64, every byte value") << "Content-Transfer-Encoding: base64\n"_ba
                                              << AllByteValues(40).toBase64() << AllByteValues(40);
    // Line breaks and blanks inside base64 are skipped, and the padding may stand on a line of its
    // own.
    QTest::newRow("base64 in short uneven lines") << "Content-Transfer-Encoding: base64\n"_ba
                                                  << "AA\nEC\n A w\n==\n"_ba
                                                  << "\x00\x01\x02\x03"_ba;
    // "=3D" gives "=", the soft break goes together with its line end, the hard line end comes out
    // as the CRLF that Mail stored, and "=00" gives a NUL byte.
    QTest::newRow("quoted-printable") << "Content-Transfer-Encoding: quoted-printable\n"_ba
                                      << "a=3Db=\n c\n=00end"_ba
                                      << "a=b c\r\n\x00"
                                         "end"_ba;
    // 7bit content is written as stored, and Mail made its LF into CRLF.
    QTest::newRow("7bit, line ends kept") << "Content-Transfer-Encoding: 7bit\n"_ba
                                          << "one\ntwo"_ba
                                          << "one\r\ntwo"_ba;
    QTest::newRow("no encoding header") << QByteArray() << "as is"_ba
                                        << "as is"_ba;
    // Empty base64 must give an empty file, not a failure.
    QTest::newRow("empty") << "Content-Transfer-Encoding: base64\n"_ba << QByteArray()
                           << QByteArray();
}

void TestMimeIncoming::writeAttachmentDecodes()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);

    // The single part is named, so it is the only attachment; headers holds its transfer encoding
    // or nothing.
    const QByteArray raw = Mail("Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                                "--m\nContent-Type: application/octet-stream; name=a.bin\n" +
                                headers + "\n" + encoded + "\n--m--\n");
    const auto message = parse(raw);
    QVERIFY(message);
    QCOMPARE(message->attachmentCount(), 1);
    const QString target = m_tmp->filePath(u"a.bin"_s);
    const Outcome status = message->writeAttachment(0, target);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QCOMPARE(ReadBytes(target), expected);
}

void TestMimeIncoming::embeddedMessageIsWrittenWhole_data()
{
    QTest::addColumn<QByteArray>("carrier");
    QTest::addColumn<QByteArray>("inner");

    // Headers as mailers write them, which a message written anew would
    // not reproduce: folding, odd spacing, lower-case names, a preamble.
    const QByteArray inner = "From: Bob <bob@example.org>\n"
                             "subject:   inner\n"
                             "X-Folded: one\n"
                             "\t two  \n"
                             "Content-Type: multipart/mixed;\n boundary=\"i\"\n\n"
                             "preamble\n"
                             "--i\nContent-Type: text/plain\n\nline one\nline two\n"
                             "--i\nContent-Type: application/octet-stream; name=b.bin\n"
                             "Content-Transfer-Encoding: base64\n\nAAEC\n"
                             "--i--\n"
                             "epilogue";
    // Builds an outer message with a plain text part and the inner message as a message/rfc822
    // part; headers go on that part and content follows its blank line.
    const auto carrier = [](const QByteArray& headers, const QByteArray& content) -> QByteArray {
        return "From: Ann <ann@example.com>\n"
               "Subject: outer\n"
               "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
               "--m\nContent-Type: text/plain\n\nouter\n"
               "--m\nContent-Type: message/rfc822\n" +
               headers + "\n" + content + "\n--m--\n";
    };
    // The expected bytes always carry the same line ends as the carrier.
    QTest::newRow("CRLF line ends") << Crlf(carrier({}, inner)) << Crlf(inner);
    // Not passed through Crlf, so the whole file uses LF and the inner message must come out with
    // LF.
    QTest::newRow("LF line ends") << carrier({}, inner) << inner;
    // The inner message is put into CRLF before it is encoded, so undoing base64 must give exactly
    // those bytes.
    QTest::newRow("in base64, which is undone")
        << Crlf(carrier("Content-Transfer-Encoding: base64\n", Crlf(inner).toBase64()))
        << Crlf(inner);
}

// An embedded message is kept byte for byte as it came, and is a message of
// its own.
void TestMimeIncoming::embeddedMessageIsWrittenWhole()
{
    QFETCH(QByteArray, carrier);
    QFETCH(QByteArray, inner);

    const auto message = parse(carrier);
    QVERIFY(message);
    // The outer plain part is the text and so is not among the attachments.
    QCOMPARE(message->text(), u"outer"_s);
    QCOMPARE(AttachmentSummary(*message), u"O:inner.eml"_s);
    const QString target = m_tmp->filePath(u"inner.eml"_s);
    QVERIFY(message->writeAttachment(0, target).ok());
    // Equal bytes show that folding, spacing, preamble and epilogue were all kept.
    QCOMPARE(ReadBytes(target), inner);

    Outcome status;
    // The written file must be a message Parse accepts, with its own subject, text and attachment.
    const auto parsed = IncomingMessage::Parse(target, status);
    QVERIFY(parsed);
    QCOMPARE(parsed->subject(), u"inner"_s);
    QCOMPARE(parsed->text(), u"line one\nline two"_s);
    QCOMPARE(AttachmentSummary(*parsed), u"F:b.bin"_s);
    QVERIFY(parsed->writeAttachment(0, m_tmp->filePath(u"b.bin"_s)).ok());
    QCOMPARE(ReadBytes(m_tmp->filePath(u"b.bin"_s)), "\x00\x01\x02"_ba);
}

void TestMimeIncoming::writeAttachmentNeverReplaces()
{
    const auto message = parse(EverythingMessage());
    QVERIFY(message);
    const QString out = folder(u"out"_s);
    const QString target = out + u"/taken.pdf"_s;
    // A file the write must leave alone takes the target name first.
    QVERIFY(WriteBytes(target, "keep me"_ba));

    // Index 0 is the PDF file attachment of EverythingMessage.
    const Outcome status = message->writeAttachment(0, target);
    QCOMPARE(status.error, ErrorCode::CallFailed);
    QVERIFY2(status.description.contains(target), qPrintable(status.description));
    QCOMPARE(ReadBytes(target), "keep me"_ba);
    // The folder holds only the original file, so no temporary file was left behind.
    QCOMPARE(FolderEntries(out), QStringList{u"taken.pdf"_s});
}

void TestMimeIncoming::writeAttachmentRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("folder missing") << u"missing"_s;
    QTest::newRow("folder read-only") << u"read-only"_s;
    QTest::newRow("a dangling symbolic link has the name") << u"symlink"_s;
}

void TestMimeIncoming::writeAttachmentRefusals()
{
    QFETCH(QString, situation);

    const auto message = parse(EverythingMessage());
    QVERIFY(message);
    const QString out = folder(u"out"_s);
    QString target = out + u"/a.pdf"_s;
    // Never created; the symbolic-link row points at it, so it could only appear if the write
    // followed the link.
    const QString pointedTo = m_tmp->filePath(u"pointed-to"_s);
    std::unique_ptr<WithoutFileOverride> asUser;
    if (situation == u"missing") {
        // The target's parent folder does not exist.
        target = out + u"/no-such-folder/a.pdf"_s;
    } else if (situation == u"read-only") {
        // The owner may list and enter the folder but not create names in it.
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
        asUser = std::make_unique<WithoutFileOverride>();
        if (!asUser->isActive())
            QSKIP("file permissions cannot be made to hold for this user");
    } else {
        // QFile::link makes a symbolic link at the target that points to a path that does not
        // exist.
        QVERIFY(QFile::link(pointedTo, target));
    }
    // Taken after the setup, so any entry the write adds or removes shows up.
    const QStringList before = FolderEntries(out);

    const Outcome status = message->writeAttachment(0, target);
    // Ended before the permissions are given back. Write permission is restored for every row, so
    // the temporary folder can be removed in cleanup.
    asUser.reset();
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(status.error, ErrorCode::CallFailed);
    QVERIFY2(status.description.contains(target), qPrintable(status.description));
    QCOMPARE(FolderEntries(out), before);
    // Nothing was created where the link points, so the write did not follow it.
    QVERIFY(!QFileInfo::exists(pointedTo));
}

// A write that fails half-way (the disk is full) leaves neither the target
// nor the temporary file.
void TestMimeIncoming::writeFailureLeavesNothing()
{
    const QByteArray content = AllByteValues(400); // 100 KB
    const auto message = parse(Mail("Content-Type: application/octet-stream; name=big.bin\n"
                                    "Content-Transfer-Encoding: base64\n\n" +
                                    content.toBase64() + "\n"));
    QVERIFY(message);
    const QString out = folder(u"out"_s);
    const QString target = out + u"/big.bin"_s;

    Outcome status;
    {
        // A 16 KB limit, far below the decoded size, makes the write fail part way with EFBIG. The
        // limit and the ignored signal end with this block, before the second call.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isActive());
        status = message->writeAttachment(0, target);
    }
    QCOMPARE(status.error, ErrorCode::CallFailed);
    // "File too large" is the system's message for EFBIG, so the reason must reach the
    // description.
    QVERIFY2(status.description.contains(target) &&
                 status.description.contains(u"File too large"_s),
             qPrintable(status.description));
    QCOMPARE(FolderEntries(out), QStringList());

    // The same call succeeds once there is room.
    QVERIFY(message->writeAttachment(0, target).ok());
    // After the failure the name is still free, and the second call writes every byte.
    QCOMPARE(ReadBytes(target), content);
}

void TestMimeIncoming::indexOutOfRange()
{
    const auto message = parse(EverythingMessage());
    QVERIFY(message);
    // EverythingMessage has attachments 0 and 1, so -1 and 2 lie just outside either end.
    for (const qsizetype index : {qsizetype(-1), qsizetype(2)}) {
        QCOMPARE(message->attachmentLongFileName(index), QString());
        // An index out of range is NotFound, unlike CallFailed for a write that fails.
        QCOMPARE(message->writeAttachment(index, m_tmp->filePath(u"x"_s)).error,
                 ErrorCode::NotFound);
    }
    // A refused index creates no file.
    QVERIFY(!QFileInfo::exists(m_tmp->filePath(u"x"_s)));
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMimeIncoming)
#include "tst_mimeincoming.moc"
