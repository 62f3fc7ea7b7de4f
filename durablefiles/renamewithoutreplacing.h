#pragma once

#include <QByteArray>

// Renames `from` to `to` (encoded paths) unless `to` is taken: true, or
// false with errno set. Where the file system refuses a rename that never
// replaces (NFS, FUSE and others), gives the file the new name as a hard
// link, which a taken name refuses as well, and removes the old one; the
// file keeps its one name when that fails.
bool RenameWithoutReplacing(const QByteArray& from, const QByteArray& to);
