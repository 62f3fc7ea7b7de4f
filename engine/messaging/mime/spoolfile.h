#pragma once

#include <QString>

namespace PwMime {

// Opens a spool file (a temporary file of one message) for writing from its
// start: a descriptor, or -1 with errno set. What the file held before is
// gone, as with O_TRUNC; but a file that is empty already, as a new spool
// file is, is not truncated: ext4 flushes a file truncated to nothing when it
// is closed (its guard for programs that replace a file by truncating it),
// which would cost a disk write for every message that only passes through.
int OpenSpoolForWriting(const QString& path);

} // namespace PwMime
