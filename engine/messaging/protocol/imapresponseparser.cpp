/*
 * Turns the byte stream of an IMAP server into ImapResponse values in two stages. feed drives a
 * small state machine. lineByte gathers the response text while tracking quotes and parenthesis
 * depth. endOfLine either registers an announced literal, which is kept, or streamed to the
 * message sink when it is a whole-message FETCH body, or it parses the finished response. SEARCH
 * numbers and the ESEARCH ALL set skip the text entirely and go through searchByte and setByte.
 * parseResponse then walks m_text with the cursor m_at, takes literals from m_literals in order,
 * and appends the result for takeResponses. The first failure is kept and stops all later feeding;
 * finish reports a response that the end of the connection cut short.
 */
#include "imapresponseparser.h"

#include <limits>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ATOM-CHAR: any 7-bit character but controls and the atom specials.
bool IsAtomChar(char c)
{
    // Controls, DEL and bytes above 0x7f are excluded first; the switch then drops the specials.
    // ']' is excluded here; readers that accept it in tags and astrings test for it separately.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1f || u >= 0x7f)
        return false;
    switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
        return false;
    default:
        return true;
    }
}

// A whole-word match ignoring ASCII case; a prefix does not match.
bool SameWord(const QByteArray& a, const char* b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString Printable(const QByteArray& bytes)
{
    QString out;
    // Printable ASCII is kept; any other byte becomes a hex escape, so a CR shows as \x0d.
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            out += QChar(char16_t(u));
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return out;
}

} // namespace

QList<ImapResponse> ImapResponseParser::takeResponses()
{
    QList<ImapResponse> responses;
    // Hands over the collected responses and leaves the internal list empty in one step.
    responses.swap(m_responses);
    return responses;
}

bool ImapResponseParser::fail(const QString& description)
{
    // Only the earliest failure is kept. The return value is always false, so callers can write
    // return fail(...).
    if (m_failure.ok())
        m_failure = Outcome::failure(ErrorCode::NetworkError, description);
    return false;
}

QString ImapResponseParser::excerpt() const
{
    constexpr qsizetype shown = 60;
    // The filter runs before truncation so that what it hides never shows. At most 60 bytes are
    // quoted, with "..." when there are more.
    const QByteArray line = m_quotedTextFilter ? m_quotedTextFilter(m_text) : m_text;
    QString text = Printable(line.first(qMin(line.size(), shown)));
    if (line.size() > shown)
        text += QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(text);
}

void ImapResponseParser::resetResponse()
{
    // Every per-response field returns to its start, so the next byte opens a new response; this
    // runs after each parsed response.
    m_state = State::Line;
    m_text.resize(0);
    m_literals.clear();
    m_lineStart = 0;
    m_keptLiteralBytes = 0;
    m_literalRemaining = 0;
    m_bodyStreamed = false;
    m_fetchNumber = 0;
    m_lastWasCR = false;
    m_inQuote = false;
    m_escape = false;
    m_depth = 0;
    m_searchKind = SearchKind::None;
    m_setSeen = false;
    m_lineBytes = 0;
    m_number = 0;
    m_haveNumber = false;
    m_rangeOpen = false;
    m_numbers = NumberSet();
}

Outcome ImapResponseParser::feed(const char* data, qsizetype size)
{
    qsizetype at = 0;
    // A literal takes as many bytes as it still needs in one step; the other states take one byte
    // at a time. After a failure, the rest of data is left unread.
    while (m_failure.ok() && at < size) {
        switch (m_state) {
        case State::Literal: {
            qsizetype used = 0;
            literalBytes(data + at, size - at, used);
            at += used;
            break;
        }
        case State::Line:
            lineByte(data[at++]);
            break;
        case State::SearchNumbers:
            searchByte(data[at++]);
            break;
        case State::SetNumbers:
            setByte(data[at++]);
            break;
        }
    }
    return m_failure;
}

Outcome ImapResponseParser::finish()
{
    if (!m_failure.ok())
        return m_failure;
    // The report says how far the literal got: a 500-byte body with 200 bytes still due gives got
    // = 300.
    if (m_state == State::Literal) {
        const Literal& literal = m_literals.last();
        const qint64 got = literal.size - m_literalRemaining;
        if (literal.streamed)
            fail(QStringLiteral("The connection ended inside the body of message %1 after %2 of "
                                "its %3 bytes")
                     .arg(m_fetchNumber)
                     .arg(got)
                     .arg(literal.size));
        else
            fail(QStringLiteral("The connection ended inside a literal after %1 of its %2 bytes "
                                "in the response %3")
                     .arg(got)
                     .arg(literal.size)
                     .arg(excerpt()));
    } else if (!m_text.isEmpty() || m_lastWasCR || m_state != State::Line) {
        // Kept text, a pending CR or a search state means a response had begun without ending in
        // CRLF.
        fail(QStringLiteral("The connection ended inside the response %1").arg(excerpt()));
    }
    return m_failure;
}

