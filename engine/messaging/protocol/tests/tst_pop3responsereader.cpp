/*
 * Tests Pop3ResponseReader by queuing the kinds of answer it should expect, feeding it raw server
 * bytes in pieces, taking its parsed responses and then calling finish(). Every test goes through
 * ReadAnswers, which gathers the outcome of the feeding, the responses, the outcome of finish()
 * and the body bytes a RecordingSink received into one Read. The session test reads a whole
 * pipelined transcript. The data-driven tests cover dot-unstuffing and line ends in message
 * bodies, answers cut off before finish(), and malformed or oversized input that the reader
 * refuses.
 */
#include "pop3responsereader.h"
#include "protocolfixture.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Kind = Pop3Response::Kind;

namespace {

// Everything one run of ReadAnswers leaves behind, so a test can check each stage on its own.
struct Read
{
    // Outcome of feeding all the bytes: refused input fails here, while input that merely stops
    // early leaves it ok.
    Outcome fed;
    // Outcome of finish(): an answer left incomplete fails here, as cutOff checks, and after a
    // refusal it repeats fed's description.
    Outcome finished;
    // Taken before finish(), so it holds only the answers that the fed bytes completed.
    QList<Pop3Response> responses;
    // Receives message bodies already unstuffed, which is what the tests compare against.
    RecordingSink sink;
};

// The sink and entry limit are set, and every expected kind is queued, before any byte is fed; an
// answer with nothing queued for it is refused with "no answer was expected".
void ReadAnswers(Read& read, const QList<Kind>& expected, const QByteArray& bytes,
                 qsizetype pieceSize, qint64 entryLimit = Pop3ResponseReader::DefaultEntryLimit)
{
    Pop3ResponseReader reader;
    reader.setMessageSink(&read.sink);
    reader.setEntryLimit(entryLimit);
    // One expect() per pipelined command, in the order the answers arrive.
    for (const Kind kind : expected)
        reader.expect(kind);
    read.fed = FeedInPieces(reader, bytes, pieceSize);
    read.responses = reader.takeResponses();
    read.finished = reader.finish();
}

} // namespace

class TestPop3ResponseReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row from AddPieceSizes gives a pieceSize for the same transcript.
    void dovecotSession_data() { AddPieceSizes(); }
    void dovecotSession();
    void messageLines_data();
    void messageLines();
    void cutOff_data();
    void cutOff();
    void refused_data();
    void refused();
};

// A session as Dovecot answers it, with the commands pipelined.
void TestPop3ResponseReader::dovecotSession()
{
    QFETCH(qsizetype, pieceSize);
    // Ten answers in the same order as the kinds below; the capability list is a Lines answer and
    // the "-ERR" line answers a Message request.
    const QByteArray transcript = "+OK Dovecot (Debian) ready.\r\n"
                                  "+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nSASL PLAIN\r\n.\r\n"
                                  "+OK\r\n"
                                  "+OK Logged in.\r\n"
                                  "+OK 2 messages:\r\n1 120\r\n2 4000000000 extra\r\n.\r\n"
                                  "+OK\r\n1 000000015f6a3c01\r\n2 !~\r\n.\r\n"
                                  "+OK 12 octets\r\nSubject: a\r\n\r\n..\r\n.\r\n"
                                  "-ERR [IN-USE] no such message\r\n"
                                  "+OK Marked to be deleted.\r\n"
                                  "+OK Logging out, messages deleted.\r\n";
    Read read;
    ReadAnswers(read,
                {Kind::Status, Kind::Lines, Kind::Status, Kind::Status, Kind::Listing,
                 Kind::UniqueIds, Kind::Message, Kind::Message, Kind::Status, Kind::Status},
                transcript, pieceSize);
    QVERIFY2(read.fed.ok(), qPrintable(read.fed.description));
    QVERIFY2(read.finished.ok(), qPrintable(read.finished.description));
    const QList<Pop3Response>& r = read.responses;
    QCOMPARE(r.size(), 10);
    QVERIFY(r[0].ok);
    QCOMPARE(r[0].text, "Dovecot (Debian) ready.");
    // Only the lines between the status line and the terminating "." are kept.
    QCOMPARE(r[1].lines, (QList<QByteArray>{"CAPA", "TOP", "UIDL", "RESP-CODES", "SASL PLAIN"}));
    // A bare "+OK\r\n" gives empty text.
    QCOMPARE(r[2].text, "");
    // 4000000000 does not fit in 32 bits but is kept as a size; the trailing "extra" word is
    // dropped, and listing entries carry no id.
    const QList<Pop3Response::Entry> listing = {{1, 120, {}}, {2, 4000000000, {}}};
    QCOMPARE(r[4].entries, listing);
    // Unique-id entries carry a size of 0; "!~" passes because both bytes are printable.
    const QList<Pop3Response::Entry> ids = {{1, 0, "000000015f6a3c01"}, {2, 0, "!~"}};
    QCOMPARE(r[5].entries, ids);
    QCOMPARE(r[6].kind, Kind::Message);
    // 17 = "Subject: a\r\n" (12) + "\r\n" (2) + ".\r\n" (3) after ".." is unstuffed, not the 12
    // octets the status line announces.
    QCOMPARE(r[6].messageBytes, 17);
    QCOMPARE(read.sink.bytes, "Subject: a\r\n\r\n.\r\n");
    // The "-ERR" answer to a Message request is a response with ok false, and its text keeps the
    // bracketed response code.
    QVERIFY(!r[7].ok);
    QCOMPARE(r[7].text, "[IN-USE] no such message");
    QCOMPARE(r[9].text, "Logging out, messages deleted.");
}

