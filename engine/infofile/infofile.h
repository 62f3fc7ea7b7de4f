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

// One item as the file holds it.
struct Item
{
    // The value as text: the file read as UTF-8 when all of it is valid
    // UTF-8, else as Windows-1252 (see ReadItem).
    QString text;
    // The value's bytes, as they stand in the file.
    QByteArray bytes;
    // The line is longer than MaxLineBytes and the value was not found whole
    // in the part that is kept: then the value is not what the file holds.
    bool cut = false;
    // The file is not valid UTF-8 and was read as Windows-1252.
    bool windows1252 = false;
};

// The item on line `LineNo` (from 1) of the file between the first
// occurrence of `Sep1` and the next occurrence, after it, of `Sep2`; an empty
// item when it cannot be found.
//
// Lines end at CR LF, CR or LF; the last one needs no line end. The
// separators match letters A-Z in either case and every other character
// exactly; an empty `Sep1` matches at the start of a non-empty line, an empty
// `Sep2` right after `Sep1` (so the value is ""). The value is taken as it
// stands, neither trimmed nor unquoted.
//
// Text: a file that is valid UTF-8 throughout is UTF-8; any other is taken to
// be Windows-1252 (Latin-1 with its 0x80-0x9F characters), which is what
// programs on Western European desktops write. The choice is made for the
// whole file, never line by line: a file comes from one program in one
// code page, and a line of Latin-1 can happen to be valid UTF-8 ("\xC3\xA9"
// is "Ã©" in Latin-1), so a line alone cannot tell. The separators, as the
// profile holds them, are text by the same rule and are looked for as the
// file would write them; one that the file's code page cannot write is not
// found.
//
// Every call reads the file afresh: to its end, or until a byte shows that
// it is not UTF-8. A file that cannot be opened or read, or is not a regular
// file, gives an empty item.
Item ReadItem(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
              const QByteArray& Sep2);

// ReadItem's text.
QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2);

// ReadItem's text, and `cut` as ReadItem tells it.
QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2, bool& cut);

} // namespace InfoFile