bool ImapResponseParser::lineByte(char c)
{
    // A CR must be followed by LF, and the pair ends the line; a bare LF and a lone CR are both
    // refused.
    if (m_lastWasCR) {
        if (c != '\n')
            return fail(
                QStringLiteral("A CR not followed by LF in the response %1").arg(excerpt()));
        m_lastWasCR = false;
        return endOfLine();
    }
    if (c == '\n')
        return fail(QStringLiteral("A line ended by a bare LF in the response %1").arg(excerpt()));
    if (c == '\r') {
        m_lastWasCR = true;
        return true;
    }
    if (c == '\0')
        return fail(QStringLiteral("A NUL byte in the response %1").arg(excerpt()));
    // Tested before appending, so m_text never grows past MaxLineBytes. Search numbers escape this
    // limit only because they are not appended.
    if (m_text.size() >= MaxLineBytes)
        return fail(QStringLiteral("A response line longer than %1 bytes: %2")
                        .arg(MaxLineBytes)
                        .arg(excerpt()));
    m_text.append(c);

    // Inside a quoted string, brackets, spaces and braces are data. A backslash makes the next
    // byte ordinary, so an escaped quote does not close the string.
    if (m_inQuote) {
        if (m_escape)
            m_escape = false;
        else if (c == '\\')
            m_escape = true;
        else if (c == '"')
            m_inQuote = false;
        return true;
    }
    if (c == '"') {
        m_inQuote = true;
    } else if (c == '(') {
        ++m_depth;
    } else if (c == ')') {
        // Depth never goes below zero, so a stray ')' does not upset the depth tests that follow.
        if (m_depth > 0)
            --m_depth;
    } else if (c == ' ' && m_literals.isEmpty()) {
        // SEARCH and ESEARCH answers can be far longer than any other line:
        // their numbers are read as they come rather than kept as text.
        if (m_searchKind == SearchKind::None && m_text.size() == 9 &&
            SameWord(m_text, "* SEARCH ")) {
            // The trailing space is dropped so the text reads "* SEARCH". m_lineBytes carries on
            // from the 9 bytes already seen, and later bytes go to searchByte.
            m_text.chop(1);
            m_searchKind = SearchKind::Search;
            m_lineBytes = m_text.size() + 1;
            m_state = State::SearchNumbers;
        } else if (m_searchKind == SearchKind::None && m_text.size() == 10 &&
                   SameWord(m_text, "* ESEARCH ")) {
            // ESEARCH stays in line mode; only its ALL set is read number by number, after the
            // correlator and any UID word.
            m_searchKind = SearchKind::Esearch;
        } else if (m_searchKind == SearchKind::Esearch && !m_setSeen && m_depth == 0 &&
                   m_text.size() >= 5 && SameWord(m_text.last(5), " ALL ")) {
            // " ALL " at the top level is removed from the text, so parseEsearch never sees it.
            // m_lineBytes keeps the true length, and m_setSeen stops a second ALL from being read
            // as a set.
            m_text.chop(5);
            m_setSeen = true;
            m_lineBytes = m_text.size() + 5;
            m_state = State::SetNumbers;
        }
    }
    return true;
}

// The response is whole unless its line ends with a literal's announcement.
bool ImapResponseParser::endOfLine()
{
    // A line ending in "{n}" outside quotes announces a literal unless it is free status text. For
    // "* 3 FETCH (BODY[] {120}", brace lands on the "{", there are 3 digits, and the size is 120.
    if (!m_inQuote && m_text.endsWith('}') && !isStatusText()) {
        const qsizetype close = m_text.size() - 1;
        const bool plus = close > 0 && m_text.at(close - 1) == '+';
        const qsizetype digitsEnd = plus ? close - 1 : close;
        qsizetype brace = digitsEnd - 1;
        while (brace >= 0 && IsDigit(m_text.at(brace)))
            --brace;
        // Only this line can announce a literal: what ends the text may be
        // the announcement of the literal just read.
        if (brace < m_lineStart)
            brace = -1;
        // "{n+}" is the non-synchronising form; a server may not send it. brace < digitsEnd - 1
        // requires at least one digit.
        if (brace >= 0 && m_text.at(brace) == '{' && brace < digitsEnd - 1 && plus)
            return fail(QStringLiteral("A non-synchronising literal in a server response %1")
                            .arg(excerpt()));
        if (brace >= 0 && m_text.at(brace) == '{' && brace < digitsEnd - 1) {
            const qsizetype digits = m_text.size() - 2 - brace;
            quint64 size = 0;
            // With at most 19 digits the value stays below 10^19, inside quint64, so testing
            // against the qint64 maximum after each digit catches any too-large size without
            // wrapping.
            bool tooLarge = digits > 19;
            for (qsizetype i = brace + 1; !tooLarge && i < m_text.size() - 1; ++i) {
                size = size * 10 + quint64(m_text.at(i) - '0');
                tooLarge = size > quint64(std::numeric_limits<qint64>::max());
            }
            if (tooLarge)
                return fail(QStringLiteral("A literal announced larger than %1 bytes: %2")
                                .arg(std::numeric_limits<qint64>::max())
                                .arg(excerpt()));
            Literal literal;
            literal.textPosition = brace;
            literal.size = qint64(size);
            literal.streamed = isMessageBodyLiteral(brace);
            // A whole-message body goes straight to the sink and is never held in memory; one
            // response may carry only one.
            if (literal.streamed) {
                if (m_bodyStreamed)
                    return fail(QStringLiteral("Two message bodies in one FETCH response %1")
                                    .arg(excerpt()));
                m_bodyStreamed = true;
                if (m_sink) {
                    // The sink learns the message number and the announced size before its first
                    // byte.
                    const Outcome begun = m_sink->beginMessage(m_fetchNumber, literal.size);
                    if (!begun.ok()) {
                        m_failure = begun;
                        return false;
                    }
                }
            } else {
                // Kept literals share one budget per response. Written as a subtraction so the sum
                // cannot overflow: with a limit of 1000 and 900 kept, a 200-byte literal is
                // refused.
                if (literal.size > MaxKeptLiteralBytes - m_keptLiteralBytes)
                    return fail(QStringLiteral("Literals of more than %1 bytes in the response %2")
                                    .arg(MaxKeptLiteralBytes)
                                    .arg(excerpt()));
                m_keptLiteralBytes += literal.size;
            }
            m_literals.append(literal);
            // Only a "{" from here on can announce the next literal, since the text before it
            // includes literal announcements already handled.
            m_lineStart = m_text.size();
            m_literalRemaining = literal.size;
            // A zero-size literal takes no bytes, so line mode continues at once.
            if (m_literalRemaining > 0)
                m_state = State::Literal;
            return true;
        }
    }
    // No literal is pending, so the whole response, literals included, is parsed and then cleared.
    if (!parseResponse())
        return false;
    resetResponse();
    return true;
}

