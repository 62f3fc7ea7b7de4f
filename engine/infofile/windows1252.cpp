/*
 * Converts between bytes and text in Windows-1252: Decode maps each byte through characterOf, and
 * Encode reverses it by searching High for 0x80-0x9F and passing 0x00-0x7F and 0xA0-0xFF through
 * unchanged.
 */
#include "windows1252.h"

#include <algorithm>
#include <iterator>

namespace Windows1252 {
namespace {

// The characters of 0x80 to 0x9F; the other bytes are their own code point.
constexpr char16_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t characterOf(quint8 byte)
{
    return byte >= 0x80 && byte <= 0x9F ? High[byte - 0x80] : char16_t(byte);
}

} // namespace

QString Decode(QByteArrayView bytes)
{
    // Every byte gives exactly one UTF-16 unit, so the text is sized to the bytes up front and
    // filled in place.
    QString text(bytes.size(), Qt::Uninitialized);
    std::transform(bytes.begin(), bytes.end(), text.begin(),
                   [](char byte) { return QChar(characterOf(quint8(byte))); });
    return text;
}

bool Encode(QStringView text, QByteArray& bytes)
{
    bytes.clear();
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // High is searched first, so a C1 control it holds, such as U+0081, encodes to its own
        // byte; U+0080 and any other character not covered returns false.
        const char16_t* const at = std::find(std::begin(High), std::end(High), unit);
        if (at != std::end(High))
            bytes += char(0x80 + (at - std::begin(High)));
        else if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
            bytes += char(unit);
        else
            return false;
    }
    return true;
}

} // namespace Windows1252
