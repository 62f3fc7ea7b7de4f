/*
 * Turns POP3 server bytes, fed in any pieces, into queued Pop3Response values. feed() drives one
 * state machine. Status lines go byte by byte through statusByte and statusLineEnd, which pairs
 * each line with the next expect()ed kind. A multi-line +OK answer then goes through listingByte
 * and listingLine, or, for a message, through the dot states and messageBytes, which buffer into
 * m_out and hand it to the sink via flushMessage. complete() queues the answer and returns to
 * status lines, and every error goes through fail(), which keeps only the first.
 */
#include "pop3responsereader.h"

#include <cstring>
#include <limits>

namespace {

// Message bytes are handed to the sink in pieces of about this size.
constexpr qsizetype SinkPieceBytes = 64 * 1024;

// Accepts only a nonempty run of ASCII digits and checks the bound after each digit: with max
// 0xFFFFFFFF, "4294967296" fails on its last digit.
bool ReadNumber(const QByteArray& digits, quint64 max, quint64& value)
{
    if (digits.isEmpty())
        return false;
    value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + quint64(c - '0');
        if (value > max)
            return false;
    }
    return true;
}

// Shows at most 60 bytes, printable ASCII as it is and any other byte as \xNN, with "..." when
// cut, all in double quotes, so an error message stays one short readable line.
QString Printable(const QByteArray& bytes)
{
    constexpr qsizetype shown = 60;
    QString out;
    for (const char c : bytes.first(qMin(bytes.size(), shown))) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            out += QChar(char16_t(u));
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    if (bytes.size() > shown)
        out += QStringLiteral("...");
    return u'"' + out + u'"';
}

} // namespace

QList<Pop3Response> Pop3ResponseReader::takeResponses()
{
    QList<Pop3Response> responses;
    responses.swap(m_responses);
    return responses;
}

QString Pop3ResponseReader::quoted(const QByteArray& line) const
{
    // The filter sees the whole line before Printable cuts it to 60 bytes.
    return Printable(m_quotedTextFilter ? m_quotedTextFilter(line) : line);
}

bool Pop3ResponseReader::fail(const QString& description)
{
    // Only the first failure is kept; the false return lets callers write return fail(...).
    if (m_failure.ok())
        m_failure = Outcome::failure(ErrorCode::NetworkError, description);
    return false;
}

Outcome Pop3ResponseReader::feed(const char* data, qsizetype size)
{
    qsizetype at = 0;
    while (m_failure.ok() && at < size) {
        if (m_state == State::StatusLine) {
            statusByte(data[at++]);
            continue;
        }
        if (m_current.kind != Pop3Response::Kind::Message) {
            listingByte(data[at++]);
            continue;
        }
        const char c = data[at];
        switch (m_state) {
        case State::LineStart:
            m_lineBytes = 0;
            if (c == '.') {
                m_state = State::Dot;
                ++at;
            } else {
                m_state = State::InLine;
            }
            break;
        case State::Dot:
            // ".\r\n" ends the message; any other line loses its first dot.
            if (c == '\r') {
                m_state = State::DotCR;
                ++at;
            } else {
                // The dot was consumed at LineStart and never reaches m_out: a stuffed ".." line
                // keeps one dot, and ".x" becomes "x".
                m_state = State::InLine;
            }
            break;
        case State::DotCR:
            if (c == '\n') {
                ++at;
                complete();
            } else {
                // A CR after a lone dot that is not followed by LF is message data: ".\rX" is kept
                // as "\rX", and the current byte is read again as part of the line.
                m_out.append('\r');
                m_lineBytes = 1;
                m_lastWasCR = true;
                m_state = State::InLine;
            }
            break;
        case State::InLine:
            at += messageBytes(data + at, size - at);
            break;
        case State::StatusLine:
            break;
        }
    }
    // Whatever this feed brought of a message reaches the sink before feed() returns, not only in
    // 64 KiB pieces.
    if (m_failure.ok() && m_state != State::StatusLine &&
        m_current.kind == Pop3Response::Kind::Message)
        flushMessage();
    return m_failure;
}

Outcome Pop3ResponseReader::finish()
{
    if (!m_failure.ok())
        return m_failure;
    if (m_state != State::StatusLine) {
        // Leftover bytes are written first, so the byte count in the error matches what arrived;
        // if that write fails, the sink's own error is kept instead.
        if (m_current.kind == Pop3Response::Kind::Message) {
            if (flushMessage())
                fail(QStringLiteral("The message was cut off after %1 bytes: the connection "
                                    "ended before its terminating line")
                         .arg(m_current.messageBytes));
        } else {
            fail(QStringLiteral("The server's list was cut off after %1 lines: the connection "
                                "ended before its terminating line")
                     .arg(m_current.lines.size() + m_current.entries.size()));
        }
    } else if (!m_line.isEmpty() || m_lastWasCR) {
        fail(QStringLiteral("The connection ended inside the status line %1").arg(quoted(m_line)));
    } else if (!m_expected.isEmpty()) {
        fail(QStringLiteral("The connection ended before the server answered"));
    }
    return m_failure;
}