// Status responses and continuations end in free text, where "{5}" is text.
bool ImapResponseParser::isStatusText() const
{
    // "+" lines are continuations; otherwise the second word decides. So "A1 OK {5}" and "* BYE
    // {5}" are text, while "* 3 FETCH (X {5}" is not.
    if (m_text.startsWith('+'))
        return true;
    const qsizetype first = m_text.indexOf(' ');
    if (first < 0)
        return false;
    qsizetype second = m_text.indexOf(' ', first + 1);
    if (second < 0)
        second = m_text.size();
    const QByteArray word = m_text.mid(first + 1, second - first - 1);
    return SameWord(word, "OK") || SameWord(word, "NO") || SameWord(word, "BAD") ||
           SameWord(word, "BYE") || SameWord(word, "PREAUTH");
}

// Whether the literal whose "{" is at `brace` is the value of a whole-message
// item at the top of a FETCH list ("* 3 FETCH (UID 7 BODY[] {n}"). The reading
// of the whole response checks this again; here it decides only whether the
// bytes stream to the sink or are kept.
bool ImapResponseParser::isMessageBodyLiteral(qsizetype brace)
{
    // Depth 1 puts the "{" directly inside the FETCH list, and a space must come before it, as in
    // "BODY[] {n}".
    if (m_depth != 1 || brace < 1 || m_text.at(brace - 1) != ' ' || !m_text.startsWith("* "))
        return false;
    qsizetype at = 2;
    quint64 number = 0;
    // Reading stops once the number passes 32 bits, so it cannot wrap; such a number is rejected
    // just below.
    while (at < m_text.size() && IsDigit(m_text.at(at)) && number <= 0xFFFFFFFFu)
        number = number * 10 + quint64(m_text.at(at++) - '0');
    if (at == 2 || number > 0xFFFFFFFFu || !SameWord(m_text.mid(at, 8), " FETCH ("))
        return false;
    const qsizetype end = brace - 1;
    qsizetype start = end;
    // Walks back from the space before "{" to the item name's start, which follows a space or "(".
    while (start > 0 && m_text.at(start - 1) != ' ' && m_text.at(start - 1) != '(')
        --start;
    QByteArray item = m_text.mid(start, end - start);
    // A partial fetch such as "BODY[]<0>" drops its origin before the name is compared, so it also
    // streams.
    if (item.endsWith('>')) {
        const qsizetype open = item.lastIndexOf('<');
        if (open < 0)
            return false;
        item.truncate(open);
    }
    const bool whole =
        SameWord(item, "BODY[]") || SameWord(item, "BODY.PEEK[]") || SameWord(item, "RFC822");
    // Kept for beginMessage and for the error text if the body is cut short.
    if (whole)
        m_fetchNumber = quint32(number);
    return whole;
}

bool ImapResponseParser::literalBytes(const char* data, qsizetype size, qsizetype& used)
{
    Literal& literal = m_literals.last();
    // Takes only what the literal still needs; any bytes after it stay for the rest of the line.
    used = qsizetype(qMin<qint64>(size, m_literalRemaining));
    if (literal.streamed) {
        if (m_sink) {
            const Outcome written = m_sink->write(data, used);
            if (!written.ok()) {
                m_failure = written;
                return false;
            }
        }
        // Counted even with no sink, so the parsed response can report the delivered size.
        literal.delivered += used;
    } else {
        literal.bytes.append(data, used);
    }
    m_literalRemaining -= used;
    // The rest of the response after the literal is read in line mode again.
    if (m_literalRemaining == 0)
        m_state = State::Line;
    return true;
}

