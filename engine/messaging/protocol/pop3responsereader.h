#pragma once

#include "messagesink.h"
#include "outcome.h"
#include "pop3response.h"

#include <QByteArray>
#include <QList>
#include <functional>

// Reads what a POP3 server sends, from bytes fed in any pieces, into complete
// answers in order. Before each command the caller says what its answer
// holds on +OK (expect()); commands may be pipelined. A multi-line answer is
// complete only with its terminating "." line: the end of the connection
// before it is an error from finish() that says how much arrived, never a
// shorter message. Anything malformed or over a bound below is an error
// (ErrorCode::NetworkError) after which the reader is dead and the caller
// must drop the connection; every later feed() returns the same error.
//
// Lines end with CRLF only. In a message a lone LF or CR is a byte of the
// message, not a line end, so that ".\n" can never end a message early; in
// status and listing lines, which never hold them, they are errors.
class Pop3ResponseReader
{
public:
    // The longest status line, and the longest line of a listing (CAPA,
    // LIST, UIDL).
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    // The longest line of a message: its bytes stream to the sink, but a
    // megabyte without a line end is not mail.
    static constexpr qint64 MaxMessageLineBytes = 1024 * 1024;
    // The longest unique id (RFC 1939: 1 to 70 characters 0x21 to 0x7E).
    static constexpr qsizetype MaxUniqueIdLength = 70;
    // The default of setEntryLimit().
    static constexpr qint64 DefaultEntryLimit = 1'000'000;

    Pop3ResponseReader() = default;
    Pop3ResponseReader(const Pop3ResponseReader&) = delete;
    Pop3ResponseReader& operator=(const Pop3ResponseReader&) = delete;

    // What the answer to the next command (or the greeting) holds on +OK.
    void expect(Pop3Response::Kind kind) { m_expected.append(kind); }
    // Where messages go; without a sink they are counted and dropped.
    void setMessageSink(MessageSink* sink) { m_sink = sink; }
    // The most lines of a CAPA, LIST or UIDL answer.
    void setEntryLimit(qint64 limit) { m_entryLimit = limit; }
    // Applied to a server's line before it is cut and quoted in an error: a
    // server may echo the logon, and a cut password is not recognised.
    void setQuotedTextFilter(std::function<QByteArray(const QByteArray&)> filter)
    {
        m_quotedTextFilter = std::move(filter);
    }

    Outcome feed(const char* data, qsizetype size);
    Outcome feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    // The connection has ended: an error if an answer was expected or cut off.
    Outcome finish();

    bool hasResponses() const { return !m_responses.isEmpty(); }
    QList<Pop3Response> takeResponses();
    bool failed() const { return !m_failure.ok(); }

private:
    enum class State
    {
        StatusLine,
        LineStart,
        Dot,
        DotCR,
        InLine,
    };

    bool statusByte(char c);
    bool statusLineEnd();
    bool listingByte(char c);
    bool listingLine();
    qsizetype messageBytes(const char* data, qsizetype size);
    bool flushMessage();
    bool complete();
    bool fail(const QString& description);
    // `line` as an error quotes it.
    QString quoted(const QByteArray& line) const;

    MessageSink* m_sink = nullptr;
    std::function<QByteArray(const QByteArray&)> m_quotedTextFilter;
    qint64 m_entryLimit = DefaultEntryLimit;
    Outcome m_failure;
    QList<Pop3Response::Kind> m_expected;
    QList<Pop3Response> m_responses;

    State m_state = State::StatusLine;
    Pop3Response m_current;
    QByteArray m_line;
    bool m_lastWasCR = false;
    qint64 m_lineBytes = 0;
    QByteArray m_out;
};
