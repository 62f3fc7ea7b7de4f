#pragma once

#include "imapresponse.h"
#include "messagesink.h"
#include "outcome.h"

#include <QByteArray>
#include <QList>
#include <functional>

// Reads what an IMAP server sends, from bytes fed in any pieces (one byte at
// a time works), into complete responses in order. It is strict: anything
// that does not follow the grammar, crosses a bound below or could be read
// two ways is an error (ErrorCode::NetworkError, naming what was wrong), and
// after an error the parser is dead, so the caller must drop the connection;
// every later feed() returns the same error.
//
// Message bodies (BODY[], BODY.PEEK[], RFC822 of a FETCH) are not kept: their
// bytes go to the MessageSink as they arrive, and the FETCH response, which
// completes only after the body's last byte and the rest of its line, says
// how many were announced and delivered. A body cut off by the end of the
// connection is never reported: finish() then returns an error naming it.
//
// Line ends are CRLF only. A bare LF, or a CR not followed by LF, is refused:
// every IMAP server we know sends CRLF, and a line end guessed from a lone LF
// could shift where a literal starts.
class ImapResponseParser
{
public:
    // The longest text of one response outside its literals, all its lines
    // together (a FETCH split by literals counts as one).
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    // The longest SEARCH or ESEARCH line. Its numbers are read one by one as
    // they arrive and kept as ranges, never as a copy of the line.
    static constexpr qsizetype MaxSearchLineBytes = 16 * 1024 * 1024;
    // The literals of one response that are kept (everything but message
    // bodies: mailbox names, header fields) together.
    static constexpr qint64 MaxKeptLiteralBytes = 1024 * 1024;
    // The deepest nesting of parenthesised lists (BODYSTRUCTURE of nested
    // multiparts is the deepest in practice).
    static constexpr int MaxNestingDepth = 64;
    // The default of setNumberLimit().
    static constexpr qint64 DefaultNumberLimit = 1'000'000;

    ImapResponseParser() = default;
    ImapResponseParser(const ImapResponseParser&) = delete;
    ImapResponseParser& operator=(const ImapResponseParser&) = delete;

    // Where message bodies go; without a sink they are counted and dropped.
    void setMessageSink(MessageSink* sink) { m_sink = sink; }
    // The most numbers one SEARCH or ESEARCH result may cover; more is an
    // error. Kept as ranges, "1:4294967295" costs nothing until expanded.
    void setNumberLimit(qint64 limit) { m_numberLimit = limit; }
    // Applied to a server's line before it is cut and quoted in an error: a
    // server may echo the logon, and a cut password is not recognised.
    void setQuotedTextFilter(std::function<QByteArray(const QByteArray&)> filter)
    {
        m_quotedTextFilter = std::move(filter);
    }

    Outcome feed(const char* data, qsizetype size);
    Outcome feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    // The connection has ended: an error if it ended inside a response (a
    // message body cut short is named with the bytes it got).
    Outcome finish();

    bool hasResponses() const { return !m_responses.isEmpty(); }
    QList<ImapResponse> takeResponses();
    bool failed() const { return !m_failure.ok(); }

private:
    enum class State
    {
        Line,
        Literal,
        SearchNumbers,
        SetNumbers,
    };
    enum class SearchKind
    {
        None,
        Search,
        Esearch,
    };
    struct Literal
    {
        qsizetype textPosition = 0; // of its "{" in m_text
        qint64 size = 0;
        bool streamed = false;
        QByteArray bytes; // when not streamed
        qint64 delivered = 0;
    };
    bool lineByte(char c);
    bool endOfLine();
    bool searchByte(char c);
    bool setByte(char c);
    bool literalBytes(const char* data, qsizetype size, qsizetype& used);
    bool commitSearchNumber();
    bool commitSetRange();
    bool isStatusText() const;
    bool isMessageBodyLiteral(qsizetype brace);
    bool fail(const QString& description);
    void resetResponse();
    QString excerpt() const;

    // Reading the text of a complete response (m_text and its literals).
    bool parseResponse();
    bool parseUntagged(ImapResponse& response);
    bool parseFetch(ImapResponse& response);
    bool parseFetchBody(ImapResponse& response);
    bool parseEsearch(ImapResponse& response);
    bool parseMailboxStatus(ImapResponse& response);
    bool parseResponseText(ImapResponse& response);
    bool parseSection();
    bool parseFlagList(QList<QByteArray>& flags);
    bool skipValue(int depth);
    bool readAtom(QByteArray& atom);
    bool readNumber(quint64 max, quint64& number);
    bool readNumber32(quint32& number);
    bool readString(QByteArray& string, const Literal** streamed = nullptr);
    bool readAstring(QByteArray& string);
    bool expect(char c);
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text.at(m_at); }
    bool syntaxError(const QString& what);
    QByteArray rawRest() const;

    MessageSink* m_sink = nullptr;
    std::function<QByteArray(const QByteArray&)> m_quotedTextFilter;
    qint64 m_numberLimit = DefaultNumberLimit;
    Outcome m_failure;
    QList<ImapResponse> m_responses;

    State m_state = State::Line;
    QByteArray m_text;
    QList<Literal> m_literals;
    qsizetype m_lineStart = 0; // where the text of the current line starts
    qint64 m_keptLiteralBytes = 0;
    qint64 m_literalRemaining = 0;
    bool m_bodyStreamed = false;
    quint32 m_fetchNumber = 0;

    // Where the scan of the text stands, for the literal and search decisions.
    bool m_lastWasCR = false;
    bool m_inQuote = false;
    bool m_escape = false;
    int m_depth = 0;

    // SEARCH and ESEARCH lines, read number by number.
    SearchKind m_searchKind = SearchKind::None;
    bool m_setSeen = false;
    qsizetype m_lineBytes = 0;
    quint64 m_number = 0;
    bool m_haveNumber = false;
    bool m_rangeOpen = false;
    quint32 m_rangeFirst = 0;
    NumberSet m_numbers;

    // The reading of a complete response.
    qsizetype m_at = 0;
    qsizetype m_nextLiteral = 0;
};