bool ImapResponseParser::commitSearchNumber()
{
    // Message numbers start at 1, so 0 is refused.
    if (m_number == 0)
        return fail(QStringLiteral("A message number 0 in a SEARCH response"));
    m_numbers.add(quint32(m_number));
    m_number = 0;
    m_haveNumber = false;
    if (m_numbers.count() > m_numberLimit)
        return fail(QStringLiteral("A SEARCH response of more than %1 numbers").arg(m_numberLimit));
    return true;
}

bool ImapResponseParser::searchByte(char c)
{
    // m_lineBytes began at the length of the text before the numbers, so the limit covers the
    // whole line.
    if (++m_lineBytes > MaxSearchLineBytes)
        return fail(
            QStringLiteral("A SEARCH response longer than %1 bytes").arg(MaxSearchLineBytes));
    if (IsDigit(c)) {
        // Tested after each digit: the value stays below ten times 2^32, well inside quint64.
        m_number = m_number * 10 + quint64(c - '0');
        m_haveNumber = true;
        if (m_number > 0xFFFFFFFFu)
            return fail(QStringLiteral("A number larger than 4294967295 in a SEARCH response"));
        return true;
    }
    if (c == ' ') {
        if (!m_haveNumber)
            return fail(QStringLiteral("Two spaces in a row in a SEARCH response"));
        return commitSearchNumber();
    }
    // CR ends the numbers; line mode then requires the LF and parses the response with the numbers
    // gathered in m_numbers.
    if (c == '\r') {
        if (m_haveNumber && !commitSearchNumber())
            return false;
        m_state = State::Line;
        m_lastWasCR = true;
        return true;
    }
    // A "(" after a space starts a trailing modifier. The space was consumed here, so it goes back
    // into the text with the "(", and depth is set to match.
    if (c == '(' && !m_haveNumber) {
        // "* SEARCH 2 5 (MODSEQ 917162500)": the rest is ordinary text.
        m_text.append(" (");
        m_depth = 1;
        m_state = State::Line;
        return true;
    }
    return fail(QStringLiteral("An unexpected byte 0x%1 in a SEARCH response")
                    .arg(uint(static_cast<unsigned char>(c)), 2, 16, QChar(u'0')));
}

bool ImapResponseParser::commitSetRange()
{
    if (!m_haveNumber)
        return fail(QStringLiteral("A number missing in the set of an ESEARCH response"));
    if (m_number == 0)
        return fail(QStringLiteral("A message number 0 in an ESEARCH response"));
    const quint32 last = quint32(m_number);
    // "3:7" adds 3 through 7; a lone "9" adds 9 through 9.
    m_numbers.add(m_rangeOpen ? m_rangeFirst : last, last);
    m_number = 0;
    m_haveNumber = false;
    m_rangeOpen = false;
    if (m_numbers.count() > m_numberLimit)
        return fail(QStringLiteral("An ESEARCH result of %1 or more numbers, more than the "
                                   "limit of %2")
                        .arg(m_numbers.count())
                        .arg(m_numberLimit));
    return true;
}

bool ImapResponseParser::setByte(char c)
{
    if (++m_lineBytes > MaxSearchLineBytes)
        return fail(
            QStringLiteral("An ESEARCH response longer than %1 bytes").arg(MaxSearchLineBytes));
    if (IsDigit(c)) {
        m_number = m_number * 10 + quint64(c - '0');
        m_haveNumber = true;
        if (m_number > 0xFFFFFFFFu)
            return fail(QStringLiteral("A number larger than 4294967295 in an ESEARCH response"));
        return true;
    }
    // A ":" must follow a number and may open only one range; its first number may not be 0.
    if (c == ':') {
        if (!m_haveNumber || m_rangeOpen)
            return fail(QStringLiteral("A misplaced ':' in the set of an ESEARCH response"));
        if (m_number == 0)
            return fail(QStringLiteral("A message number 0 in an ESEARCH response"));
        m_rangeFirst = quint32(m_number);
        m_rangeOpen = true;
        m_number = 0;
        m_haveNumber = false;
        return true;
    }
    if (c == ',')
        return commitSetRange();
    // A space or CR ends the set, and that byte is then handled as a line byte. The words after
    // the set, and the line's end, go through lineByte as usual.
    if (c == ' ' || c == '\r') {
        if (!commitSetRange())
            return false;
        m_state = State::Line;
        return lineByte(c);
    }
    return fail(QStringLiteral("An unexpected byte 0x%1 in the set of an ESEARCH response")
                    .arg(uint(static_cast<unsigned char>(c)), 2, 16, QChar(u'0')));
}

// Reading the whole response ------------------------------------------------

bool ImapResponseParser::syntaxError(const QString& what)
{
    // m_at is the offset in m_text where reading stopped.
    return fail(QStringLiteral("Unreadable server response (%1 at byte %2): %3")
                    .arg(what)
                    .arg(m_at)
                    .arg(excerpt()));
}

bool ImapResponseParser::expect(char c)
{
    // The cursor advances only on a match, so a failed expect points the error text at the
    // offending byte.
    if (peek() != c || atEnd())
        return syntaxError(QStringLiteral("'%1' expected").arg(QChar(char16_t(c))));
    ++m_at;
    return true;
}

