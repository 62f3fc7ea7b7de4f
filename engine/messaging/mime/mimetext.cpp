#include "mimetext.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace Mime {
namespace {

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isBase64Char(char c)
{
    return isAsciiAlnum(c) || c == '+' || c == '/' || c == '=';
}

// A charset name (with an optional "*language") inside an encoded-word.
bool isCharsetChar(char c)
{
    return c > ' ' && c < 127 && c != '?';
}

// Characters a Q-word may carry as they are wherever it stands, in a phrase
// of an address as much as in unstructured text; all others go as =XX.
bool isQLiteral(char c)
{
    return isAsciiAlnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

void appendQEncoded(QByteArray& out, QByteArrayView bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        if (isQLiteral(c)) {
            out.append(c);
        } else {
            const auto b = uchar(c);
            out.append('=').append(hex[b >> 4]).append(hex[b & 15]);
        }
    }
}

// The length of the encoded-word that starts at `at` ("=?"), 0 when none does.
// `charset`, `encoding` and `text` receive its three fields. Each field ends
// at the first "?", which is never part of one: a scan stops there, so that a
// header full of "=?" costs no more than its length.
qsizetype encodedWordAt(QByteArrayView raw, qsizetype at, QByteArrayView& charset, char& encoding,
                        QByteArrayView& text)
{
    qsizetype i = at + 2;
    const qsizetype charsetStart = i;
    while (i < raw.size() && isCharsetChar(raw[i]))
        ++i;
    if (i == charsetStart || i + 2 >= raw.size() || raw[i] != '?' || raw[i + 2] != '?')
        return 0;
    charset = raw.sliced(charsetStart, i - charsetStart);
    encoding = raw[i + 1];
    const qsizetype textStart = i + 3;
    qsizetype end = textStart;
    while (end < raw.size() && raw[end] != '?') {
        const auto c = uchar(raw[end]);
        if (c <= ' ' || c >= 127)
            return 0; // an encoded-word holds no blanks and no 8-bit bytes
        ++end;
    }
    if (end + 1 >= raw.size() || raw[end + 1] != '=')
        return 0;
    text = raw.sliced(textStart, end - textStart);
    return end + 2 - at;
}

constexpr qsizetype utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The code point at `i` and the number of UTF-16 units it takes.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    return {c.unicode(), 1};
}

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [codePoint, units] = codePointAt(text, i);
        bytes += utf8Length(codePoint);
        i += units;
    }
    return bytes;
}

// --- HTML ----------------------------------------------------------------

// The named character references mail writers use; the Latin-1 range comes
// in code point order from U+00A0.
constexpr std::array<const char16_t*, 96> latin1Entities = {
    u"nbsp",   u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",
    u"uml",    u"copy",   u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",
    u"deg",    u"plusmn", u"sup2",   u"sup3",   u"acute",  u"micro",  u"para",   u"middot",
    u"cedil",  u"sup1",   u"ordm",   u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest",
    u"Agrave", u"Aacute", u"Acirc",  u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil",
    u"Egrave", u"Eacute", u"Ecirc",  u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",
    u"ETH",    u"Ntilde", u"Ograve", u"Oacute", u"Ocirc",  u"Otilde", u"Ouml",   u"times",
    u"Oslash", u"Ugrave", u"Uacute", u"Ucirc",  u"Uuml",   u"Yacute", u"THORN",  u"szlig",
    u"agrave", u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil",
    u"egrave", u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",
    u"eth",    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide",
    u"oslash", u"ugrave", u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml",
};

struct NamedEntity
{
    const char16_t* name;
    char32_t codePoint;
};

constexpr NamedEntity otherEntities[] = {
    {u"amp", U'&'},      {u"lt", U'<'},       {u"gt", U'>'},       {u"quot", U'"'},
    {u"apos", U'\''},    {u"euro", 0x20AC},   {u"hellip", 0x2026}, {u"mdash", 0x2014},
    {u"ndash", 0x2013},  {u"lsquo", 0x2018},  {u"rsquo", 0x2019},  {u"sbquo", 0x201A},
    {u"ldquo", 0x201C},  {u"rdquo", 0x201D},  {u"bdquo", 0x201E},  {u"bull", 0x2022},
    {u"trade", 0x2122},  {u"dagger", 0x2020}, {u"Dagger", 0x2021}, {u"permil", 0x2030},
    {u"lsaquo", 0x2039}, {u"rsaquo", 0x203A}, {u"OElig", 0x0152},  {u"oelig", 0x0153},
    {u"Scaron", 0x0160}, {u"scaron", 0x0161}, {u"Yuml", 0x0178},   {u"ensp", 0x2002},
    {u"emsp", 0x2003},   {u"thinsp", 0x2009}, {u"zwnj", 0x200C},   {u"zwj", 0x200D},
};

