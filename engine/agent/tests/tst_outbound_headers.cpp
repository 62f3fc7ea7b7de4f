/*
 * Sends one information file per data row through a loaded Agent and checks the stored message's
 * raw text. The top header block must hold exactly the expected fields, and so must the two MIME
 * parts. headersOf parses a header block strictly and fails the test on any stray CR, LF or NUL
 * and on any over-long line. namesOf turns the parsed fields into a sorted list of names for
 * comparison. A MailSession then reads the message back to check the decoded subject and
 * attachment name.
 */
#include "agent.h"
#include "agentfixture.h"
#include "mailsession.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The four fields of an information file, each on its own LF-ended line.
QByteArray infoFile(const QByteArray& to, const QByteArray& file, const QByteArray& subject)
{
    // A CR or LF inside an argument is written as it is, which is how the rows put line breaks
    // into a field.
    return "TO:[" + to + "]\nFILE:[" + file + "]\nSUBJ:[" + subject + "]\nMSG:[Text]\n";
}

// One parsed header field.
struct Header
{
    // Lowercased and trimmed, so comparisons ignore the case the sender wrote.
    QByteArray name;
    QByteArray value; // unfolded: continuation lines joined, their CR LF dropped
};

// The header block of `entity` (up to its first empty line), field by field.
// Fails the test on anything a mail header may not hold: a CR or LF that is
// not a line's CR LF, a NUL, a line longer than SMTP allows, a line that is
// neither a field nor a continuation.
QList<Header> headersOf(const QByteArray& entity)
{
    QList<Header> headers;
    const qsizetype end = entity.indexOf("\r\n\r\n");
    // QVERIFY returns from the function it is in, and it only works in a void one; wrapped in a
    // lambda it records the failure, and the test returns on its own.
    [&] { QVERIFY2(end >= 0, "no end of the header block"); }();
    // The lambda's return leaves only the lambda, so the missing end is handled here.
    if (end < 0)
        return headers;
    // The block stops before the CR LF of its last line, so that line has no terminator.
    const QByteArray block = entity.left(end);
    const QList<QByteArray> lines = block.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // Every line but the last must have ended in CR LF; its CR is dropped before the checks
        // below.
        if (i + 1 < lines.size() || line.endsWith('\r')) {
            [&] { QVERIFY2(line.endsWith('\r'), "a bare LF in the header block"); }();
            line.chop(1);
        }
        [&] {
            QVERIFY2(!line.contains('\r'), "a bare CR in the header block");
            QVERIFY2(!line.contains('\0'), "a NUL in the header block");
            // 998 bytes without the CR LF is the line limit RFC 5322 sets.
            QVERIFY2(line.size() <= 998, "a header line longer than SMTP allows");
        }();
        // A line starting with a blank continues the field before it. Its text, blank included, is
        // added to that field's value.
        if (line.startsWith(' ') || line.startsWith('\t')) {
            [&] { QVERIFY2(!headers.isEmpty(), "a continuation before any field"); }();
            if (!headers.isEmpty())
                headers.last().value += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        [&] { QVERIFY2(colon > 0, QByteArray("not a header field: " + line).constData()); }();
        if (colon > 0)
            headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1)});
    }
    return headers;
}

// Sorted so the comparison ignores field order. Duplicates stay, so a second Subject or an added
// Bcc makes the list differ.
QByteArrayList namesOf(const QList<Header>& headers)
{
    QByteArrayList names;
    for (const Header& h : headers)
        names.append(h.name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Header texts that come from information files (subject, recipient,
// attachment name) must never end a header and start one of their own.
class TestOutboundHeaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlCharactersStayOutOfHeaders_data();
    void controlCharactersStayOutOfHeaders();

private:
    // The fixture with the profile's folders, made afresh by init for every row.
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    // Reads the sent mail back as the receiving profile.
    MailSession m_reader;
};

void TestOutboundHeaders::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->isValid());
}

void TestOutboundHeaders::cleanup()
{
    // The reader and agent are let go before the fixture they work in.
    m_reader.Logoff();
    m_agent.reset();
    m_f.reset();
}

