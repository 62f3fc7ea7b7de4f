/*
 * Tests ImapResponseParser by feeding server exchanges, cut into reads of different sizes, and
 * checking three things: the responses it queues, the bytes its message sink receives, and the
 * error feed() or finish() reports. Parse builds a fresh parser for each run, with a RecordingSink
 * and a number limit, and records both outcomes. Message builds bodies whose parentheses, quotes
 * and literal announcement must pass through as plain bytes.
 */
#include "imapresponseparser.h"
#include "protocolfixture.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Kind = ImapResponse::Kind;
using Status = ImapResponse::Status;
using Body = ImapResponse::Body;

namespace {

// Everything one Parse run leaves behind; the sink lives here so that its bytes outlast the
// parser.
struct Parsed
{
    Outcome fed;
    Outcome finished;
    QList<ImapResponse> responses;
    RecordingSink sink;
};

void Parse(Parsed& parsed, const QByteArray& bytes, qsizetype pieceSize,
           qint64 numberLimit = ImapResponseParser::DefaultNumberLimit)
{
    ImapResponseParser parser;
    parser.setMessageSink(&parsed.sink);
    parser.setNumberLimit(numberLimit);
    parsed.fed = FeedInPieces(parser, bytes, pieceSize);
    // Responses are taken before finish(), so they hold what feed() completed; finish() is then
    // checked through its own outcome.
    parsed.responses = parser.takeResponses();
    parsed.finished = parser.finish();
}

// Returns exactly `size` bytes: a header, a blank line, then body lines holding "(", a quote and
// "{3}", cut wherever the size falls. The body therefore need not end with CRLF, and only the
// literal's count can end it.
QByteArray Message(qsizetype size)
{
    QByteArray message = "Subject: test\r\n\r\n";
    while (message.size() < size)
        message.append("line of the body, with a ( and a \" and a {3}\r\n");
    message.truncate(size);
    return message;
}

} // namespace

class TestImapResponseParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whole, byte by byte and 7 bytes at a time, from AddPieceSizes.
    void dovecotSession_data() { AddPieceSizes(); }
    void dovecotSession();
    void fetchFields_data();
    void fetchFields();
    void bodyCutOffIsNeverComplete_data();
    void bodyCutOffIsNeverComplete();
    void refused_data();
    void refused();
    void longSearchAnswer_data() { AddPieceSizes(); }
    void longSearchAnswer();
    void esearchSetStaysRanges();
};