constexpr char32_t noCharacter = 0xFFFFFFFF;

char32_t namedEntity(QStringView name)
{
    for (qsizetype i = 0; i < qsizetype(latin1Entities.size()); ++i) {
        if (name == QStringView(latin1Entities[size_t(i)]))
            return char32_t(0xA0 + i);
    }
    for (const NamedEntity& e : otherEntities) {
        if (name == QStringView(e.name))
            return e.codePoint;
    }
    return noCharacter;
}

// The character reference starting at `at` ("&"): its code point and
// length, or noCharacter when the text there is a plain ampersand.
std::pair<char32_t, qsizetype> characterReference(QStringView html, qsizetype at)
{
    // References are short; looking further would make a text full of
    // ampersands cost the square of its length.
    constexpr qsizetype longestReference = 32;
    const qsizetype semicolon =
        html.first(std::min(html.size(), at + longestReference)).indexOf(u';', at + 1);
    if (semicolon < 0)
        return {noCharacter, 0};
    const QStringView body = html.sliced(at + 1, semicolon - at - 1);
    char32_t codePoint = noCharacter;
    if (body.startsWith(u'#')) {
        bool ok = false;
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const uint value = body.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok)
            return {noCharacter, 0};
        // Nothing that is not a character comes through: NUL, surrogates and
        // values past Unicode read as the replacement character.
        codePoint = (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                        ? char32_t(0xFFFD)
                        : char32_t(value);
    } else {
        codePoint = namedEntity(body);
        if (codePoint == noCharacter)
            return {noCharacter, 0};
    }
    return {codePoint, semicolon + 1 - at};
}

class PlainTextWriter
{
public:
    // Text of the document; blanks collapse unless inside <pre>.
    void character(char32_t c, bool collapsible = true)
    {
        if (m_preformatted && collapsible) {
            if (c == U'\r')
                return;
            if (c == U'\n') {
                m_out.append(u'\n');
                return;
            }
            flushPending();
            appendCodePoint(c);
            return;
        }
        if (collapsible && (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f')) {
            m_space = true;
            return;
        }
        flushPending();
        appendCodePoint(c);
    }

    // Line breaks before whatever text comes next (none at the very start).
    void lineBreaks(int count, bool add = false)
    {
        m_breaks = std::min(2, add ? m_breaks + count : std::max(m_breaks, count));
        m_space = false;
    }
    void space() { m_space = true; }
    void preformatted(bool on) { m_preformatted = on; }

    QString text() const { return m_out; }

private:
    void flushPending()
    {
        if (m_breaks > 0) {
            if (!m_out.isEmpty())
                m_out.append(QString(m_breaks, u'\n'));
        } else if (m_space && !m_out.isEmpty() && !m_out.endsWith(u'\n')) {
            m_out.append(u' ');
        }
        m_breaks = 0;
        m_space = false;
    }
    void appendCodePoint(char32_t c)
    {
        if (QChar::requiresSurrogates(c)) {
            m_out.append(QChar::highSurrogate(c));
            m_out.append(QChar::lowSurrogate(c));
        } else {
            m_out.append(QChar(char16_t(c)));
        }
    }

    QString m_out;
    int m_breaks = 0;
    bool m_space = false;
    bool m_preformatted = false;
};

// Control characters in the wide sense: the C0 and C1 controls, line and
// paragraph separators, and the bidirectional controls that make a name
// display as another ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 || u == 0x200E ||
           u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Where the tag starting at `at` ends (just past its ">"), skipping quoted
// attribute values; the end of the text when it never closes.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            // Only a quote that opens an attribute value ("=" before it,
            // blanks aside) counts; a stray apostrophe must not eat the text.
            qsizetype j = i - 1;
            while (j > at && html[j].isSpace())
                --j;
            if (html[j] == u'=')
                quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return html.size();
}

} // namespace

QByteArray RewriteBase64WordsAsQ(QByteArrayView raw)
{
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 2);
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype start = raw.indexOf("=?", i);
        if (start < 0) {
            out.append(raw.sliced(i));
            break;
        }
        out.append(raw.sliced(i, start - i));
        QByteArrayView charset, text;
        char encoding = 0;
        const qsizetype length = encodedWordAt(raw, start, charset, encoding, text);
        if (length == 0) {
            out.append("=?");
            i = start + 2;
            continue;
        }
        const QByteArrayView word = raw.sliced(start, length);
        i = start + length;
        if ((encoding != 'B' && encoding != 'b') ||
            !std::all_of(text.begin(), text.end(), isBase64Char)) {
            out.append(word);
            continue;
        }
        const auto decoded = QByteArray::fromBase64Encoding(
            text.toByteArray(),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            out.append(word);
            continue;
        }
        out.append("=?").append(charset).append("?Q?");
        appendQEncoded(out, *decoded);
        out.append("?=");
    }
    return out;
}