void TestPop3ResponseReader::messageLines_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("dot-stuffed line") << QByteArray("..x\r\n.\r\n") << QByteArray(".x\r\n");
    QTest::newRow("dot-stuffed lone dot")
        << QByteArray("a\r\n..\r\nb\r\n.\r\n") << QByteArray("a\r\n.\r\nb\r\n");
    // Only a dot at the start of a line is removed, even when no second dot follows: ". ." becomes
    // " .", while "a." keeps its dot.
    QTest::newRow("a dot inside a line")
        << QByteArray("a.\r\n. .\r\n.\r\n") << QByteArray("a.\r\n .\r\n");
    // A CR that is not followed by LF stays in the text, so ".\r\r\n" is no terminator and only
    // loses its leading dot.
    QTest::newRow("CR inside a line")
        << QByteArray("a\rb\r\n.\r\r\n.\r\n") << QByteArray("a\rb\r\n\r\r\n");
    // Only CRLF ends a line, so ".\n" after a bare LF is message text, not
    // the end: the message cannot end early.
    QTest::newRow("bare LF is message text")
        << QByteArray("a\n.\nb\r\n.\r\n") << QByteArray("a\n.\nb\r\n");
    // The terminator alone gives an empty body and a messageBytes of 0.
    QTest::newRow("empty message") << QByteArray(".\r\n") << QByteArray();
    // The CR alone does not end the line, so the ".\r\n" after it is text in the middle of a line.
    QTest::newRow("terminator-like bytes after CR alone")
        << QByteArray("a\r.\r\n.\r\n") << QByteArray("a\r.\r\n");
}

void TestPop3ResponseReader::messageLines()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, message);
    for (const qsizetype pieceSize : {0, 1}) {
        Read read;
        // The status line is prepended here so each row holds only the body.
        ReadAnswers(read, {Kind::Message}, "+OK\r\n" + answer, pieceSize);
        QVERIFY2(read.fed.ok(), qPrintable(read.fed.description));
        QVERIFY2(read.finished.ok(), qPrintable(read.finished.description));
        QCOMPARE(read.responses.size(), 1);
        QCOMPARE(read.sink.bytes, message);
        // messageBytes counts the unstuffed bytes, the same ones the sink received.
        QCOMPARE(read.responses.first().messageBytes, message.size());
    }
}

void TestPop3ResponseReader::cutOff_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("error");

    // Lines of 23 bytes; 29730 = 1292 × 23 + 14, so the cut falls 14 bytes into a line.
    QByteArray message;
    while (message.size() < 30000)
        message += "a line of the message\r\n";
    message.truncate(29730);
    QTest::newRow("message cut inside a line")
        << Kind::Message << "+OK\r\n" + message << u"cut off after 29730 bytes"_s;
    // "abc\r\n" is 5 bytes; the missing terminating line is what makes the answer incomplete.
    QTest::newRow("message cut before its terminating line")
        << Kind::Message << QByteArray("+OK\r\nabc\r\n") << u"cut off after 5 bytes"_s;
    // Still 5: the "." and "\r" that might start the terminator are not counted, unlike the
    // partial text line in the first row.
    QTest::newRow("message cut inside its terminating line")
        << Kind::Message << QByteArray("+OK\r\nabc\r\n.\r") << u"cut off after 5 bytes"_s;
    // Two whole entry lines but no terminator; the count is reported in lines.
    QTest::newRow("listing cut") << Kind::UniqueIds << QByteArray("+OK\r\n1 a\r\n2 b\r\n")
                                 << u"cut off after 2 lines"_s;
    // A status line with no CRLF is reported as cut "inside" it.
    QTest::newRow("status line cut") << Kind::Status << QByteArray("+OK read") << u"inside"_s;
    QTest::newRow("no answer at all")
        << Kind::Status << QByteArray() << u"before the server answered"_s;
}