// A whole session as Dovecot answers it, cut into reads in different ways.
void TestImapResponseParser::dovecotSession()
{
    QFETCH(qsizetype, pieceSize);
    const QByteArray message = Message(3000);
    const QByteArray transcript =
        "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ "
        "AUTH=PLAIN] Dovecot (Debian) ready.\r\n"
        "A1 OK [CAPABILITY IMAP4rev1 SASL-IR UIDPLUS ESEARCH] Logged in\r\n"
        "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
        "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags "
        "permitted.\r\n"
        "* 3 EXISTS\r\n"
        "* 0 RECENT\r\n"
        "* OK [UIDVALIDITY 1700000000] UIDs valid\r\n"
        "* OK [UIDNEXT 12] Predicted next UID\r\n"
        "A2 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\r\n"
        "* STATUS INBOX (MESSAGES 1000000000 UIDNEXT 4000000000)\r\n"
        "* ESEARCH (TAG \"A3\") UID COUNT 3 ALL 7:8,11 MIN 7\r\n"
        "A3 OK Search completed (0.001 + 0.000 secs).\r\n"
        "* 1 FETCH (UID 7 RFC822.SIZE 3000 FLAGS (\\Seen $Forwarded) BODY[] {3000}\r\n" +
        message +
        ")\r\n"
        "A4 OK Fetch completed (0.001 + 0.000 secs).\r\n"
        "* 1 FETCH (FLAGS (\\Seen \\Deleted) UID 7)\r\n"
        "A5 OK Store completed (0.001 + 0.000 secs).\r\n"
        "* 1 EXPUNGE\r\n"
        "A6 OK Expunge completed (0.001 + 0.000 secs).\r\n"
        "* LIST (\\HasNoChildren) \"/\" {5}\r\nINBOX\r\n"
        "* OK [ALERT] quota nearly used {5}\r\n"
        "* BYE Logging out\r\n"
        "A7 OK Logout completed (0.001 + 0.000 secs).\r\n";

    Parsed parsed;
    Parse(parsed, transcript, pieceSize);
    QVERIFY2(parsed.fed.ok(), qPrintable(parsed.fed.description));
    QVERIFY2(parsed.finished.ok(), qPrintable(parsed.finished.description));
    const QList<ImapResponse>& r = parsed.responses;
    // One response per line of the transcript, 22 in all; the FETCH with its literal body and the
    // LIST with its {5} mailbox each count once.
    QCOMPARE(r.size(), 22);

    QCOMPARE(r[0].kind, Kind::UntaggedStatus);
    QCOMPARE(r[0].status, Status::Ok);
    QCOMPARE(r[0].code, "CAPABILITY");
    // Eight capability words follow the code word, which is not among them.
    QCOMPARE(r[0].capabilities.size(), 8);
    QCOMPARE(r[0].capabilities.last(), "AUTH=PLAIN");
    QCOMPARE(r[0].text, "Dovecot (Debian) ready.");

    QCOMPARE(r[1].kind, Kind::Tagged);
    QCOMPARE(r[1].tag, "A1");
    QVERIFY(r[1].capabilities.contains("ESEARCH"));

    QCOMPARE(r[2].kind, Kind::Other);
    QCOMPARE(r[2].name, "FLAGS");
    QCOMPARE(r[2].rawText, "(\\Answered \\Flagged \\Deleted \\Seen \\Draft)");
    QCOMPARE(r[3].code, "PERMANENTFLAGS");
    QCOMPARE(r[3].codeArguments, "(\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)");
    QCOMPARE(r[4].kind, Kind::MessageCount);
    QCOMPARE(r[4].name, "EXISTS");
    QCOMPARE(r[4].number, 3u);
    QCOMPARE(r[5].name, "RECENT");
    QCOMPARE(r[7].code, "UIDNEXT");
    QCOMPARE(r[7].codeArguments, "12");
    QCOMPARE(r[8].code, "READ-WRITE");
    // A code with no arguments gives an empty codeArguments.
    QCOMPARE(r[8].codeArguments, "");

    QCOMPARE(r[9].kind, Kind::MailboxStatus);
    QCOMPARE(r[9].mailbox, "INBOX");
    // Values above 2^31, such as 4000000000, must come through intact.
    const QList<QPair<QByteArray, qint64>> items = {{"MESSAGES", 1000000000},
                                                    {"UIDNEXT", 4000000000}};
    QCOMPARE(r[9].statusItems, items);

    QCOMPARE(r[10].kind, Kind::Esearch);
    QCOMPARE(r[10].tag, "A3");
    QVERIFY(r[10].uidResults);
    QCOMPARE(r[10].count, 3u);
    QCOMPARE(r[10].min, 7u);
    // MIN was sent and MAX was not, so max stays empty.
    QVERIFY(!r[10].max);
    QList<quint32> uids;
    // Within a limit of 10, 7:8,11 expands to three UIDs, matching COUNT 3.
    QVERIFY(r[10].numbers.expand(10, uids).ok());
    QCOMPARE(uids, (QList<quint32>{7, 8, 11}));

    QCOMPARE(r[12].kind, Kind::Fetch);
    QCOMPARE(r[12].number, 1u);
    QCOMPARE(r[12].uid, 7u);
    QCOMPARE(r[12].rfc822Size, 3000u);
    QCOMPARE(r[12].flags, (QList<QByteArray>{"\\Seen", "$Forwarded"}));
    QCOMPARE(r[12].body, Body::Delivered);
    QCOMPARE(r[12].bodyAnnouncedSize, 3000);
    QCOMPARE(r[12].bodyDeliveredSize, 3000);
    QCOMPARE(parsed.sink.bytes, message);
    // The sink is begun once, with message number 1 and the announced literal size 3000.
    QCOMPARE(parsed.sink.begun, (QList<QPair<quint32, qint64>>{{1, 3000}}));

    QCOMPARE(r[14].kind, Kind::Fetch);
    QCOMPARE(r[14].uid, 7u);
    // A FETCH without a body part reports Absent, not an empty body.
    QCOMPARE(r[14].body, Body::Absent);
    QCOMPARE(r[16].kind, Kind::MessageCount);
    QCOMPARE(r[16].name, "EXPUNGE");

    QCOMPARE(r[18].name, "LIST");
    // The mailbox arrives as a literal that is not a message body: it stays in rawText,
    // announcement and CRLF included, and the sink check above shows it never reached the sink.
    QCOMPARE(r[18].rawText, "(\\HasNoChildren) \"/\" {5}\r\nINBOX");
    // Free text of a status ends the response even where it looks like a
    // literal's announcement.
    QCOMPARE(r[19].text, "quota nearly used {5}");
    QCOMPARE(r[20].status, Status::Bye);
    QCOMPARE(r[21].tag, "A7");
}

