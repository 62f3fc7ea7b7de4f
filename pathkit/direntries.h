#pragma once

#include <QString>
#include <QStringList>

// What the existence tests accept. Hidden entries (names beginning with ".")
// and everything that is neither a regular file nor a directory (sockets,
// FIFOs, devices, dangling links) are never accepted.
enum class EntryKinds
{
    FilesOnly,
    FilesAndDirectories
};

// True when `pattern` names at least one accepted entry: either one exact name
// or, with "*" or "?" in its last component, any name of that directory that
// matches it. Every failure of the file system reads as "no entry".
bool AnyEntryMatches(const QString& pattern, EntryKinds kinds);

// The names of the accepted entries of `folder` that match `pattern` ("*"
// and "?"; A-Z without regard to case), in name order. Empty when the folder
// cannot be read.
QStringList MatchingEntries(const QString& folder, const QString& pattern, EntryKinds kinds);