bool Pop3ResponseReader::statusByte(char c)
{
    if (m_lastWasCR) {
        m_lastWasCR = false;
        if (c != '\n')
            return fail(QStringLiteral("A CR inside the status line %1").arg(quoted(m_line)));
        return statusLineEnd();
    }
    if (c == '\r') {
        m_lastWasCR = true;
        return true;
    }
    if (c == '\n')
        return fail(QStringLiteral("A status line ended by a bare LF: %1").arg(quoted(m_line)));
    // Checked before appending, so a status line of exactly 65536 bytes plus CRLF passes and the
    // 65537th byte fails.
    if (m_line.size() >= MaxLineBytes)
        return fail(QStringLiteral("A status line longer than %1 bytes: %2")
                        .arg(MaxLineBytes)
                        .arg(quoted(m_line)));
    m_line.append(c);
    return true;
}

bool Pop3ResponseReader::statusLineEnd()
{
    if (m_expected.isEmpty())
        return fail(
            QStringLiteral("The server sent %1 when no answer was expected").arg(quoted(m_line)));
    Pop3Response response;
    // Answers pair with expectations in order, so pipelined commands stay aligned; an -ERR still
    // uses up its expectation.
    response.kind = m_expected.takeFirst();
    // A word counts only if it is whole, in any case: "+ok" and "+OK done" match, "+OKAY" does
    // not.
    const auto starts = [this](const char* word, qsizetype length) {
        return m_line.first(qMin(m_line.size(), length)).compare(word, Qt::CaseInsensitive) == 0 &&
               (m_line.size() == length || m_line.at(length) == ' ');
    };
    if (starts("+OK", 3))
        response.ok = true;
    else if (!starts("-ERR", 4))
        return fail(QStringLiteral("Not a POP3 status line: %1").arg(quoted(m_line)));
    const qsizetype textStart = response.ok ? 4 : 5;
    response.text = m_line.size() > textStart ? m_line.mid(textStart) : QByteArray();
    m_line.clear();
    if (!response.ok || response.kind == Pop3Response::Kind::Status) {
        m_responses.append(std::move(response));
        return true;
    }
    m_current = std::move(response);
    m_state = State::LineStart;
    m_lineBytes = 0;
    // POP3 has no message number and announces no size, hence 0 and -1. A sink's refusal is stored
    // as it is, keeping its own error code.
    if (m_current.kind == Pop3Response::Kind::Message && m_sink) {
        const Outcome begun = m_sink->beginMessage(0, -1);
        if (!begun.ok()) {
            m_failure = begun;
            return false;
        }
    }
    return true;
}

bool Pop3ResponseReader::listingByte(char c)
{
    switch (m_state) {
    // The same dot rules as for messages, but one byte at a time. A byte that does not end the dot
    // handling falls through to the line code below.
    case State::LineStart:
        if (c == '.') {
            m_state = State::Dot;
            return true;
        }
        m_state = State::InLine;
        break;
    case State::Dot:
        if (c == '\r') {
            m_state = State::DotCR;
            return true;
        }
        m_state = State::InLine; // the first dot of the line goes
        break;
    case State::DotCR:
        // Unlike a message, a listing cannot hold a CR, so "." followed by a CR and then anything
        // but LF is an error.
        if (c != '\n')
            return fail(QStringLiteral("A CR inside a line of the server's list"));
        return complete();
    case State::InLine:
    case State::StatusLine:
        break;
    }
    if (m_lastWasCR) {
        m_lastWasCR = false;
        if (c != '\n')
            return fail(
                QStringLiteral("A CR inside the line %1 of the server's list").arg(quoted(m_line)));
        m_state = State::LineStart;
        return listingLine();
    }
    if (c == '\r') {
        m_lastWasCR = true;
        return true;
    }
    if (c == '\n')
        return fail(QStringLiteral("A line of the server's list ended by a bare LF: %1")
                        .arg(quoted(m_line)));
    if (m_line.size() >= MaxLineBytes)
        return fail(QStringLiteral("A line of the server's list longer than %1 bytes: %2")
                        .arg(MaxLineBytes)
                        .arg(quoted(m_line)));
    m_line.append(c);
    return true;
}