void TestImapResponseParser::fetchFields_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<int>("body");
    QTest::addColumn<QByteArray>("delivered");

    // The caller compares the UID with the one it asked for: the parser
    // reports the one the server sent, wherever it stands.
    QTest::newRow("the UID the server sent, not the one asked for")
        << QByteArray("* 4 FETCH (UID 8 BODY[] {3}\r\nabc)\r\n") << 8u << int(Body::Delivered)
        << QByteArray("abc");
    // The UID is found wherever it stands, here after the 3-byte literal.
    QTest::newRow("UID after the body") << QByteArray("* 4 FETCH (BODY[] {3}\r\nabc UID 9)\r\n")
                                        << 9u << int(Body::Delivered) << QByteArray("abc");
    // NIL is an outcome of its own, unlike the empty literal below, and sends nothing to the sink.
    QTest::newRow("NIL body") << QByteArray("* 4 FETCH (UID 8 BODY[] NIL)\r\n") << 8u
                              << int(Body::Nil) << QByteArray();
    // The escaped quote and backslash are undone, so the sink gets five bytes: a, a space, a
    // quote, b and a backslash.
    QTest::newRow("body as a quoted string")
        << QByteArray("* 4 FETCH (UID 8 RFC822 \"a \\\"b\\\\\")\r\n") << 8u << int(Body::Delivered)
        << QByteArray("a \"b\\");
    // BODY[] with a partial origin <0> still counts as the message.
    QTest::newRow("partial body with its origin")
        << QByteArray("* 4 FETCH (UID 8 BODY[]<0> {2}\r\nab)\r\n") << 8u << int(Body::Delivered)
        << QByteArray("ab");
    // {0} is a delivered body of no bytes, told apart from NIL.
    QTest::newRow("empty body") << QByteArray("* 4 FETCH (UID 8 BODY.PEEK[] {0}\r\n)\r\n") << 8u
                                << int(Body::Delivered) << QByteArray();
    // The section spec holds its own literal {4} carrying FROM, and the 11-byte literal that
    // follows is a header section, so neither reaches the sink and the body is Absent.
    QTest::newRow("a header section is not the message")
        << QByteArray("* 4 FETCH (UID 8 BODY[HEADER.FIELDS (SUBJECT {4}\r\nFROM)] {11}\r\n"
                      "Subject: x\n)\r\n")
        << 8u << int(Body::Absent) << QByteArray();
    // The 21 literal bytes are 12 for "A1 OK done" with CRLF and 9 for "* 1 BYE" with CRLF; they
    // must reach the sink untouched rather than be read as responses.
    QTest::newRow("lines inside the body that look like responses")
        << QByteArray("* 4 FETCH (UID 8 BODY[] {21}\r\nA1 OK done\r\n* 1 BYE\r\n)\r\n") << 8u
        << int(Body::Delivered) << QByteArray("A1 OK done\r\n* 1 BYE\r\n");
    // Nested lists, quoted strings and NIL in ENVELOPE and BODYSTRUCTURE are passed over until the
    // trailing UID.
    QTest::newRow("structure and envelope skipped")
        << QByteArray("* 4 FETCH (ENVELOPE (\"d\" \"s\" ((NIL NIL \"a\" \"b\")) NIL NIL NIL NIL "
                      "NIL NIL \"<m@x>\") BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
                      "\"us-ascii\") NIL NIL \"7bit\" 2 1)(\"text\" \"html\" NIL NIL NIL "
                      "\"7bit\" 2 1) \"alternative\") INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" "
                      "UID 8)\r\n")
        << 8u << int(Body::Absent) << QByteArray();
}

