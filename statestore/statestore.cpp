#include "statestore.h"

#include "configfolder.h"
#include "crc32c.h"
#include "fileerrors.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The log file:
//
//   header   "PWKSTATE", version (u32), CRC-32C of those 12 bytes (u32)
//   records  CRC-32C (u32) | length (u32) | type (u8) | payload (length bytes)
//
// All numbers little-endian. A record's CRC covers its length, type and
// payload. Payloads by type:
//
//   1 put        space size (u16) | space | key size (u32) | key | value
//   2 remove     space size (u16) | space | key
//   3 group end  the number of records in the group before it (u32)
//
// A commit appends a group: its puts and removes, then a group end. Reading
// stops at the first record that is incomplete, oversized, malformed or
// fails its CRC, and applies only the groups that ended before it; the file
// is cut after the last of them, so that later groups follow a sound one.

namespace {

constexpr char Magic[] = "PWKSTATE";
constexpr quint32 Version = 1;
constexpr qsizetype HeaderSize = 16;
constexpr qsizetype RecordHeaderSize = 9;

enum RecordType : quint8
{
    PutRecord = 1,
    RemoveRecord = 2,
    GroupEndRecord = 3,
};

// The largest payload a record may claim: a put at every limit. A longer
// length read from the file is damage, and nothing is allocated for it.
constexpr qint64 MaxPayload =
    2 + StateStore::MaxSpaceSize + 4 + StateStore::MaxKeySize + StateStore::MaxValueSize;

// A log this small is not worth compacting, whatever it holds.
constexpr qint64 MinCompactionSize = 64 * 1024;

void appendU16(QByteArray& out, quint16 n)
{
    char bytes[2];
    qToLittleEndian(n, bytes);
    out.append(bytes, 2);
}

void appendU32(QByteArray& out, quint32 n)
{
    char bytes[4];
    qToLittleEndian(n, bytes);
    out.append(bytes, 4);
}

QByteArray fileHeader()
{
    QByteArray header(Magic, 8);
    appendU32(header, Version);
    appendU32(header, Crc32c(header));
    return header;
}

void appendRecord(QByteArray& out, RecordType type, const QByteArray& payload)
{
    QByteArray checked;
    appendU32(checked, quint32(payload.size()));
    checked.append(char(type));
    checked.append(payload);
    appendU32(out, Crc32c(checked));
    out.append(checked);
}

void appendPut(QByteArray& out, const QByteArray& space, const QByteArray& key,
               const QByteArray& value)
{
    QByteArray payload;
    appendU16(payload, quint16(space.size()));
    payload.append(space);
    appendU32(payload, quint32(key.size()));
    payload.append(key);
    payload.append(value);
    appendRecord(out, PutRecord, payload);
}

void appendRemove(QByteArray& out, const QByteArray& space, const QByteArray& key)
{
    QByteArray payload;
    appendU16(payload, quint16(space.size()));
    payload.append(space);
    payload.append(key);
    appendRecord(out, RemoveRecord, payload);
}

void appendGroupEnd(QByteArray& out, quint32 records)
{
    QByteArray payload;
    appendU32(payload, records);
    appendRecord(out, GroupEndRecord, payload);
}

qint64 putSize(const QByteArray& space, const QByteArray& key, const QByteArray& value)
{
    return RecordHeaderSize + 2 + space.size() + 4 + key.size() + value.size();
}

constexpr qint64 GroupEndSize = RecordHeaderSize + 4;

// A failed file operation with the file named and the system's reason.
Outcome fileFailure(const QString& what, const QString& path, int error)
{
    Outcome outcome = FileErrorOutcome(error);
    outcome.description = what + u' ' + path + u": " + SystemErrorText(error);
    return outcome;
}

bool readAll(int fd, char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the file is shorter than its size said
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool writeAll(int fd, const char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Creates the missing folders of `folder`, each 0700 whatever the umask.
bool makeFolders(const QByteArray& folder)
{
    qsizetype from = folder.startsWith('/') ? 1 : 0;
    for (;;) {
        const qsizetype slash = folder.indexOf('/', from);
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        if (!part.isEmpty() && !part.endsWith('/')) {
            if (::mkdir(part.constData(), 0700) == 0) {
                if (::chmod(part.constData(), 0700) != 0)
                    return false;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

// Narrows an existing folder or file of ours to `mode`; refuses one of
// another user, whose rights are not ours to change.
Outcome ownOnly(int fd, mode_t mode, const QString& path)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fileFailure(u"Cannot read the state store"_s, path, errno);
    if (st.st_uid != ::geteuid())
        return Outcome::failure(ErrorCode::PermissionDenied,
                                u"The state store "_s + path +
                                    u" belongs to another user (uid %1)"_s.arg(st.st_uid));
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        return fileFailure(u"Cannot restrict the rights of the state store"_s, path, errno);
    return Outcome::success();
}

} // namespace

Outcome StateStore::open(const QString& folder, std::unique_ptr<StateStore>& store)
{
    store.reset();
    std::unique_ptr<StateStore> s(new StateStore);
    s->m_folder = QDir::cleanPath(folder);
    const QByteArray encoded = QFile::encodeName(s->m_folder);
    if (!makeFolders(encoded))
        return fileFailure(u"Cannot create the state store folder"_s, s->m_folder, errno);
    s->m_folderFd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s->m_folderFd < 0)
        return fileFailure(u"Cannot open the state store folder"_s, s->m_folder, errno);
    // The lock belongs to this open folder descriptor: a second open, in
    // this process or another, is refused until the first store is gone.
    if (::flock(s->m_folderFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Outcome::failure(ErrorCode::FileAccessError,
                                    u"The state store "_s + s->m_folder +
                                        u" is in use by another process"_s);
        return fileFailure(u"Cannot lock the state store folder"_s, s->m_folder, errno);
    }
    // A folder open to others is narrowed only when it is the store's own:
    // one that holds other files (a shared temporary folder, a home) is not
    // this store's to close, and the store is not kept in it.
    struct stat st;
    if (::fstat(s->m_folderFd, &st) == 0 && (st.st_mode & 077) != 0) {
        const QStringList entries =
            QDir(s->m_folder)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (entry != QLatin1StringView(LogName) && entry != QLatin1StringView(CompactingName) &&
                !entry.startsWith(QLatin1StringView(NotePrefix)))
                return Outcome::failure(ErrorCode::PermissionDenied,
                                        u"The state store folder "_s + s->m_folder +
                                            u" is open to other users and holds other files; "
                                            u"give the store a folder of its own"_s);
        }
    }
    Outcome outcome = ownOnly(s->m_folderFd, 0700, s->m_folder);
    if (!outcome.ok())
        return outcome;

    // A compaction that a crash interrupted before its rename: the log it
    // would have replaced is still whole.
    if (::unlinkat(s->m_folderFd, CompactingName, 0) != 0 && errno != ENOENT)
        return fileFailure(u"Cannot remove the unfinished file"_s,
                           s->m_folder + u'/' + QLatin1StringView(CompactingName), errno);

    s->m_logFd = ::openat(s->m_folderFd, LogName, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (s->m_logFd < 0 && errno != ENOENT)
        return fileFailure(u"Cannot open the state store"_s, s->filePath(), errno);
    if (s->m_logFd < 0) {
        // A new store is an empty log, put in place like a compacted one.
        outcome = s->compact();
        if (!outcome.ok())
            return outcome;
    } else {
        outcome = ownOnly(s->m_logFd, 0600, s->filePath());
        if (!outcome.ok())
            return outcome;
        outcome = s->replay();
        if (!outcome.ok())
            return outcome;
    }
    s->m_nextCompaction = 0;
    store = std::move(s);
    return Outcome::success();
}

StateStore::~StateStore()
{
    for (const int fd : std::as_const(m_noteFds))
        ::close(fd);
    if (m_logFd >= 0)
        ::close(m_logFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd); // and with it the lock
}

namespace {

bool IsNoteName(const QByteArray& name)
{
    return !name.isEmpty() && name.size() <= 64 &&
           std::all_of(name.cbegin(), name.cend(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

QByteArray NoteFileName(const QByteArray& name)
{
    return StateStore::NotePrefix + name;
}

} // namespace

// A note's file holds its length (4 bytes), its CRC-32C (4 bytes) and its
// bytes, and then whatever a longer note left behind: rewritten in place
// without a cut, it costs one write. Torn by a power cut, it fails its
// check and counts as no note.
Outcome StateStore::putNote(const QByteArray& name, const QByteArray& value)
{
    if (!IsNoteName(name) || value.size() > MaxValueSize)
        return Outcome::failure(ErrorCode::CallFailed,
                                u"The state store takes no note "_s + QString::fromLatin1(name));
    int fd = m_noteFds.value(name, -1);
    if (fd < 0) {
        fd = ::openat(m_folderFd, NoteFileName(name).constData(),
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fileFailure(u"Cannot write the note"_s,
                               m_folder + u'/' + QString::fromLatin1(NoteFileName(name)), errno);
        m_noteFds.insert(name, fd);
    }
    QByteArray record;
    appendU32(record, quint32(value.size()));
    appendU32(record, Crc32c(value));
    record += value;
    if (!writeAll(fd, record.constData(), record.size(), 0))
        return fileFailure(u"Cannot write the note"_s,
                           m_folder + u'/' + QString::fromLatin1(NoteFileName(name)), errno);
    return Outcome::success();
}

std::optional<QByteArray> StateStore::note(const QByteArray& name) const
{
    if (!IsNoteName(name))
        return std::nullopt;
    const int fd = ::openat(m_folderFd, NoteFileName(name).constData(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char head[8];
    QByteArray value;
    bool whole = ::pread(fd, head, sizeof head, 0) == sizeof head;
    if (whole) {
        const quint32 size = qFromLittleEndian<quint32>(head);
        whole = size <= MaxValueSize;
        if (whole) {
            value.resize(size);
            whole = ::pread(fd, value.data(), size, sizeof head) == ssize_t(size) &&
                    Crc32c(value) == qFromLittleEndian<quint32>(head + 4);
        }
    }
    ::close(fd);
    if (!whole || value.isEmpty())
        return std::nullopt;
    return value;
}

QString StateStore::filePath() const
{
    return m_folder + u'/' + QLatin1StringView(LogName);
}

Outcome StateStore::replay()
{
    struct stat st;
    if (::fstat(m_logFd, &st) != 0)
        return fileFailure(u"Cannot read the state store"_s, filePath(), errno);
    if (!S_ISREG(st.st_mode))
        return Outcome::failure(ErrorCode::FileAccessError,
                                u"The state store "_s + filePath() + u" is not a file"_s);
    const qint64 fileSize = st.st_size;
    const auto notStore = [this](const QString& why) {
        return Outcome::failure(ErrorCode::FileAccessError,
                                u"The file "_s + filePath() + u" is not a state store: "_s + why);
    };

    if (fileSize == 0) {
        // Never left by this store, which puts every log in place whole,
        // but nothing is lost by starting it afresh.
        m_logSize = 0;
        m_tailDirty = true;
        const QByteArray header = fileHeader();
        if (!writeAll(m_logFd, header.constData(), header.size(), 0) || ::fdatasync(m_logFd) != 0)
            return fileFailure(u"Cannot write to the state store"_s, filePath(), errno);
        m_tailDirty = false;
        m_logSize = m_liveSize = HeaderSize;
        return Outcome::success();
    }
    char header[HeaderSize];
    if (fileSize < HeaderSize)
        return notStore(u"it is too short"_s);
    if (!readAll(m_logFd, header, HeaderSize, 0))
        return fileFailure(u"Cannot read the state store"_s, filePath(), errno);
    if (QByteArrayView(header, 8) != QByteArrayView(Magic, 8))
        return notStore(u"it does not start as one"_s);
    if (qFromLittleEndian<quint32>(header + 12) != Crc32c(QByteArrayView(header, 12)))
        return notStore(u"its header is damaged"_s);
    if (const quint32 version = qFromLittleEndian<quint32>(header + 8); version != Version)
        return notStore(
            u"it has the format version %1, this program reads %2"_s.arg(version).arg(Version));

    struct Change
    {
        QByteArray space;
        QByteArray key;
        std::optional<QByteArray> value;
    };
    QList<Change> group;
    qint64 at = HeaderSize;
    qint64 groupsEnd = HeaderSize;
    QString stopped;
    for (;;) {
        if (at == fileSize)
            break;
        if (fileSize - at < RecordHeaderSize) {
            stopped = u"an incomplete record"_s;
            break;
        }
        char head[RecordHeaderSize];
        if (!readAll(m_logFd, head, RecordHeaderSize, at))
            return fileFailure(u"Cannot read the state store"_s, filePath(), errno);
        const quint32 crc = qFromLittleEndian<quint32>(head);
        const qint64 length = qFromLittleEndian<quint32>(head + 4);
        const quint8 type = quint8(head[8]);
        if (length > MaxPayload) {
            stopped = u"a record of impossible length"_s;
            break;
        }
        if (length > fileSize - at - RecordHeaderSize) {
            stopped = u"an incomplete record"_s;
            break;
        }
        QByteArray payload(length, Qt::Uninitialized);
        if (!readAll(m_logFd, payload.data(), length, at + RecordHeaderSize))
            return fileFailure(u"Cannot read the state store"_s, filePath(), errno);
        if (Crc32c(payload, Crc32c(QByteArrayView(head + 4, 5))) != crc) {
            stopped = u"a damaged record"_s;
            break;
        }

        bool sound = false;
        if (type == PutRecord || type == RemoveRecord) {
            Change change;
            const qint64 spaceSize = length >= 2 ? qFromLittleEndian<quint16>(payload.data()) : -1;
            sound = spaceSize >= 0 && spaceSize <= MaxSpaceSize && 2 + spaceSize <= length;
            if (sound)
                change.space = payload.sliced(2, spaceSize);
            const qint64 keyAt = 2 + spaceSize + (type == PutRecord ? 4 : 0);
            if (sound && type == PutRecord) {
                sound = keyAt <= length;
                const qint64 keySize =
                    sound ? qFromLittleEndian<quint32>(payload.constData() + keyAt - 4) : 0;
                sound = sound && keySize <= MaxKeySize && keySize <= length - keyAt &&
                        length - keyAt - keySize <= MaxValueSize;
                if (sound) {
                    change.key = payload.sliced(keyAt, keySize);
                    change.value = payload.sliced(keyAt + keySize);
                }
            } else if (sound) {
                sound = length - keyAt <= MaxKeySize;
                if (sound)
                    change.key = payload.sliced(keyAt);
            }
            if (sound)
                group.append(change);
        } else if (type == GroupEndRecord) {
            sound = length == 4 && qFromLittleEndian<quint32>(payload.constData()) == group.size();
            if (sound) {
                for (const Change& change : std::as_const(group))
                    apply(change.space, change.key, change.value);
                group.clear();
                groupsEnd = at + RecordHeaderSize + length;
            }
        }
        if (!sound) {
            stopped = u"a malformed record"_s;
            break;
        }
        at += RecordHeaderSize + length;
    }

    m_logSize = groupsEnd;
    m_liveSize = HeaderSize;
    for (auto space = m_committed.cbegin(); space != m_committed.cend(); ++space) {
        for (auto entry = space->cbegin(); entry != space->cend(); ++entry)
            m_liveSize += putSize(space.key(), entry.key(), entry.value());
    }
    if (!m_committed.isEmpty())
        m_liveSize += GroupEndSize;
    if (groupsEnd == fileSize)
        return Outcome::success();

    if (stopped.isEmpty())
        stopped = u"a group without its end"_s;
    m_recoveryReport = u"The state store "_s + filePath() + u" ended in "_s + stopped +
                       u" at byte %1: the last %2 bytes, an unfinished or damaged write, "
                       u"were cut off"_s.arg(at)
                           .arg(fileSize - groupsEnd);
    m_tailDirty = true;
    return cutBackTail();
}

Outcome StateStore::cutBackTail()
{
    if (::ftruncate(m_logFd, off_t(m_logSize)) != 0 || ::fdatasync(m_logFd) != 0)
        return fileFailure(u"Cannot cut back the state store"_s, filePath(), errno);
    m_tailDirty = false;
    return Outcome::success();
}

void StateStore::apply(const QByteArray& space, const QByteArray& key,
                       const std::optional<QByteArray>& value)
{
    if (value) {
        m_committed[space].insert(key, *value);
        return;
    }
    const auto found = m_committed.find(space);
    if (found == m_committed.end())
        return;
    found->remove(key);
    if (found->isEmpty())
        m_committed.erase(found);
}

Outcome StateStore::put(const QByteArray& space, const QByteArray& key, const QByteArray& value)
{
    const auto tooLarge = [](const char* what, qsizetype size, qsizetype limit) {
        return Outcome::failure(
            ErrorCode::CallFailed,
            u"The state store takes %1 of at most %2 bytes, not %3"_s.arg(QLatin1StringView(what))
                .arg(limit)
                .arg(size));
    };
    if (space.size() > MaxSpaceSize)
        return tooLarge("space names", space.size(), MaxSpaceSize);
    if (key.size() > MaxKeySize)
        return tooLarge("keys", key.size(), MaxKeySize);
    if (value.size() > MaxValueSize)
        return tooLarge("values", value.size(), MaxValueSize);
    m_pending[space].insert(key, value);
    return Outcome::success();
}

void StateStore::remove(const QByteArray& space, const QByteArray& key)
{
    // A key that could not have been put cannot be there.
    if (space.size() > MaxSpaceSize || key.size() > MaxKeySize)
        return;
    m_pending[space].insert(key, std::nullopt);
}

std::optional<QByteArray> StateStore::value(const QByteArray& space, const QByteArray& key) const
{
    const auto pendingSpace = m_pending.constFind(space);
    if (pendingSpace != m_pending.cend()) {
        const auto pending = pendingSpace->constFind(key);
        if (pending != pendingSpace->cend())
            return *pending;
    }
    const auto committedSpace = m_committed.constFind(space);
    if (committedSpace == m_committed.cend())
        return std::nullopt;
    const auto committed = committedSpace->constFind(key);
    if (committed == committedSpace->cend())
        return std::nullopt;
    return *committed;
}

QList<QByteArray> StateStore::keys(const QByteArray& space) const
{
    QMap<QByteArray, bool> present;
    for (const QByteArray& key : m_committed.value(space).keys())
        present.insert(key, true);
    const auto pending = m_pending.value(space);
    for (auto change = pending.cbegin(); change != pending.cend(); ++change)
        present.insert(change.key(), change.value().has_value());
    QList<QByteArray> keys;
    for (auto key = present.cbegin(); key != present.cend(); ++key) {
        if (key.value())
            keys.append(key.key());
    }
    return keys;
}

Outcome StateStore::commit()
{
    if (m_pending.isEmpty())
        return Outcome::success();
    const auto pending = std::exchange(m_pending, {});

    // Nothing may follow bytes a reopen would stop at, nor a log whose name
    // may not be on disk yet.
    if (m_tailDirty) {
        const Outcome cut = cutBackTail();
        if (!cut.ok())
            return cut;
    }
    if (m_folderSyncPending) {
        if (::fsync(m_folderFd) != 0)
            return fileFailure(u"Cannot flush the state store folder"_s, m_folder, errno);
        m_folderSyncPending = false;
    }

    QByteArray group;
    quint32 records = 0;
    for (auto space = pending.cbegin(); space != pending.cend(); ++space) {
        for (auto change = space->cbegin(); change != space->cend(); ++change, ++records) {
            if (change.value())
                appendPut(group, space.key(), change.key(), *change.value());
            else
                appendRemove(group, space.key(), change.key());
        }
    }
    appendGroupEnd(group, records);

    if (!writeAll(m_logFd, group.constData(), group.size(), m_logSize) ||
        ::fdatasync(m_logFd) != 0) {
        const Outcome failed = fileFailure(u"Cannot write to the state store"_s, filePath(), errno);
        // Whatever part of the group reached the file goes again, so that
        // the group cannot come back at a reopen.
        m_tailDirty = true;
        cutBackTail();
        return failed;
    }
    m_logSize += group.size();

    const bool wasEmpty = m_committed.isEmpty();
    for (auto space = pending.cbegin(); space != pending.cend(); ++space) {
        for (auto change = space->cbegin(); change != space->cend(); ++change) {
            const auto old = value(space.key(), change.key());
            if (old)
                m_liveSize -= putSize(space.key(), change.key(), *old);
            if (change.value())
                m_liveSize += putSize(space.key(), change.key(), *change.value());
            apply(space.key(), change.key(), change.value());
        }
    }
    if (wasEmpty != m_committed.isEmpty())
        m_liveSize += wasEmpty ? GroupEndSize : -GroupEndSize;

    if (m_logSize > 4 * m_liveSize && m_logSize > MinCompactionSize &&
        m_logSize >= m_nextCompaction) {
        // The group is durable whatever happens here; a compaction that
        // fails waits until the log has doubled before it is tried again.
        if (!compact().ok())
            m_nextCompaction = 2 * m_logSize;
    }
    return Outcome::success();
}

Outcome StateStore::compact()
{
    QByteArray log = fileHeader();
    quint32 records = 0;
    for (auto space = m_committed.cbegin(); space != m_committed.cend(); ++space) {
        for (auto entry = space->cbegin(); entry != space->cend(); ++entry, ++records)
            appendPut(log, space.key(), entry.key(), entry.value());
    }
    if (records > 0)
        appendGroupEnd(log, records);

    const QString tempPath = m_folder + u'/' + QLatin1StringView(CompactingName);
    const int fd = ::openat(m_folderFd, CompactingName,
                            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fileFailure(u"Cannot create"_s, tempPath, errno);
    // The umask may have taken rights away, never added any; set them all.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, log.constData(), log.size(), 0) ||
        ::fsync(fd) != 0) {
        const Outcome failed = fileFailure(u"Cannot write"_s, tempPath, errno);
        ::close(fd);
        ::unlinkat(m_folderFd, CompactingName, 0);
        return failed;
    }
    if (::renameat(m_folderFd, CompactingName, m_folderFd, LogName) != 0) {
        const Outcome failed =
            fileFailure(u"Cannot put in place the state store"_s, filePath(), errno);
        ::close(fd);
        ::unlinkat(m_folderFd, CompactingName, 0);
        return failed;
    }
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = fd;
    m_logSize = m_liveSize = log.size();
    m_tailDirty = false;
    m_nextCompaction = 0;
    // Until the folder is flushed the old log may come back after a crash;
    // the next commit flushes it first if this one cannot.
    if (::fsync(m_folderFd) != 0) {
        m_folderSyncPending = true;
        return fileFailure(u"Cannot flush the state store folder"_s, m_folder, errno);
    }
    m_folderSyncPending = false;
    return Outcome::success();
}

QString DefaultStateFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("POSTWICK_STATE_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return ConfigFolder() + u"/state";
}
