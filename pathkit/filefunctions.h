#pragma once

#include "pathkit_export.h"

#include <QString>

// File-name operations and existence tests shared by the agent engine and the
// configuration windows. Stateless: every instance behaves the same.
//
// Paths use PathSeparator as their only separator; a "." marks an extension.
// Two operations write back into their argument, and callers rely on it:
// FolderExists leaves the trimmed directory name without its closing separator,
// WithExtension leaves the bare new extension.
class PATHKIT_EXPORT FileFunctions
{
public:
    static constexpr QChar PathSeparator = u'/';

    // Shortens a path for display to its first directory, "..." and its file
    // name. The result is not guaranteed to fit in maxLength.
    QString ShortenForDisplay(const QString& path, qint16 maxLength) const;

    // Up to and including the last separator; empty without one.
    QString FolderOf(const QString& path) const;

    // After the last separator; empty without one (a bare name gives "").
    QString FileNameOf(const QString& path) const;

    // After the last dot anywhere in the text; empty without one.
    QString ExtensionOf(const QString& fileName) const;

    // True when the argument, taken as a pattern ("*" and "?" in its last
    // component), names at least one regular, non-hidden file.
    bool FileExists(const QString& path) const;

    // Trims spaces and one closing separator, writing the result back, then
    // tells whether a non-hidden directory (or regular file) of that name
    // exists. Names ending in "." or in two separators are refused.
    bool FolderExists(QString& folder) const;

    // The file name with its extension replaced. newExtension may be given as
    // a file type ("*.PRC", ".PRC"): everything up to its first dot is dropped
    // and the bare extension is written back.
    QString WithExtension(const QString& fileName, QString& newExtension) const;
};