bool ImapResponseParser::readAtom(QByteArray& atom)
{
    // An empty atom is an error, so a successful call always yields at least one byte.
    const qsizetype start = m_at;
    while (!atEnd() && IsAtomChar(peek()))
        ++m_at;
    if (m_at == start)
        return syntaxError(QStringLiteral("an atom expected"));
    atom = m_text.mid(start, m_at - start);
    return true;
}

// Tested against max after each digit, before advancing: with max 4294967295, "4294967296" fails
// at its last digit.
bool ImapResponseParser::readNumber(quint64 max, quint64& number)
{
    const qsizetype start = m_at;
    number = 0;
    while (!atEnd() && IsDigit(peek())) {
        number = number * 10 + quint64(peek() - '0');
        if (number > max)
            return syntaxError(QStringLiteral("a number larger than %1").arg(max));
        ++m_at;
    }
    if (m_at == start)
        return syntaxError(QStringLiteral("a number expected"));
    return true;
}

bool ImapResponseParser::readNumber32(quint32& number)
{
    quint64 wide = 0;
    if (!readNumber(0xFFFFFFFFu, wide))
        return false;
    number = quint32(wide);
    return true;
}

bool ImapResponseParser::readString(QByteArray& string, const Literal** streamed)
{
    if (streamed)
        *streamed = nullptr;
    // A quoted string is unescaped into string; only a backslash or a quote may follow a
    // backslash.
    if (peek() == '"') {
        ++m_at;
        string.clear();
        while (true) {
            if (atEnd())
                return syntaxError(QStringLiteral("an unterminated quoted string"));
            char c = m_text.at(m_at++);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (atEnd() || (peek() != '\\' && peek() != '"'))
                    return syntaxError(QStringLiteral("a bad escape in a quoted string"));
                c = m_text.at(m_at++);
            }
            string.append(c);
        }
    }
    if (peek() == '{') {
        // A literal is taken only if its "{" was recorded at exactly this offset, which keeps
        // literals in the order they were announced.
        if (m_nextLiteral >= m_literals.size() || m_literals.at(m_nextLiteral).textPosition != m_at)
            return syntaxError(QStringLiteral("a literal in the middle of a line"));
        const Literal& literal = m_literals.at(m_nextLiteral++);
        // Skips the "{n}" announcement; the literal's bytes are not in m_text.
        m_at = m_text.indexOf('}', m_at) + 1;
        // A streamed body has no bytes here: the caller gets the Literal for its sizes. A caller
        // that passed no pointer cannot accept a body.
        if (literal.streamed) {
            if (!streamed)
                return syntaxError(QStringLiteral("a message body in an unexpected place"));
            *streamed = &literal;
            string.clear();
        } else {
            string = literal.bytes;
        }
        return true;
    }
    return syntaxError(QStringLiteral("a string expected"));
}

bool ImapResponseParser::readAstring(QByteArray& string)
{
    if (peek() == '"' || peek() == '{')
        return readString(string);
    const qsizetype start = m_at;
    // Unlike an atom, an unquoted astring may contain "]".
    while (!atEnd() && (IsAtomChar(peek()) || peek() == ']'))
        ++m_at;
    if (m_at == start)
        return syntaxError(QStringLiteral("a string expected"));
    string = m_text.mid(start, m_at - start);
    return true;
}

bool ImapResponseParser::skipValue(int depth)
{
    if (peek() == '(') {
        // Recursion is bounded by MaxNestingDepth, so deep nesting ends in an error rather than
        // deep recursion.
        if (depth >= MaxNestingDepth)
            return syntaxError(QStringLiteral("lists nested deeper than %1").arg(MaxNestingDepth));
        ++m_at;
        bool first = true;
        while (peek() != ')') {
            if (atEnd())
                return syntaxError(QStringLiteral("an unterminated list"));
            // The parts of a multipart BODYSTRUCTURE follow each other
            // without a space.
            if (!first && peek() != '(' && !expect(' '))
                return false;
            // A "(" with no space before it is accepted only right after ")": "(a)(b)" passes, but
            // "a(b)" does not.
            if (!first && peek() == '(' && m_text.at(m_at - 1) != ')' && m_text.at(m_at - 1) != ' ')
                return syntaxError(QStringLiteral("' ' expected"));
            if (!skipValue(depth + 1))
                return false;
            first = false;
        }
        ++m_at;
        return true;
    }
    if (peek() == '"' || peek() == '{') {
        QByteArray ignored;
        return readString(ignored);
    }
    const qsizetype start = m_at;
    // Bare values may also hold "]" and a backslash, so NIL, numbers and flag-like words are
    // skipped whole.
    while (!atEnd() && (IsAtomChar(peek()) || peek() == ']' || peek() == '\\'))
        ++m_at;
    if (m_at == start)
        return syntaxError(QStringLiteral("a value expected"));
    return true;
}

