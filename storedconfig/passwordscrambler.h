#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The keyless scrambler that keeps mail passwords in the profile file from
// being read at a glance. It is not encryption. Texts are bytes: the first
// byte of a scrambled text is the key k (1 to 230), every following byte is a
// plain byte shifted by k, modulo 255 with the representatives 1..255 when
// scrambling and 0..254 when unscrambling. So the byte values 0 and 255 both
// come back as 0; stored passwords have always behaved so.
namespace PasswordScrambler {

inline constexpr int MinKey = 1;
inline constexpr int MaxKey = 230;

// Scrambles with a fresh random key: one byte longer than `plain`.
QByteArray ScrambleText(QByteArrayView plain);

// Scrambles with the given key (MinKey to MaxKey).
QByteArray ScrambleTextWithKey(QByteArrayView plain, quint8 key);

// One byte shorter than `scrambled`; empty for an empty text.
QByteArray UnscrambleText(QByteArrayView scrambled);

} // namespace PasswordScrambler
