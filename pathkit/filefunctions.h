#pragma once

#include "pathkit_export.h"

#include <QString>

// File-name operations and existence tests shared by the agent engine and the
// configuration windows. Stateless: every instance behaves the same.
//
// Paths use PathSeparator as their only separator; a "." marks an extension.
// Two operations write back into their argument, and callers rely on it:
// DirExists leaves the trimmed directory name without its closing separator,
// ModifiFileExtention leaves the bare new extension.
class PATHKIT_EXPORT FileFunctions
{
public:
    static constexpr QChar PathSeparator = u'/';

    // Shortens a path for display to its first directory, "..." and its file
    // name. The result is not guaranteed to fit in MaxLen.
    QString TruncFileName(const QString& PathAndFileName, qint16 MaxLen) const;

    // Up to and including the last separator; empty without one.
    QString GetPathOfFile(const QString& PathAndFileName) const;

    // After the last separator; empty without one (a bare name gives "").
    QString GetFileNameFromPath(const QString& PathAndFileName) const;

    // After the last dot anywhere in the text; empty without one.
    QString GetFileNameExtention(const QString& FileName) const;

    // True when the argument, taken as a pattern ("*" and "?" in its last
    // component), names at least one regular, non-hidden file.
    bool FileExists(const QString& PathAndFileName) const;

    // Trims spaces and one closing separator, writing the result back, then
    // tells whether a non-hidden directory (or regular file) of that name
    // exists. Names ending in "." or in two separators are refused.
    bool DirExists(QString& DirPathName) const;

    // The file name with its extension replaced. NewExtention may be given as
    // a file type ("*.PRC", ".PRC"): everything up to its first dot is dropped
    // and the bare extension is written back.
    QString ModifiFileExtention(const QString& FileName, QString& NewExtention) const;
};