QByteArray ImapResponseParser::rawRest() const
{
    QByteArray raw;
    qsizetype at = m_at;
    for (const Literal& literal : m_literals) {
        // Literals the cursor has already passed are left out; each later kept literal goes back
        // as its announcement, CRLF and bytes.
        if (literal.textPosition < at)
            continue;
        const qsizetype close = m_text.indexOf('}', literal.textPosition) + 1;
        raw.append(m_text.mid(at, close - at));
        raw.append("\r\n");
        raw.append(literal.bytes);
        at = close;
    }
    raw.append(m_text.mid(at));
    return raw;
}

bool ImapResponseParser::parseResponse()
{
    ImapResponse response;
    // Every response is read from its first byte and its first literal.
    m_at = 0;
    m_nextLiteral = 0;
    if (peek() == '+') {
        response.kind = ImapResponse::Kind::Continuation;
        ++m_at;
        // A bare "+" is a continuation with no text.
        if (!atEnd() && !parseResponseText(response))
            return false;
    } else if (peek() == '*') {
        ++m_at;
        if (!expect(' ') || !parseUntagged(response))
            return false;
    } else {
        response.kind = ImapResponse::Kind::Tagged;
        const qsizetype start = m_at;
        // The tag runs over atom bytes and "]", stopping at "+" and at the space before the
        // status.
        while (!atEnd() && (IsAtomChar(peek()) || peek() == ']') && peek() != '+')
            ++m_at;
        if (m_at == start)
            return syntaxError(QStringLiteral("a tag, '*' or '+' expected"));
        // The tag started at offset 0, so its length is m_at.
        response.tag = m_text.first(m_at);
        QByteArray status;
        if (!expect(' ') || !readAtom(status))
            return false;
        if (SameWord(status, "OK"))
            response.status = ImapResponse::Status::Ok;
        else if (SameWord(status, "NO"))
            response.status = ImapResponse::Status::No;
        else if (SameWord(status, "BAD"))
            response.status = ImapResponse::Status::Bad;
        else
            return syntaxError(QStringLiteral("OK, NO or BAD expected"));
        if (!atEnd() && !parseResponseText(response))
            return false;
    }
    // Both the text and every announced literal must be used up; a literal the grammar never
    // reached is an error.
    if (!atEnd())
        return syntaxError(QStringLiteral("the end of the response expected"));
    if (m_nextLiteral != m_literals.size())
        return syntaxError(QStringLiteral("a literal out of place"));
    m_responses.append(std::move(response));
    return true;
}

// " [CODE arguments] text", after a status or "+".
bool ImapResponseParser::parseResponseText(ImapResponse& response)
{
    if (!expect(' '))
        return false;
    if (peek() == '[') {
        ++m_at;
        QByteArray name;
        if (!readAtom(name))
            return false;
        response.code = name.toUpper();
        if (peek() == ' ') {
            ++m_at;
            // The code's arguments are taken as sent, up to the first "]", without being read
            // further.
            const qsizetype close = m_text.indexOf(']', m_at);
            if (close < 0)
                return syntaxError(QStringLiteral("an unterminated response code"));
            response.codeArguments = m_text.mid(m_at, close - m_at);
            m_at = close;
        }
        if (!expect(']'))
            return false;
        // A [CAPABILITY ...] code fills capabilities as a CAPABILITY response would; repeated
        // spaces give empty words, which are dropped.
        if (response.code == "CAPABILITY") {
            for (const QByteArray& word : response.codeArguments.split(' '))
                if (!word.isEmpty())
                    response.capabilities.append(word);
        }
        if (peek() == ' ')
            ++m_at;
    }
    // The rest is the text, with the space after the code already skipped.
    response.text = m_text.mid(m_at);
    m_at = m_text.size();
    return true;
}

