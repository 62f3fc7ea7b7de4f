/*
 * Applies the byte shift described in the header. ScrambleText only picks a random key and
 * delegates, and UnscrambleText reads the key back from the first byte.
 */
#include "passwordscrambler.h"

#include <QRandomGenerator>

namespace PasswordScrambler {

QByteArray ScrambleText(QByteArrayView plain)
{
    const auto key = quint8(QRandomGenerator::global()->bounded(MinKey, MaxKey + 1));
    return ScrambleTextWithKey(plain, key);
}

QByteArray ScrambleTextWithKey(QByteArrayView plain, quint8 key)
{
    QByteArray out;
    out.reserve(plain.size() + 1);
    out.append(char(key));
    for (const char c : plain) {
        int b = quint8(c) + key;
        // With key 200, byte 100 gives 300 - 255 = 45. Unscrambling gives 45 - 200 + 255 = 100
        // again.
        if (b > 255)
            b -= 255;
        out.append(char(b));
    }
    return out;
}

QByteArray UnscrambleText(QByteArrayView scrambled)
{
    if (scrambled.isEmpty())
        return {};
    const int key = quint8(scrambled.front());
    QByteArray out;
    out.reserve(scrambled.size() - 1);
    for (const char c : scrambled.sliced(1)) {
        int a = quint8(c) - key;
        if (a < 0)
            a += 255;
        out.append(char(a));
    }
    return out;
}

} // namespace PasswordScrambler
