#pragma once

#include "outcome.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

// Writes a new file at `target` that is either complete and on disk or not
// there at all, and never takes the place of a file that exists. `produce`
// writes the contents into an open descriptor of a hidden temporary file in
// the target's folder; it returns false with the reason in `error` when it
// could not. The temporary file is then flushed and given the target name
// only if no file has it. Failures give CallFailed with the target path and
// the reason, and leave nothing behind.
Outcome WriteNewFile(const QString& target,
                     const std::function<bool(int fd, QString& error)>& produce);

// Gives the complete file `existing` the further name `target` (a hard
// link), never taking the place of a file that exists. The new name is on
// disk once its folder is flushed (SyncFolder). CallFailed with the target
// path and the reason when it cannot, for instance on a file system without
// hard links.
Outcome LinkNewFile(const QString& existing, const QString& target);

// Removes from `folder` the hidden temporary files that writers which died
// (killed, crashed, a power cut) left there, unfinished. Those of a process
// that still runs, this one included, stay.
void RemoveAbandonedNewFiles(const QString& folder);

// Flushes the entries of a folder (new names) to disk.
bool SyncFolder(const QString& folder);

// A file of a NewFileGroup as it will stand once placed: its final name,
// and what tells the file itself (the same before and after it is named,
// and after a restart: no device number, which some file systems give anew
// at each mount; the time in nanoseconds, so that a new file that got a
// freed inode and has the same size is not taken for it).
struct PlannedFile
{
    QByteArray target; // the final name, as the file system has it
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// Whether `file` stands under its final name: that very file, whole.
bool IsPlaced(const PlannedFile& file);

// While one exists on a thread, the files WriteNewFile writes there are
// made durable together: each is written under its hidden temporary name
// and its write-out started, and commit() flushes them all, gives each its
// name and flushes their folders. On a local disk file system (ext4, XFS,
// Btrfs, F2FS) with every file in one folder, one flush of the file system
// serves them all, where a flush per file costs a flush of the disk's cache
// each; elsewhere each file is flushed. Until then a
// target counts as taken (IsPendingNewFile), so that no other file is given
// its name. LinkNewFile to a pending file gives it a further pending name.
// discard() removes every pending file instead, so that the files of work
// that failed half way are never placed. Ending without either commits what
// is pending, reporting nothing: as each file would have been placed by
// WriteNewFile alone.
class NewFileGroup
{
public:
    NewFileGroup();
    ~NewFileGroup();
    NewFileGroup(const NewFileGroup&) = delete;
    NewFileGroup& operator=(const NewFileGroup&) = delete;

    // Places every pending file, or none: when one cannot be flushed or
    // placed, every pending file is removed and those placed by this commit
    // are taken back. Returns the group's
    // first such failure, from this commit or an earlier one (CallFailed
    // with the target path and the reason, as from WriteNewFile), so that a
    // failure in an implicit commit is never lost; failedTarget() names it.
    Outcome commit();
    const QString& failedTarget() const { return m_failedTarget; }
    // Removes every pending file, placing none.
    void discard();
    // The pending files as commit() will place them, for a record that
    // outlives a crash in the middle of it. False when one of them cannot be
    // looked at.
    bool planned(QList<PlannedFile>& files) const;
    // Hands every pending file to the group this one was made in, to be
    // placed or discarded with that group's own: the work of many groups
    // then costs one flush. Their names stay taken meanwhile.
    void handToOuter();

private:
    Outcome linkPending(const QByteArray& existing, const QByteArray& target);

    friend Outcome WriteNewFile(const QString&, const std::function<bool(int fd, QString& error)>&);
    friend bool IsPendingNewFile(const QString&);
    friend Outcome LinkNewFile(const QString&, const QString&);

    struct Pending
    {
        QByteArray temp;
        QByteArray target;
    };
    NewFileGroup* m_outer;
    std::vector<Pending> m_pending;
    // Their targets, asked for every name a new file may take.
    QSet<QByteArray> m_pendingTargets;
    Outcome m_failure = Outcome::success();
    QString m_failedTarget;
};

// Whether `path` is the target of a file of this thread's NewFileGroups
// that is not placed yet.
bool IsPendingNewFile(const QString& path);

// Writes all of `size` bytes to `fd`; false with errno set when it cannot.
bool WriteAll(int fd, const char* data, qsizetype size);
