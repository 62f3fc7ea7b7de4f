#pragma once

#include "outcome.h"

#include <QString>

#include <memory>

// A temporary file that holds one message on its way to the server or to
// the inbound folder. It has no name in any folder, so it goes with the
// process however that ends: an engine killed or crashed in the middle of a
// transfer leaves nothing behind in the temporary folder. Writers and
// readers open it by fileName(), this process's own path to it.
//
// A message of up to InMemoryBytes is kept in memory: written to a file on
// disk, it would be written out for nothing (by the flushes of the files
// made from it, when they share its file system) and cost an inode each.
// A larger one is kept in the temporary folder.
class SpoolFile
{
public:
    static constexpr qint64 InMemoryBytes = 4 * 1024 * 1024;

    // A new, empty spool for a message of about `expectedBytes` (0 when
    // not known: in memory, until MoveSpoolToDisk()); null, with `status`
    // (CallFailed) telling why, when none can be made.
    static std::unique_ptr<SpoolFile> Create(Outcome& status, qint64 expectedBytes = 0);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    const QString& fileName() const { return m_path; }
    // Makes the spool at `spoolPath` (another's fileName()) hold what this
    // one holds, without a copy: that path then stands for this file. A
    // file that is no spool gets a copy. CallFailed when that fails.
    Outcome handOverTo(const QString& spoolPath) const;
    // Where spool files are made, for error texts: "a spool file in
    // /var/tmp ($TMPDIR)". fileName() names a descriptor, which tells a
    // reader of the log nothing.
    static QString Place();

private:
    explicit SpoolFile(int fd);

    int m_fd;
    QString m_path;
};

// Opens a spool file (a temporary file of one message) for writing from its
// start: a descriptor, or -1 with errno set. What the file held before is
// gone, as with O_TRUNC; but a file that is empty already, as a new spool
// file is, is not truncated: ext4 flushes a file truncated to nothing when it
// is closed (its guard for programs that replace a file by truncating it),
// which would cost a disk write for every message that only passes through.
int OpenSpoolForWriting(const QString& path);

// Moves the spool at `path` (a fileName()) that is kept in memory, with what
// it holds, to a file in the temporary folder, under the same path; `fd`, a
// descriptor of it open for writing, becomes one of the new file at the same
// offset. Nothing to do for a spool on disk already. CallFailed when the
// temporary folder refuses.
Outcome MoveSpoolToDisk(const QString& path, int& fd);
