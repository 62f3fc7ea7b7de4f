#pragma once

#include <QByteArray>
#include <QString>

// Information files: small text files that another application drops into an
// outbound folder to have one message sent. The profile's layout says, for
// each item (destination address, file to attach, subject, message text),
// on which line it stands and between which two separators.
namespace InfoFile {

// The most of one line that is kept. The rest of a longer line is read past
// unseen, so a separator beyond its first MaxLineBytes bytes is not found.
inline constexpr qsizetype MaxLineBytes = qsizetype(1) << 20;

// The text on line `LineNo` (from 1) of the file between the first
// occurrence of `Sep1` and the next occurrence, after it, of `Sep2`; "" when
// it cannot be found.
//
// Lines end at CR LF, CR or LF; the last one needs no line end. The
// separators match letters A-Z in either case and every other byte exactly;
// an empty `Sep1` matches at the start of a non-empty line, an empty `Sep2`
// right after `Sep1` (so the value is ""). The value is taken as it stands,
// neither trimmed nor unquoted, and decoded as UTF-8.
//
// Every call reads the file afresh, no further than line `LineNo`. A file
// that cannot be opened or read, or is not a regular file, gives "".
QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2);

// The same, and `cut` tells whether the line is longer than MaxLineBytes and
// the value was not found whole in the part that is kept: then the "" or the
// value returned is not what the file holds.
QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2, bool& cut);

} // namespace InfoFile