void TestPop3ResponseReader::cutOff()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, received);
    QFETCH(QString, error);
    for (const qsizetype pieceSize : {0, 1}) {
        Read read;
        ReadAnswers(read, {kind}, received, pieceSize);
        // Input that stops early is no error while feeding; only finish() reports it.
        QVERIFY2(read.fed.ok(), qPrintable(read.fed.description));
        QVERIFY(read.responses.isEmpty());
        // A cut-off answer yields no response at all, and finish() reports a NetworkError.
        QCOMPARE(read.finished.error, ErrorCode::NetworkError);
        QVERIFY2(read.finished.description.contains(error), qPrintable(read.finished.description));
    }
}

void TestPop3ResponseReader::refused_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("error");

    // "+OK" followed by more letters is refused, whereas "+OK " followed by text and "+OK\r\n" are
    // both accepted.
    QTest::newRow("not a status line")
        << Kind::Status << QByteArray("+OKAY\r\n") << u"Not a POP3 status line"_s;
    // 70000 bytes with no line end pass the 65536-byte bound on a status line.
    QTest::newRow("status line without a line end past the bound")
        << Kind::Status << "+OK " + QByteArray(70000, 'a') << u"longer than 65536 bytes"_s;
    QTest::newRow("status line ended by a bare LF")
        << Kind::Status << QByteArray("+OK\n") << u"bare LF"_s;
    // A CR inside a status line is refused, though inside a message body it is text.
    QTest::newRow("CR inside a status line")
        << Kind::Status << QByteArray("+OK a\rb\r\n") << u"A CR inside"_s;
    // The first "+OK" completes the one expected answer, and the second has nothing queued for it.
    QTest::newRow("an answer nobody asked for")
        << Kind::Status << QByteArray("+OK\r\n+OK\r\n") << u"no answer was expected"_s;
    // One byte past the 1048576-byte (1024 × 1024) bound on a message line.
    QTest::newRow("message line without a line end past the bound")
        << Kind::Message << "+OK\r\n" + QByteArray(1024 * 1024 + 1, 'a')
        << u"message line longer than 1048576"_s;
    QTest::newRow("unique id too long")
        << Kind::UniqueIds << "+OK\r\n1 " + QByteArray(71, 'a') + "\r\n.\r\n"
        << u"unique id of 71 characters"_s;
    QTest::newRow("unique id with a space")
        << Kind::UniqueIds << QByteArray("+OK\r\n1 a b\r\n.\r\n") << u"outside 0x21 to 0x7E"_s;
    QTest::newRow("listing without a number")
        << Kind::Listing << QByteArray("+OK\r\nx 100\r\n.\r\n") << u"without a message number"_s;
    // 4294967296 is 2^32, one past the largest 32-bit number, and is reported as no number at all.
    QTest::newRow("message number beyond 32 bits")
        << Kind::Listing << QByteArray("+OK\r\n4294967296 100\r\n.\r\n")
        << u"without a message number"_s;
    QTest::newRow("listing without a size")
        << Kind::Listing << QByteArray("+OK\r\n1 many\r\n.\r\n") << u"without a message size"_s;
    // refused() passes an entry limit of 3, so the fourth entry is refused.
    QTest::newRow("more entries than the limit")
        << Kind::UniqueIds << QByteArray("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n")
        << u"more than 3 lines"_s;
    QTest::newRow("listing line ended by a bare LF")
        << Kind::Lines << QByteArray("+OK\r\nTOP\n.\r\n") << u"bare LF"_s;
}

// Each is an error that names what was wrong, and the reader stays dead.
void TestPop3ResponseReader::refused()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, received);
    QFETCH(QString, error);
    for (const qsizetype pieceSize : {0, 1}) {
        Read read;
        // The limit of 3 applies to every row, but only the "more entries" row reaches it.
        ReadAnswers(read, {kind}, received, pieceSize, 3);
        QCOMPARE(read.fed.error, ErrorCode::NetworkError);
        QVERIFY2(read.fed.description.contains(error), qPrintable(read.fed.description));
        // The reader stays dead: finish() repeats the refusal rather than reporting anything new.
        QCOMPARE(read.finished.description, read.fed.description);
        // At most one response, because a row such as the unexpected second "+OK" completes one
        // answer before the refusal.
        QVERIFY(read.responses.size() <= 1);
    }
}

QTEST_GUILESS_MAIN(TestPop3ResponseReader)
#include "tst_pop3responsereader.moc"