bool ImapResponseParser::parseUntagged(ImapResponse& response)
{
    // A leading number means message data: EXISTS, EXPUNGE and RECENT stand alone, FETCH has its
    // list, and any other name is kept raw.
    if (IsDigit(peek())) {
        QByteArray name;
        if (!readNumber32(response.number) || !expect(' ') || !readAtom(name))
            return false;
        response.name = name.toUpper();
        if (response.name == "EXISTS" || response.name == "EXPUNGE" || response.name == "RECENT") {
            response.kind = ImapResponse::Kind::MessageCount;
            return true;
        }
        if (response.name == "FETCH") {
            response.kind = ImapResponse::Kind::Fetch;
            return expect(' ') && parseFetch(response);
        }
        response.kind = ImapResponse::Kind::Other;
        response.rawText = rawRest();
        // rawRest has written every literal into rawText, so all of them count as used.
        m_nextLiteral = m_literals.size();
        m_at = m_text.size();
        return true;
    }
    QByteArray name;
    if (!readAtom(name))
        return false;
    name = name.toUpper();
    const std::pair<const char*, ImapResponse::Status> statuses[] = {
        {"OK", ImapResponse::Status::Ok},   {"NO", ImapResponse::Status::No},
        {"BAD", ImapResponse::Status::Bad}, {"PREAUTH", ImapResponse::Status::Preauth},
        {"BYE", ImapResponse::Status::Bye},
    };
    for (const auto& [word, status] : statuses) {
        if (name == word) {
            response.kind = ImapResponse::Kind::UntaggedStatus;
            response.status = status;
            // An untagged status may stand with no text at all.
            return atEnd() || parseResponseText(response);
        }
    }
    if (name == "CAPABILITY") {
        response.kind = ImapResponse::Kind::Capability;
        while (!atEnd()) {
            QByteArray capability;
            if (!expect(' ') || !readAtom(capability))
                return false;
            response.capabilities.append(capability);
        }
        return true;
    }
    // searchByte already gathered the numbers; only a trailing modifier in parentheses can be left
    // in the text.
    if (name == "SEARCH" && m_searchKind == SearchKind::Search) {
        response.kind = ImapResponse::Kind::Search;
        response.numbers = m_numbers;
        if (!atEnd())
            return expect(' ') && skipValue(0);
        return true;
    }
    // Without the search state, no space ever followed SEARCH, so only the bare word can be valid
    // here.
    if (name == "SEARCH") {
        response.kind = ImapResponse::Kind::Search; // "* SEARCH" with no numbers
        return atEnd() || syntaxError(QStringLiteral("numbers expected"));
    }
    if (name == "ESEARCH") {
        response.kind = ImapResponse::Kind::Esearch;
        return parseEsearch(response);
    }
    if (name == "STATUS") {
        response.kind = ImapResponse::Kind::MailboxStatus;
        return parseMailboxStatus(response);
    }
    response.kind = ImapResponse::Kind::Other;
    response.name = name;
    // rawText starts after the space that follows the name.
    if (peek() == ' ')
        ++m_at;
    response.rawText = rawRest();
    m_nextLiteral = m_literals.size();
    m_at = m_text.size();
    return true;
}

bool ImapResponseParser::parseFlagList(QList<QByteArray>& flags)
{
    if (!expect('('))
        return false;
    while (peek() != ')') {
        if (!flags.isEmpty() && !expect(' '))
            return false;
        const qsizetype start = m_at;
        // A flag is an atom, optionally after a backslash, and is kept with that backslash.
        if (peek() == '\\')
            ++m_at;
        // "*" counts as a flag only right after a backslash, as in PERMANENTFLAGS.
        if (peek() == '*' && m_at > start) {
            ++m_at;
        } else {
            QByteArray atom;
            if (!readAtom(atom))
                return false;
        }
        flags.append(m_text.mid(start, m_at - start));
    }
    ++m_at;
    return true;
}

// "[section]" after an item name: part numbers, HEADER.FIELDS with its list
// of names (atoms or strings), TEXT, MIME; or nothing.
bool ImapResponseParser::parseSection()
{
    if (!expect('['))
        return false;
    // One level of parentheses is allowed, for header field names; the section is checked but not
    // kept.
    int depth = 0;
    while (peek() != ']' || depth > 0) {
        if (atEnd())
            return syntaxError(QStringLiteral("an unterminated section"));
        const char c = peek();
        if (c == '(') {
            if (++depth > 1)
                return syntaxError(QStringLiteral("a nested list in a section"));
            ++m_at;
        } else if (c == ')') {
            if (--depth < 0)
                return syntaxError(QStringLiteral("an unbalanced ')' in a section"));
            ++m_at;
        } else if (c == ' ') {
            ++m_at;
        } else if (c == '"' || c == '{') {
            QByteArray ignored;
            if (!readString(ignored))
                return false;
        } else {
            QByteArray ignored;
            if (!readAstring(ignored))
                return false;
        }
    }
    ++m_at;
    return true;
}

bool ImapResponseParser::parseFetchBody(ImapResponse& response)
{
    if (response.body != ImapResponse::Body::Absent)
        return syntaxError(QStringLiteral("a second message body"));
    // NIL counts only as a whole word, followed by a non-atom byte or the end.
    if ((peek() == 'N' || peek() == 'n') && SameWord(m_text.mid(m_at, 3), "NIL") &&
        !IsAtomChar(m_at + 3 < m_text.size() ? m_text.at(m_at + 3) : ' ')) {
        m_at += 3;
        response.body = ImapResponse::Body::Nil;
        return true;
    }
    QByteArray bytes;
    const Literal* streamed = nullptr;
    if (!readString(bytes, &streamed))
        return false;
    response.body = ImapResponse::Body::Delivered;
    if (streamed) {
        response.bodyAnnouncedSize = streamed->size;
        response.bodyDeliveredSize = streamed->delivered;
        return true;
    }
    // A small body sent as a quoted string (or a literal that was kept
    // because it stood somewhere unusual) goes to the sink now.
    if (m_bodyStreamed)
        return syntaxError(QStringLiteral("a second message body"));
    // A body that was not streamed is one whole piece: announced and delivered sizes are equal.
    response.bodyAnnouncedSize = bytes.size();
    if (m_sink) {
        // A kept body reaches the sink in one write, after the same beginMessage call a streamed
        // body gets.
        Outcome written = m_sink->beginMessage(response.number, bytes.size());
        if (written.ok())
            written = m_sink->write(bytes.constData(), bytes.size());
        if (!written.ok()) {
            m_failure = written;
            return false;
        }
    }
    response.bodyDeliveredSize = bytes.size();
    return true;
}