void TestImapResponseParser::fetchFields()
{
    QFETCH(QByteArray, answer);
    QFETCH(quint32, uid);
    QFETCH(int, body);
    QFETCH(QByteArray, delivered);

    for (const qsizetype pieceSize : {0, 1}) {
        Parsed parsed;
        Parse(parsed, answer, pieceSize);
        QVERIFY2(parsed.fed.ok(), qPrintable(parsed.fed.description));
        QVERIFY2(parsed.finished.ok(), qPrintable(parsed.finished.description));
        QCOMPARE(parsed.responses.size(), 1);
        const ImapResponse& fetch = parsed.responses.first();
        QCOMPARE(fetch.kind, Kind::Fetch);
        QCOMPARE(fetch.number, 4u);
        QCOMPARE(fetch.uid, uid);
        QCOMPARE(int(fetch.body), body);
        QCOMPARE(parsed.sink.bytes, delivered);
        // bodyDeliveredSize must equal what the sink actually received.
        QCOMPARE(fetch.bodyDeliveredSize, delivered.size());
    }
}

void TestImapResponseParser::bodyCutOffIsNeverComplete_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("error");

    const QByteArray start = "* 1 FETCH (UID 7 BODY[] {30000}\r\n";
    const QByteArray message = Message(30000);
    // 29730 of 30000 body bytes arrived; the error must give the message number and both counts.
    QTest::newRow("inside the body")
        << start + message.first(29730) << u"message 1 after 29730 of its 30000 bytes"_s;
    // The whole body has arrived, yet without the closing parenthesis and CRLF the FETCH is still
    // incomplete.
    QTest::newRow("after the body, before the closing parenthesis")
        << start + message << u"ended inside the response"_s;
    QTest::newRow("before the line end")
        << start + message + ")\r" << u"ended inside the response"_s;
    // A literal that is not a body is counted too: 3 of its 10 bytes.
    QTest::newRow("inside a kept literal")
        << QByteArray("* LIST () \"/\" {10}\r\nINB") << u"after 3 of its 10 bytes"_s;
}

void TestImapResponseParser::bodyCutOffIsNeverComplete()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, error);

    for (const qsizetype pieceSize : {0, 1}) {
        Parsed parsed;
        Parse(parsed, received, pieceSize);
        // Cut-off input is no error while feeding; only finish() reports it, and no partial FETCH
        // is ever queued.
        QVERIFY(parsed.fed.ok());
        QVERIFY(parsed.responses.isEmpty());
        QCOMPARE(parsed.finished.error, ErrorCode::NetworkError);
        QVERIFY2(parsed.finished.description.contains(error),
                 qPrintable(parsed.finished.description));
        // Never more than the announced 30000 bytes reach the sink.
        QVERIFY(parsed.sink.bytes.size() <= 30000);
    }
}

