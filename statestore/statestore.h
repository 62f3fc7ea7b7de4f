#pragma once

#include "outcome.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// The agent's memory across crashes and power cuts: named spaces ("sent",
// "written", ...) of keys and values, all byte strings, kept in one folder
// that one agent instance owns.
//
// What is durable when:
// - put() and remove() only change this object: the change is seen by
//   value() and keys() at once, and is lost if the process ends before the
//   next commit() (the destructor does not commit).
// - commit() writes every change since the last commit as one group and
//   flushes it (fdatasync). When it returns ok the group is on disk and the
//   next open sees all of it; a crash at any moment before that leaves the
//   store as after the previous commit: a group is applied whole or not at
//   all, never in part.
// - When commit() fails (disk full, an I/O error), the group is dropped: the
//   view is again the last committed state, exactly what an open would read,
//   and the file is cut back to it. The store stays usable; put the changes
//   again and commit once the cause is mended. If even cutting the file back
//   fails, every later commit fails until a cut succeeds (the cut group
//   could otherwise be followed by others that a reopen would then drop).
//
// On disk: the file "state.log" in the folder, an append-only log of
// records (see statestore.cpp), compacted now and then into a new file that
// takes its place by rename; and a file "note-NAME" per note. The folder is 0700 and the files 0600
// whatever the umask; an existing folder or file with wider rights is narrowed to those on open,
// and one that belongs to another user is refused, as is a folder open to others that holds
// anything but the store. An open store holds an exclusive lock on its folder, so that a second
// agent on the same folder is refused rather than writing into the same log. One thread uses a
// store at a time.
class StateStore
{
public:
    // The largest names a put() takes; larger ones are refused by put().
    static constexpr qsizetype MaxSpaceSize = 255;
    static constexpr qsizetype MaxKeySize = 64 * 1024;
    static constexpr qsizetype MaxValueSize = 64 * 1024;

    // The log's name in the folder, and the hidden name a compacted copy is
    // written under before it takes the log's place.
    static constexpr char LogName[] = "state.log";
    static constexpr char CompactingName[] = ".state.log.new";
    // Notes are the files of this prefix and their name.
    static constexpr char NotePrefix[] = "note-";

    // Opens the store in `folder`, creating the folder (and missing parents,
    // 0700) and an empty store when there is none. A log whose end was cut
    // short or damaged (a crash in the middle of a commit, a bad block) is
    // read up to the last whole group and cut there: that is no failure, but
    // recovered() says so. Fails with the file or folder named when the
    // folder cannot be made or locked, another process has the store open,
    // the file is not a store of this version, or the file system refuses.
    static Outcome open(const QString& folder, std::unique_ptr<StateStore>& store);

    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Sets the value of `key` in `space` for the current group. Refuses a
    // space, key or value larger than the limits above and then changes
    // nothing.
    Outcome put(const QByteArray& space, const QByteArray& key, const QByteArray& value);
    // Removes `key` from `space` for the current group (nothing when absent).
    void remove(const QByteArray& space, const QByteArray& key);
    // Makes the current group durable; see above. Ok at once when there is
    // nothing to write. Compacts the log afterwards when it has grown to more
    // than four times the live data; a compaction that fails is tried again
    // later and does not make the commit fail.
    Outcome commit();
    // Writes the committed state as a new log and puts it in the old one's
    // place (rename, then a flush of the folder). A crash leaves either log
    // whole. Changes not committed yet stay in the current group.
    Outcome compact();

    std::optional<QByteArray> value(const QByteArray& space, const QByteArray& key) const;
    // The keys of `space`, in byte order.
    QList<QByteArray> keys(const QByteArray& space) const;

    // A note that outlives the end of this process, however it ends, but not
    // always a power cut: written in place in a file of its own, never
    // flushed, for what would cost a flush of the disk's cache at every
    // change and may be lost with the machine (which message was being read
    // when the process died). An empty `value` removes the note. Names are
    // at most 64 lower-case letters, digits and dashes.
    Outcome putNote(const QByteArray& name, const QByteArray& value);
    // The note, or nullopt when there is none (or its file is damaged).
    std::optional<QByteArray> note(const QByteArray& name) const;

    // Whether the open cut off the end of a log, and what it cut, for the
    // caller's log.
    bool recovered() const { return !m_recoveryReport.isEmpty(); }
    const QString& recoveryReport() const { return m_recoveryReport; }

    QString filePath() const;
    // The bytes of the log that hold committed groups.
    qint64 logSize() const { return m_logSize; }

private:
    StateStore() = default;
    Outcome replay();
    Outcome cutBackTail();
    void apply(const QByteArray& space, const QByteArray& key,
               const std::optional<QByteArray>& value);

    QString m_folder;
    int m_folderFd = -1;
    int m_logFd = -1;
    qint64 m_logSize = 0;
    // The size of the log if it held the live data only.
    qint64 m_liveSize = 0;
    // The log is at least this large before commit() compacts it again.
    qint64 m_nextCompaction = 0;
    // A failed commit may have left bytes after m_logSize.
    bool m_tailDirty = false;
    // A compaction renamed the log but could not flush the folder.
    bool m_folderSyncPending = false;
    QString m_recoveryReport;
    QMap<QByteArray, int> m_noteFds; // open for writing, by name
    using Space = QMap<QByteArray, QByteArray>;
    QMap<QByteArray, Space> m_committed;
    // The current group: a value, or nullopt for a removal.
    QMap<QByteArray, QMap<QByteArray, std::optional<QByteArray>>> m_pending;
};

// Where an agent's store is kept: $POSTWICK_STATE_DIR when set, else the
// folder "state" in the configuration folder.
QString DefaultStateFolder();
