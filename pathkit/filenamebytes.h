#pragma once

#include "pathkit_export.h"

#include <QByteArray>
#include <QString>

// File names are bytes on Linux, and nothing makes them valid UTF-8: a file
// written by a program in a Latin-1 locale is named "caf\xE9.INF". Qt decodes
// such a name with U+FFFD in place of the byte, and the name it encodes again
// is another file. These functions keep every name as it is:
//
// - valid UTF-8 reads as the text it spells, as Qt reads it;
// - each byte that is no part of valid UTF-8 reads as the lone surrogate
//   U+DC00 + byte (only 0x80 to 0xFF can be such bytes), which no valid UTF-8
//   can yield, and encodes back to that byte.
//
// So Encode(Decode(bytes)) == bytes for every name, and a valid name gives
// the same text and bytes as QFile::decodeName and QFile::encodeName.
namespace FileNameBytes {

// The text of a name (a path, or one entry of a folder) as the system holds it.
PATHKIT_EXPORT QString Decode(QByteArrayView bytes);

// The bytes to give the system for a name made of Decode()d text.
PATHKIT_EXPORT QByteArray Encode(const QString& name);

// The name for people: each byte that is no part of valid UTF-8 written as
// "\x" and two upper-case hexadecimal digits ("caf\xE9.INF"); the rest as it is.
PATHKIT_EXPORT QString Shown(const QString& name);

// The byte that the text unit at `i` stands for, or -1 when it is text: a
// low surrogate of U+DC80 to U+DCFF that does not end a surrogate pair.
PATHKIT_EXPORT int StoodInByte(QStringView name, qsizetype i);

// How many bytes at the start of `bytes` are whole, valid UTF-8 characters
// (no overlong forms, no surrogates, nothing past U+10FFFF): bytes.size()
// when all of them are.
PATHKIT_EXPORT qsizetype ValidUtf8Prefix(QByteArrayView bytes);

} // namespace FileNameBytes
