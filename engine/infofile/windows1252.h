#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the single-byte code page that programs of Western European
// Windows desktops write (Latin-1 with printable characters in 0x80-0x9F).
// Qt 6.4 does not offer it. The five bytes it leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the C1 control of the same number, so that
// every byte has a character of its own and Decode loses nothing.
namespace Windows1252 {

QString Decode(QByteArrayView bytes);

// The bytes of `text`; false when a character has none in this code page.
bool Encode(QStringView text, QByteArray& bytes);

} // namespace Windows1252