void TestOutboundHeaders::controlCharactersStayOutOfHeaders_data()
{
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("attachment"); // a file of that name is written
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("expectedSubject");    // when sent
    QTest::addColumn<QString>("expectedAttachment"); // when sent: the name the receiver reads

    // The field a smuggled line break would try to add to the headers.
    const QByteArray bcc = "Bcc: evil@example.org";
    // Information files are read line by line: a line break in a field ends
    // the line, and the field's closing separator is then missing.
    QTest::newRow("CR LF in the subject: the subject is empty")
        << "a@example.com"_ba
        << "data.bin"_ba
        << "Order\r\n" + bcc << true << QString() << u"data.bin"_s;
    // A bare LF also ends an information file's line.
    QTest::newRow("bare LF in the subject: the subject is empty")
        << "a@example.com"_ba
        << "data.bin"_ba
        << "Order\n" + bcc << true << QString() << u"data.bin"_s;
    QTest::newRow("bare CR in the subject: the subject is empty")
        << "a@example.com"_ba
        << "data.bin"_ba
        << "Order\r" + bcc << true << QString() << u"data.bin"_s;
    // A broken address is not cut short as the subject is: the file is refused.
    QTest::newRow("CR LF in the address: refused") << "a@example.com\r\n" + bcc << "data.bin"_ba
                                                   << "Order"_ba << false << QString() << QString();
    QTest::newRow("bare CR in the address: refused")
        << "a@example.com\r" + bcc << "data.bin"_ba
        << "Order"_ba << false << QString() << QString();
    QTest::newRow("CR LF in the attachment name: refused")
        << "a@example.com"_ba
        << "data.bin\r\n" + bcc << "Order"_ba << false << QString() << QString();
    // The explicit length keeps the NUL, which the plain C-string form would treat as the end.
    QTest::newRow("NUL in the subject becomes a blank")
        << "a@example.com"_ba
        << "data.bin"_ba << QByteArray("Order\0Bcc: x", 12) << true << u"Order Bcc: x"_s
        << u"data.bin"_s;
    // 27 bytes keeps the NUL and the second address behind it.
    QTest::newRow("NUL in the address: refused")
        << QByteArray("a@example.com\0b@example.org", 27) << "data.bin"_ba
        << "Order"_ba << false << QString() << QString();
    QTest::newRow("tab, VT, FF and ESC in the subject become blanks")
        << "a@example.com"_ba
        << "data.bin"_ba
        << "A\tB\x0b"
           "C\x0c"
           "D\x1b"
           "E"_ba
        << true << u"A B C D E"_s << u"data.bin"_s;
    // NEL, a C1 line break, becomes a blank. The line separator stays in the decoded subject, but
    // the checks still require it to be kept off the raw header lines.
    QTest::newRow("NEL and line separator in the subject stay off the header's lines")
        << "a@example.com"_ba
        << "data.bin"_ba
        << "A\xc2\x85"
           "B\xe2\x80\xa8"
           "C"_ba
        << true << u"A B\u2028C"_s << u"data.bin"_s;
    QTest::newRow("VT and ESC in the attachment's name become blanks")
        << "a@example.com"_ba
        << "da\x0bta\x1b.bin"_ba
        << "Order"_ba << true << u"Order"_s << u"da ta .bin"_s;
    QTest::newRow("NEL in the attachment's name becomes a blank")
        << "a@example.com"_ba
        << "da\xc2\x85ta.bin"_ba
        << "Order"_ba << true << u"Order"_s << u"da ta.bin"_s;
    // 5000 bytes with no blank to fold at, far past 998, must still reach the reader whole.
    QTest::newRow("a very long subject is folded into lines SMTP takes")
        << "a@example.com"_ba
        << "data.bin"_ba << QByteArray(5000, 'x') << true << QString(5000, u'x') << u"data.bin"_s;
    // 2000 words, with the trailing blank trimmed, 9999 bytes to be folded at blanks.
    QTest::newRow("a very long subject of words is folded into lines SMTP takes")
        << "a@example.com"_ba
        << "data.bin"_ba << QByteArray("word ").repeated(2000).trimmed() << true
        << QString::fromLatin1(QByteArray("word ").repeated(2000).trimmed()) << u"data.bin"_s;
}