bool ImapResponseParser::parseFetch(ImapResponse& response)
{
    if (!expect('('))
        return false;
    bool first = true;
    while (peek() != ')') {
        if (atEnd())
            return syntaxError(QStringLiteral("an unterminated FETCH list"));
        if (!first && !expect(' '))
            return false;
        first = false;
        const qsizetype start = m_at;
        // The name stops at "[" or "<", so "BODY[HEADER]<0>" yields BODY, a section and an origin.
        while (!atEnd() && IsAtomChar(peek()) && peek() != '[' && peek() != '<')
            ++m_at;
        if (m_at == start)
            return syntaxError(QStringLiteral("a FETCH item expected"));
        const QByteArray name = m_text.mid(start, m_at - start).toUpper();
        bool hasSection = false;
        bool emptySection = false;
        if (peek() == '[') {
            const qsizetype open = m_at;
            if (!parseSection())
                return false;
            hasSection = true;
            // An empty section is exactly "[]", two bytes; only BODY[], BODY.PEEK[] and RFC822
            // name the whole message.
            emptySection = m_at == open + 2;
        }
        // The partial origin is checked and then dropped.
        if (peek() == '<') {
            ++m_at;
            quint32 origin = 0;
            if (!readNumber32(origin) || !expect('>'))
                return false;
        }
        if (!expect(' '))
            return false;
        // Names with a section are never read as UID, RFC822.SIZE or FLAGS; items not known here
        // are skipped as values one level deep.
        if (name == "UID" && !hasSection) {
            if (response.uid)
                return syntaxError(QStringLiteral("a second UID"));
            quint32 uid = 0;
            if (!readNumber32(uid))
                return false;
            // UIDs start at 1, and one FETCH may carry only one UID.
            if (uid == 0)
                return syntaxError(QStringLiteral("UID 0"));
            response.uid = uid;
        } else if (name == "RFC822.SIZE" && !hasSection) {
            quint32 size = 0;
            if (!readNumber32(size))
                return false;
            response.rfc822Size = size;
        } else if (name == "FLAGS" && !hasSection) {
            QList<QByteArray> flags;
            if (!parseFlagList(flags))
                return false;
            response.flags = flags;
        } else if (((name == "BODY" || name == "BODY.PEEK") && hasSection && emptySection) ||
                   (name == "RFC822" && !hasSection)) {
            if (!parseFetchBody(response))
                return false;
        } else if (!skipValue(1)) {
            return false;
        }
    }
    ++m_at;
    return true;
}

bool ImapResponseParser::parseEsearch(ImapResponse& response)
{
    // The optional "(TAG "A1")" correlator fills tag, which ties the response to its command.
    if (m_text.mid(m_at, 2) == " (") {
        m_at += 2;
        QByteArray word;
        if (!readAtom(word))
            return false;
        if (!SameWord(word, "TAG"))
            return syntaxError(QStringLiteral("TAG expected"));
        if (!expect(' ') || !readString(response.tag) || !expect(')'))
            return false;
    }
    while (!atEnd()) {
        QByteArray word;
        if (!expect(' ') || !readAtom(word))
            return false;
        word = word.toUpper();
        // UID is a bare word with no value; every other word takes one after a space.
        if (word == "UID") {
            response.uidResults = true;
            continue;
        }
        if (!expect(' '))
            return false;
        if (word == "COUNT" || word == "MIN" || word == "MAX") {
            quint32 value = 0;
            if (!readNumber32(value))
                return false;
            std::optional<quint32>& field = word == "COUNT" ? response.count
                                            : word == "MIN" ? response.min
                                                            : response.max;
            // COUNT, MIN and MAX may each appear only once.
            if (field)
                return syntaxError(QStringLiteral("%1 twice").arg(QString::fromLatin1(word)));
            field = value;
        } else if (word == "ALL") {
            // lineByte removed a top-level ALL when it read the set, so an ALL still here is a
            // second one or sits inside parentheses.
            return syntaxError(QStringLiteral("a second or misplaced ALL"));
        } else if (!skipValue(0)) {
            return false;
        }
    }
    // The numbers are copied only when a set was read; otherwise numbers stays empty.
    if (m_setSeen)
        response.numbers = m_numbers;
    return true;
}

bool ImapResponseParser::parseMailboxStatus(ImapResponse& response)
{
    // "* STATUS name (MESSAGES 12 UIDNEXT 40)" gives the mailbox "name" and its items in order,
    // each an atom followed by a number.
    if (!expect(' ') || !readAstring(response.mailbox) || !expect(' ') || !expect('('))
        return false;
    while (peek() != ')') {
        if (atEnd())
            return syntaxError(QStringLiteral("an unterminated STATUS list"));
        if (!response.statusItems.isEmpty() && !expect(' '))
            return false;
        QByteArray name;
        quint64 value = 0;
        if (!readAtom(name) || !expect(' ') ||
            !readNumber(quint64(std::numeric_limits<qint64>::max()), value))
            return false;
        // Item names are upper-cased; values are kept as read.
        response.statusItems.append({name.toUpper(), qint64(value)});
    }
    ++m_at;
    return true;
}