std::optional<QString> StrictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString Utf8OrLatin1(QByteArrayView bytes)
{
    if (auto text = StrictUtf8(bytes))
        return *std::move(text);
    return QString::fromLatin1(bytes);
}

QByteArray UnixLineEnds(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.append('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

QString HtmlToPlainText(QStringView html)
{
    PlainTextWriter out;
    // Elements whose closing tag is known to be missing from the rest of the
    // text, so that it is searched for once only.
    QStringList unclosed;
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'&') {
            const auto [codePoint, length] = characterReference(html, i);
            if (codePoint == noCharacter) {
                out.character(U'&');
                ++i;
                continue;
            }
            if (codePoint == 0xA0) // a no-break space is still a space in plain text
                out.character(U' ', false);
            else if (codePoint != 0xAD) // soft hyphens only mark where a word may break
                out.character(codePoint, false);
            i += length;
            continue;
        }
        const bool tagStart = c == u'<' && i + 1 < html.size() &&
                              (isAsciiLetter(html[i + 1]) || html[i + 1] == u'/' ||
                               html[i + 1] == u'!' || html[i + 1] == u'?');
        if (!tagStart) {
            const auto [codePoint, units] = codePointAt(html, i);
            out.character(codePoint);
            i += units;
            continue;
        }
        if (html.sliced(i).startsWith(u"<!--")) {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype end = tagEnd(html, i);
        const bool closing = html[i + 1] == u'/';
        qsizetype nameEnd = i + (closing ? 2 : 1);
        while (nameEnd < end && (html[nameEnd].isLetterOrNumber()))
            ++nameEnd;
        const QString name = html.sliced(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1))
                                 .toString()
                                 .toLower();
        i = end;

        if (!closing && (name == u"script" || name == u"style" || name == u"title")) {
            // Their contents are not text of the document. Without a closing
            // tag only the tag itself goes.
            const qsizetype close = unclosed.contains(name) ? -1
                                                            : html.indexOf(QString(u"</" + name), i,
                                                                           Qt::CaseInsensitive);
            if (close >= 0)
                i = tagEnd(html, close);
            else
                unclosed.append(name);
            continue;
        }
        if (name == u"br") {
            out.lineBreaks(1, true);
        } else if (name == u"p" ||
                   (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6')) {
            out.lineBreaks(2);
        } else if (name == u"pre") {
            out.lineBreaks(1);
            out.preformatted(!closing);
        } else if (name == u"div" || name == u"tr" || name == u"li" || name == u"table" ||
                   name == u"ul" || name == u"ol" || name == u"dl" || name == u"dt" ||
                   name == u"dd" || name == u"blockquote" || name == u"hr" || name == u"section" ||
                   name == u"article" || name == u"header" || name == u"footer" ||
                   name == u"address") {
            out.lineBreaks(1);
        } else if (name == u"td" || name == u"th") {
            out.space();
        }
    }
    return out.text();
}

QString CleanLongFileName(const QString& decoded)
{
    const qsizetype separator = std::max(decoded.lastIndexOf(u'/'), decoded.lastIndexOf(u'\\'));
    QStringView name = QStringView(decoded).sliced(separator + 1);
    while (!name.isEmpty() && (name.front() == u'.' || name.front().isSpace()))
        name = name.sliced(1);
    if (name.isEmpty())
        return {};
    if (std::any_of(name.begin(), name.end(), isControlCharacter))
        return {};
    if (utf8Length(name) <= MaxLongFileNameBytes)
        return name.toString();

    // Cut the part before the extension, so that the name still tells what
    // kind of file it is; an "extension" too long to be one is cut with the
    // rest.
    constexpr qsizetype maxKeptExtensionBytes = 16;
    QStringView stem = name;
    QStringView extension;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && utf8Length(name.sliced(dot)) <= maxKeptExtensionBytes) {
        stem = name.first(dot);
        extension = name.sliced(dot);
    }
    const qsizetype budget = MaxLongFileNameBytes - utf8Length(extension);
    qsizetype bytes = 0;
    qsizetype kept = 0;
    while (kept < stem.size()) {
        const auto [codePoint, units] = codePointAt(stem, kept);
        if (bytes + utf8Length(codePoint) > budget)
            break;
        bytes += utf8Length(codePoint);
        kept += units;
    }
    return stem.first(kept).toString() + extension.toString();
}

QString FileNameFromSubject(const QString& subject, QStringView extension)
{
    QString name = subject;
    for (QChar& c : name) {
        if (c == u'/' || c == u'\\')
            c = u'_';
    }
    const QString stem = CleanLongFileName(name.simplified());
    return stem.isEmpty() ? QString() : CleanLongFileName(stem + extension);
}

} // namespace Mime