bool Pop3ResponseReader::listingLine()
{
    // Checked before the line is kept, so at most m_entryLimit lines are accepted: with the
    // default, the 1,000,001st line fails.
    if (m_current.lines.size() + m_current.entries.size() >= m_entryLimit)
        return fail(
            QStringLiteral("A list of more than %1 lines from the server").arg(m_entryLimit));
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (m_current.kind == Pop3Response::Kind::Lines) {
        m_current.lines.append(line);
        return true;
    }
    const qsizetype space = line.indexOf(' ');
    quint64 number = 0;
    // LIST and UIDL lines need a message number from 1 to 4294967295 followed by a space; "1"
    // alone, "0 120" and "x 120" are refused.
    if (space < 0 || !ReadNumber(line.first(space), 0xFFFFFFFFu, number) || number == 0)
        return fail(QStringLiteral("A line of the server's list without a message number: %1")
                        .arg(quoted(line)));
    Pop3Response::Entry entry;
    entry.number = quint32(number);
    const QByteArray rest = line.mid(space + 1);
    if (m_current.kind == Pop3Response::Kind::Listing) {
        // Anything after the size is the server's own business.
        const qsizetype end = rest.indexOf(' ');
        quint64 size = 0;
        // The size is the first token after the number: "3 120 extra" gives 120, while "3 " and "3
        // 120" have an empty token and fail.
        if (!ReadNumber(end < 0 ? rest : rest.first(end),
                        quint64(std::numeric_limits<qint64>::max()), size))
            return fail(QStringLiteral("A line of the LIST answer without a message size: %1")
                            .arg(quoted(line)));
        entry.size = qint64(size);
    } else {
        // The unique id is all of the line after the first space, so any further space is caught
        // by the character check below.
        if (rest.isEmpty() || rest.size() > MaxUniqueIdLength)
            return fail(QStringLiteral("A unique id of %1 characters (1 to %2 allowed): %3")
                            .arg(rest.size())
                            .arg(MaxUniqueIdLength)
                            .arg(quoted(line)));
        for (const char c : rest) {
            // Whether char is signed or not, a byte of 0x80 or more falls outside this range and
            // is refused.
            if (c < 0x21 || c > 0x7e)
                return fail(QStringLiteral("A unique id with a character outside 0x21 to 0x7E: %1")
                                .arg(quoted(line)));
        }
        entry.uniqueId = rest;
    }
    m_current.entries.append(entry);
    return true;
}

// Message bytes up to and including the next LF (or all of them): a line
// ends at CRLF only.
qsizetype Pop3ResponseReader::messageBytes(const char* data, qsizetype size)
{
    const auto* lf = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
    const qsizetype run = lf ? lf - data + 1 : size;
    m_lineBytes += run;
    // m_lineBytes has counted since the last CRLF, across runs and feeds and across lone LFs, so
    // more than 1 MiB without a CRLF fails. The run still counts as consumed, and the failure
    // stops feed().
    if (m_lineBytes > MaxMessageLineBytes) {
        fail(QStringLiteral("A message line longer than %1 bytes, after %2 bytes of the message")
                 .arg(MaxMessageLineBytes)
                 .arg(m_current.messageBytes + m_out.size()));
        return run;
    }
    m_out.append(data, run);
    if (lf) {
        // A CRLF split between reads still ends a line, because a run that is just "\n" uses
        // m_lastWasCR from the previous run. A lone LF leaves the state InLine, so a following "."
        // is kept as data.
        const bool lineEnd = run >= 2 ? data[run - 2] == '\r' : m_lastWasCR;
        m_lastWasCR = false;
        if (lineEnd)
            m_state = State::LineStart;
    } else {
        m_lastWasCR = data[run - 1] == '\r';
    }
    if (m_out.size() >= SinkPieceBytes)
        flushMessage();
    return run;
}

bool Pop3ResponseReader::flushMessage()
{
    if (m_out.isEmpty())
        return true;
    if (m_sink) {
        const Outcome written = m_sink->write(m_out.constData(), m_out.size());
        if (!written.ok()) {
            m_failure = written;
            return false;
        }
    }
    // Counted only after a successful write, so messageBytes is what the sink accepted; without a
    // sink, the bytes are counted and dropped.
    m_current.messageBytes += m_out.size();
    m_out.resize(0);
    return true;
}

bool Pop3ResponseReader::complete()
{
    if (!flushMessage())
        return false;
    m_responses.append(std::exchange(m_current, Pop3Response()));
    m_state = State::StatusLine;
    m_lastWasCR = false;
    m_lineBytes = 0;
    return true;
}