void TestImapResponseParser::refused_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("error");

    QTest::newRow("literal size beyond 64 bits")
        << QByteArray("* 1 FETCH (BODY[] {18446744073709551615}\r\n")
        << u"literal announced larger than"_s;
    // 1048577 is one byte over the 1048576 allowed for a literal that is not a body.
    QTest::newRow("literal that is not a body, over its bound")
        << QByteArray("* LIST () \"/\" {1048577}\r\n") << u"Literals of more than 1048576"_s;
    // 70000 bytes with no line end run past the 65536-byte line bound.
    QTest::newRow("line without a line end past the bound")
        << QByteArray("* OK ") + QByteArray(70000, 'a') << u"longer than 65536 bytes"_s;
    // 30000 empty literals of 6 bytes each make 180000 bytes; the expected error shows that they
    // count toward the 65536-byte bound even though each literal is empty.
    QTest::newRow("many short literals past the bound")
        << "* 1 FETCH (X (" + QByteArray("{0}\r\n ").repeated(30000) + "))\r\n"
        << u"longer than 65536 bytes"_s;
    QTest::newRow("bare LF line end") << QByteArray("* OK ready\n") << u"bare LF"_s;
    QTest::newRow("CR inside a line")
        << QByteArray("* OK rea\rdy\r\n") << u"CR not followed by LF"_s;
    // The explicit size 13 keeps the NUL inside the QByteArray; built from the char pointer alone,
    // it would end at the NUL.
    QTest::newRow("NUL byte") << QByteArray("* OK rea\0dy\r\n", 13) << u"NUL"_s;
    // 4294967296 is one more than the largest 32-bit value.
    QTest::newRow("UID beyond 32 bits")
        << QByteArray("* 1 FETCH (UID 4294967296)\r\n") << u"larger than 4294967295"_s;
    // 100 nested lists against a bound of 64.
    QTest::newRow("lists nested past the bound")
        << "* 1 FETCH (BODYSTRUCTURE " + QByteArray(100, '(') + QByteArray(100, ')') + ")\r\n"
        << u"nested deeper than 64"_s;
    QTest::newRow("non-synchronising literal in a response")
        << QByteArray("* 1 FETCH (BODY[] {5+}\r\nhello)\r\n") << u"non-synchronising"_s;
    QTest::newRow("two bodies in one FETCH")
        << QByteArray("* 1 FETCH (BODY[] {1}\r\na RFC822 {1}\r\nb)\r\n") << u"Two message bodies"_s;
    QTest::newRow("literal announced in the middle of a line")
        << QByteArray("* 1 FETCH (X {3} Y)\r\n") << u"literal in the middle of a line"_s;
    QTest::newRow("unknown tagged status")
        << QByteArray("A1 MAYBE later\r\n") << u"OK, NO or BAD expected"_s;
    QTest::newRow("unterminated quoted string")
        << QByteArray("* STATUS \"INBOX (MESSAGES 1)\r\n") << u"unterminated quoted"_s;
    QTest::newRow("bad escape in a quoted string")
        << QByteArray("* STATUS \"IN\\BOX\" (MESSAGES 1)\r\n") << u"bad escape"_s;
    QTest::newRow("UID 0") << QByteArray("* 1 FETCH (UID 0)\r\n") << u"UID 0"_s;
    QTest::newRow("SEARCH number beyond 32 bits")
        << QByteArray("* SEARCH 1 4294967296\r\n") << u"larger than 4294967295"_s;
    QTest::newRow("SEARCH number 0") << QByteArray("* SEARCH 1 0 2\r\n") << u"number 0"_s;
    // The error names the offending byte in hex: 'x' is 0x78, and the '*' in the next row is 0x2a.
    QTest::newRow("SEARCH of an unreadable byte")
        << QByteArray("* SEARCH 1 2x\r\n") << u"unexpected byte 0x78"_s;
    QTest::newRow("ESEARCH set with a star")
        << QByteArray("* ESEARCH UID ALL 1:*\r\n") << u"unexpected byte 0x2a"_s;
    QTest::newRow("ESEARCH with two sets")
        << QByteArray("* ESEARCH UID ALL 1:3 ALL 5\r\n") << u"misplaced ALL"_s;
    QTest::newRow("trailing bytes after a FETCH")
        << QByteArray("* 1 FETCH (UID 3) x\r\n") << u"end of the response expected"_s;
}

