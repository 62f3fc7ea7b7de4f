/*
 * Lists a folder's matching regular files through MatchingEntries, accepting files only.
 */
#include "filelist.h"

#include "direntries.h"

QStringList ListFiles(const QString& folder, const QString& pattern)
{
    return MatchingEntries(folder, pattern, EntryKinds::FilesOnly);
}
