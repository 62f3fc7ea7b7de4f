// The IMAP response parser and the POP3 response reader on any bytes from a
// server, fed in pieces of any sizes. They must agree with themselves fed
// the same bytes whole; a message body may never get more bytes than were
// announced, and one reported complete got all of them; an answer reported
// complete had its terminating line; after an error every feed returns it.
//
// Input: byte 0 chooses the parser: 0 IMAP, 1 to 5 POP3 with the answer the
// reader expects on +OK (status, lines, listing, unique ids, message), each
// expected again for every later answer; bytes 1-4 are the sizes of the
// pieces, used in turn (0: everything left); the rest is what the server sent.

#include "fuzzcheck.h"
#include "imapresponseparser.h"
#include "pop3responsereader.h"

#include <cstdint>

namespace {

// Keeps what it got and checks it against the size each body announced.
class CheckingSink : public MessageSink
{
public:
    struct Message
    {
        qint64 announced = -1;
        qint64 written = 0;
    };

    Outcome beginMessage(quint32 sequenceNumber, qint64 announcedSize) override
    {
        Q_UNUSED(sequenceNumber);
        messages.append({announcedSize, 0});
        return Outcome::success();
    }
    Outcome write(const char* data, qsizetype size) override
    {
        FUZZ_CHECK(!messages.isEmpty(), QStringLiteral("bytes before any message began"));
        Message& message = messages.last();
        message.written += size;
        FUZZ_CHECK(
            message.announced < 0 || message.written <= message.announced,
            QStringLiteral("%1 bytes of a body of %2").arg(message.written).arg(message.announced));
        bytes.append(data, size);
        return Outcome::success();
    }

    QList<Message> messages;
    QByteArray bytes;
};

struct Run
{
    Outcome outcome;
    Outcome finished;
    int responses = 0;
    QByteArray sunk;
};

Run RunImap(const QByteArray& input, const quint8 pieces[4])
{
    ImapResponseParser parser;
    CheckingSink sink;
    parser.setMessageSink(&sink);
    Run run;
    qsizetype at = 0;
    qsizetype lineEnds = 0;
    qsizetype delivered = 0;
    for (int turn = 0; at < input.size() && run.outcome.ok(); ++turn) {
        const qsizetype piece = pieces[turn % 4] ? pieces[turn % 4] : input.size() - at;
        const qsizetype size = qMin(piece, input.size() - at);
        lineEnds += QByteArrayView(input.constData() + at, size).count('\n');
        run.outcome = parser.feed(input.constData() + at, size);
        at += size;
        for (const ImapResponse& response : parser.takeResponses()) {
            ++run.responses;
            if (response.body == ImapResponse::Body::Delivered) {
                // Bodies complete in the order they began.
                FUZZ_CHECK(delivered < sink.messages.size(),
                           QStringLiteral("a body reported that never began"));
                const CheckingSink::Message& message = sink.messages.at(delivered++);
                FUZZ_CHECK(response.bodyDeliveredSize == response.bodyAnnouncedSize &&
                               message.written == message.announced &&
                               message.written == response.bodyAnnouncedSize,
                           QStringLiteral("a body reported complete with %1 of %2 bytes")
                               .arg(message.written)
                               .arg(response.bodyAnnouncedSize));
            }
        }
        FUZZ_CHECK(
            run.responses <= lineEnds,
            QStringLiteral("%1 responses from %2 line ends").arg(run.responses).arg(lineEnds));
    }
    if (!run.outcome.ok()) {
        FUZZ_CHECK(parser.feed("* 1 EXISTS\r\n").description == run.outcome.description,
                   QStringLiteral("a dead parser took more bytes"));
        FUZZ_CHECK(!parser.hasResponses(), QStringLiteral("a dead parser gave a response"));
    }
    run.finished = parser.finish();
    run.sunk = sink.bytes;
    return run;
}

Run RunPop3(Pop3Response::Kind kind, const QByteArray& input, const quint8 pieces[4])
{
    Pop3ResponseReader reader;
    CheckingSink sink;
    reader.setMessageSink(&sink);
    reader.setEntryLimit(1000);
    for (qsizetype i = 0; i <= input.count('\n'); ++i)
        reader.expect(kind);
    const qsizetype terminator = input.indexOf("\r\n.\r\n");
    Run run;
    qsizetype at = 0;
    qsizetype lineEnds = 0;
    qsizetype delivered = 0;
    for (int turn = 0; at < input.size() && run.outcome.ok(); ++turn) {
        const qsizetype piece = pieces[turn % 4] ? pieces[turn % 4] : input.size() - at;
        const qsizetype size = qMin(piece, input.size() - at);
        run.outcome = reader.feed(input.constData() + at, size);
        for (qsizetype i = qMax<qsizetype>(at, 1); i < at + size; ++i)
            lineEnds += input.at(i - 1) == '\r' && input.at(i) == '\n';
        at += size;
        for (const Pop3Response& response : reader.takeResponses()) {
            ++run.responses;
            if (response.ok && kind != Pop3Response::Kind::Status)
                FUZZ_CHECK(terminator >= 0 && at >= terminator + 5,
                           QStringLiteral("a multi-line answer complete without its end line"));
            if (response.ok && kind == Pop3Response::Kind::Message)
                FUZZ_CHECK(delivered < sink.messages.size() &&
                               sink.messages.at(delivered++).written == response.messageBytes,
                           QStringLiteral("a message reported with the wrong size"));
        }
        FUZZ_CHECK(run.responses <= lineEnds,
                   QStringLiteral("%1 answers from fewer line ends").arg(run.responses));
    }
    if (!run.outcome.ok())
        FUZZ_CHECK(reader.feed("+OK\r\n").description == run.outcome.description,
                   QStringLiteral("a dead reader took more bytes"));
    run.finished = reader.finish();
    run.sunk = sink.bytes;
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int parser = data[0] % 6;
    const quint8 pieces[4] = {data[1], data[2], data[3], data[4]};
    const quint8 whole[4] = {0, 0, 0, 0};
    const QByteArray input(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));

    Run inPieces;
    Run atOnce;
    if (parser == 0) {
        inPieces = RunImap(input, pieces);
        atOnce = RunImap(input, whole);
    } else {
        const auto kind = Pop3Response::Kind(parser - 1);
        inPieces = RunPop3(kind, input, pieces);
        atOnce = RunPop3(kind, input, whole);
    }
    FUZZ_CHECK(inPieces.outcome.ok() == atOnce.outcome.ok() &&
                   inPieces.finished.ok() == atOnce.finished.ok() &&
                   inPieces.responses == atOnce.responses && inPieces.sunk == atOnce.sunk,
               QStringLiteral("pieces and whole differ: %1 / %2, %3 / %4 responses")
                   .arg(inPieces.outcome.description, atOnce.outcome.description)
                   .arg(inPieces.responses)
                   .arg(atOnce.responses));
    return 0;
}
