/*
 * Builds the 256-entry CRC-32C lookup table at compile time, then folds bytes into the sum one at
 * a time through it.
 */
#include "crc32c.h"

#include <array>

namespace {

// The reflected Castagnoli polynomial.
constexpr std::uint32_t Polynomial = 0x82F63B78;

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Table = makeTable();

} // namespace

std::uint32_t Crc32c(QByteArrayView bytes, std::uint32_t crc)
{
    // Inverting on entry and exit lets a previous result be passed back in to continue the sum.
    crc = ~crc;
    for (const char c : bytes)
        crc = Table[(crc ^ std::uint8_t(c)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
