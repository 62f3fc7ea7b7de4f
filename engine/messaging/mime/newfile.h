#pragma once

#include "mapierror.h"

#include <QString>

#include <functional>

namespace PwMime {

// Writes a new file at `target` that is either complete and on disk or not
// there at all, and never takes the place of a file that exists. `produce`
// writes the contents into an open descriptor of a hidden temporary file in
// the target's folder; it returns false with the reason in `error` when it
// could not. The temporary file is then flushed and given the target name
// only if no file has it. Failures give CallFailed with the target path and
// the reason, and leave nothing behind.
MapiStatus WriteNewFile(const QString& target,
                        const std::function<bool(int fd, QString& error)>& produce);

// Gives the complete file `existing` the further name `target` (a hard
// link), never taking the place of a file that exists. The new name is on
// disk once its folder is flushed (SyncFolder). CallFailed with the target
// path and the reason when it cannot, for instance on a file system without
// hard links.
MapiStatus LinkNewFile(const QString& existing, const QString& target);

// Flushes the entries of a folder (new names) to disk.
bool SyncFolder(const QString& folder);

// Writes all of `size` bytes to `fd`; false with errno set when it cannot.
bool WriteAll(int fd, const char* data, qsizetype size);

} // namespace PwMime
