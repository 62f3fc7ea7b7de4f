/*
 * Converts file names between system bytes and QString without loss. Decode passes each longest
 * valid UTF-8 run to Qt and turns each byte that breaks it into the unit U+DC00 plus that byte.
 * Encode and Shown walk the text and treat each such unit found by StoodInByte as a byte, emitting
 * it raw or as "\x" and two hex digits. ValidUtf8Prefix decides where each valid run ends.
 */
#include "filenamebytes.h"

#include <cstring>

namespace FileNameBytes {
namespace {

// Only U+DC80 to U+DCFF are used, because a byte below 0x80 is always valid UTF-8.
constexpr char16_t EscapeBase = 0xDC00;
// The high bit of each of eight bytes: none is set in ASCII.
constexpr quint64 AsciiMask = 0x8080808080808080;

// Calls text(run) for each run of ordinary text and byte(b) for each escaped
// byte, in order.
template <typename OnText, typename OnByte>
void walk(QStringView name, OnText text, OnByte byte)
{
    // start marks the pending text run. For "a", U+DCE9, "b" the calls are text("a"), byte(0xE9),
    // text("b"); runs may be empty.
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const int b = StoodInByte(name, i);
        if (b < 0)
            continue;
        text(name.sliced(start, i - start));
        byte(b);
        start = i + 1;
    }
    text(name.sliced(start));
}

} // namespace

int StoodInByte(QStringView name, qsizetype i)
{
    const char16_t unit = name[i].unicode();
    if (unit < EscapeBase + 0x80 || unit > EscapeBase + 0xFF)
        return -1;
    // A low surrogate right after a high one is half of a real pair, so it is text.
    if (i > 0 && QChar::isHighSurrogate(name[i - 1].unicode()))
        return -1;
    return unit - EscapeBase;
}

QString Decode(QByteArrayView bytes)
{
    QString name;
    // A UTF-8 sequence or an escaped byte gives at most one UTF-16 unit per byte, so this is
    // enough room.
    name.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        const qsizetype valid = ValidUtf8Prefix(bytes);
        name += QString::fromUtf8(bytes.first(valid));
        if (valid == bytes.size())
            break;
        // The byte at valid starts no valid character. For "caf", E9, ".INF": valid is 3, then
        // U+DCE9, then ".INF" decodes whole.
        name += QChar(char16_t(EscapeBase + quint8(bytes[valid])));
        bytes = bytes.sliced(valid + 1);
    }
    return name;
}

QByteArray Encode(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    walk(
        name, [&bytes](QStringView text) { bytes += text.toUtf8(); },
        [&bytes](int b) { bytes += char(b); });
    return bytes;
}

QString Shown(const QString& name)
{
    QString shown;
    shown.reserve(name.size());
    walk(
        name, [&shown](QStringView text) { shown += text; },
        [&shown](int b) { shown += QString::asprintf("\\x%02X", b); });
    return shown;
}

qsizetype ValidUtf8Prefix(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // Runs of ASCII, the bulk of most text, eight bytes at a time.
        if (size - i >= 8) {
            quint64 eight;
            // memcpy reads eight bytes without any alignment requirement; with no high bit set
            // they are all ASCII.
            std::memcpy(&eight, bytes.data() + i, sizeof eight);
            if ((eight & AsciiMask) == 0) {
                i += 8;
                continue;
            }
        }
        const quint8 lead = quint8(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length;
        char32_t code;
        char32_t least;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return i;
        }
        if (size - i < length)
            return i;
        for (int k = 1; k < length; ++k) {
            const quint8 next = quint8(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (next & 0x3F);
        }
        // Examples: C0 80 decodes to 0, below least (an overlong form); ED A0 80 decodes to
        // 0xD800, a surrogate.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += length;
    }
    return size;
}

} // namespace FileNameBytes