void TestOutboundHeaders::controlCharactersStayOutOfHeaders()
{
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, attachment);
    QFETCH(QByteArray, subject);
    QFETCH(bool, sent);
    QFETCH(QString, expectedSubject);
    QFETCH(QString, expectedAttachment);

    ProfileRecord profile = m_f->sendingProfile(u"Sales"_s);
    const QString outDir = m_f->path(u"Sales/out"_s);
    // The attachment as a file, so that a refusal is not merely a missing
    // file (a name with a line break or NUL cannot name one).
    if (!attachment.contains('\r') && !attachment.contains('\n') && !attachment.contains('\0')) {
        QFile data(outDir + u'/' + QFile::decodeName(attachment));
        QVERIFY(data.open(QIODevice::WriteOnly));
        QVERIFY(data.write("payload") == 7);
    }
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile(to, attachment, subject)));
    QVERIFY(m_f->writeProfiles({profile}));
    m_agent.reset(m_f->load());
    // Waits up to 10 s for the agent's cycle to finish and stop.
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);

    // Sent messages are stored in the new subfolder of the sent maildir.
    const QStringList stored = QDir(m_f->path(u"Sales/sent/new"_s)).entryList(QDir::Files);
    // A refused file is not sent. The information file is renamed to ORDER.BAD, and an ERROR line
    // is logged.
    if (!sent) {
        QVERIFY(stored.isEmpty());
        QVERIFY(QFile::exists(outDir + u"/ORDER.BAD"_s));
        QVERIFY(!QFile::exists(outDir + u"/ORDER.INF"_s));
        bool errorLine = false;
        for (const QString& line : m_f->log())
            errorLine = errorLine || line.startsWith(u"ERROR:"_s);
        QVERIFY2(errorLine, qPrintable(m_f->log().join(u'\n')));
        return;
    }

    QCOMPARE(stored.size(), 1);
    QVERIFY(!QFile::exists(outDir + u"/ORDER.INF"_s));
    QFile file(m_f->path(u"Sales/sent/new/"_s) + stored.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();

    const QList<Header> top = headersOf(raw);
    // The exact set of top-level fields, so any field a smuggled text added (a Bcc) fails the
    // comparison.
    QCOMPARE(namesOf(top), QByteArrayList({"content-type", "date", "from", "message-id",
                                           "mime-version", "subject", "to"}));
    for (const Header& h : top) {
        if (h.name == "to")
            QCOMPARE(h.value.trimmed(), to);
    }
    // Every part's header block: the text's, and the attachment's.
    const qsizetype boundaryAt = raw.indexOf("boundary=");
    QVERIFY(boundaryAt > 0);
    // Skips the 9 bytes of "boundary=". The value ends at the line's CR LF and may be quoted.
    QByteArray boundary = raw.mid(boundaryAt + 9);
    boundary = boundary.left(boundary.indexOf("\r\n")).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "\r\n--" + boundary + "\r\n";
    QList<QByteArray> entities;
    // Each part starts after CR LF, "--", the boundary and CR LF. With a 10-byte boundary that is
    // 2 + 2 + 10 + 2 = 16 bytes past the match, boundary.size() + 6. The closing delimiter ends in
    // "--" and does not match.
    for (qsizetype at = raw.indexOf(delimiter); at >= 0; at = raw.indexOf(delimiter, at + 1))
        entities.append(raw.mid(at + boundary.size() + 6));
    // The text part and the attachment part.
    QCOMPARE(entities.size(), 2);
    QCOMPARE(namesOf(headersOf(entities.at(0))),
             QByteArrayList({"content-transfer-encoding", "content-type"}));
    QCOMPARE(namesOf(headersOf(entities.at(1))),
             QByteArrayList({"content-disposition", "content-transfer-encoding", "content-type"}));

    // And a reader gets the texts back as they were made to be.
    QVERIFY(m_reader.Logon(u"SalesSent"_s, "").ok());
    QVERIFY(m_reader.Inbox().LoadMessages().ok());
    std::unique_ptr<ReceivedMessage> m;
    QVERIFY(m_reader.Inbox().GetFirst(m).ok());
    QCOMPARE(m->Subject(), expectedSubject);
    QCOMPARE(m->Attachments().Count(), qsizetype(1));
    // Attachments are counted from 1.
    QCOMPARE(m->Attachments().Item(1).LongFileName(), expectedAttachment);
}

QTEST_GUILESS_MAIN(TestOutboundHeaders)
#include "tst_outbound_headers.moc"