// Each is an error that names what was wrong, and the parser stays dead.
void TestImapResponseParser::refused()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, error);

    for (const qsizetype pieceSize : {0, 1}) {
        ImapResponseParser parser;
        const Outcome fed = FeedInPieces(parser, received, pieceSize);
        QCOMPARE(fed.error, ErrorCode::NetworkError);
        QVERIFY2(fed.description.contains(error), qPrintable(fed.description));
        QVERIFY(!parser.hasResponses());
        // A valid line after the failure yields the same error and no response.
        QCOMPARE(parser.feed("* 1 EXISTS\r\n").description, fed.description);
        QCOMPARE(parser.finish().description, fed.description);
        QVERIFY(!parser.hasResponses());
    }
}

// 100,000 UIDs, far over the bound of an ordinary line, are read number by
// number.
void TestImapResponseParser::longSearchAnswer()
{
    QFETCH(qsizetype, pieceSize);
    QByteArray answer = "* SEARCH";
    for (quint32 uid = 1; uid <= 200000; uid += 2)
        answer += ' ' + QByteArray::number(uid + 4000000000u);
    answer += "\r\nA1 OK done\r\n";
    QVERIFY(answer.size() > 1000000);

    Parsed parsed;
    Parse(parsed, answer, pieceSize);
    QVERIFY2(parsed.fed.ok(), qPrintable(parsed.fed.description));
    QCOMPARE(parsed.responses.size(), 2);
    const NumberSet& numbers = parsed.responses.first().numbers;
    QCOMPARE(numbers.count(), 100000);
    QCOMPARE(numbers.ranges().first().first, 4000000001u);
    QCOMPARE(numbers.ranges().last().last, 4000199999u);

    // The same answer under a number limit of 99999, one short of the 100000 sent, must fail; only
    // fed is checked, so what the reused Parsed kept from the first run does not matter.
    Parse(parsed, answer, 0, 99999);
    QVERIFY(parsed.fed.description.contains(u"more than 99999 numbers"_s));
}

void TestImapResponseParser::esearchSetStaysRanges()
{
    // One range of 4294967295 numbers written in 12 bytes.
    const QByteArray answer = "* ESEARCH (TAG \"A1\") UID ALL 1:4294967295\r\n";
    for (const qsizetype pieceSize : {0, 1}) {
        Parsed refused;
        Parse(refused, answer, pieceSize);
        // Under the default limit of 1000000, the set is refused.
        QVERIFY(refused.fed.description.contains(u"more than the limit of 1000000"_s));

        Parsed parsed;
        // With the limit raised to 4294967295, the set is accepted and kept as a single range.
        Parse(parsed, answer, pieceSize, 4294967295);
        QVERIFY2(parsed.fed.ok(), qPrintable(parsed.fed.description));
        QCOMPARE(parsed.responses.size(), 1);
        const ImapResponse& esearch = parsed.responses.first();
        QCOMPARE(esearch.tag, "A1");
        QCOMPARE(esearch.numbers.count(), 4294967295);
        QCOMPARE(esearch.numbers.ranges().size(), 1);
        QVERIFY(esearch.numbers.contains(4294967295u));
        QList<quint32> numbers;
        // Expanding under a limit of 1000000 fails and leaves the list untouched, here still
        // empty.
        QCOMPARE(esearch.numbers.expand(1000000, numbers).error, ErrorCode::NetworkError);
        QVERIFY(numbers.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestImapResponseParser)
#include "tst_imapresponseparser.moc"
