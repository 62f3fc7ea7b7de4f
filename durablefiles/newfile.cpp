#include "newfile.h"

#include "fileerrors.h"
#include "renamewithoutreplacing.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The innermost NewFileGroup of this thread, if any.
thread_local NewFileGroup* currentGroup = nullptr;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? "."_ba : slash == 0 ? "/"_ba : path.left(slash);
}

constexpr char TempPrefix[] = ".pwmime-";
constexpr char TempSuffix[] = ".part";

Outcome failed(const QString& target, const QString& reason)
{
    return Outcome::failure(ErrorCode::CallFailed,
                            u"Cannot write the file " + target + u": " + reason);
}

// A hidden name in `folder` that tells the writing process.
QByteArray tempNameIn(const QByteArray& folder)
{
    return folder + (folder.endsWith('/') ? "" : "/") + TempPrefix +
           QByteArray::number(::getpid()) + '-' +
           QByteArray::number(QRandomGenerator::system()->generate64(), 36) + TempSuffix;
}

// Whether one flush of the whole file system holding `folder` makes every
// file written there durable, as a flush of each would. True of the local
// file systems whose flush of everything writes all dirty files and then
// flushes the disk's cache, and reports a failed write-out (Linux 5.8 on);
// not of network or FUSE file systems, where it may flush nothing.
bool FlushedWholeAtOnce(const QByteArray& folder)
{
    constexpr long Ext234 = 0xEF53, Xfs = 0x58465342, Btrfs = 0x9123683E, F2fs = 0xF2F52010;
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    const long type = long(fs.f_type);
    return type == Ext234 || type == Xfs || type == Btrfs || type == F2fs;
}

// Flushes each file of `pending`; false with errno set at the first that
// fails, whose index is `failed`. With `dataOnly`, only waits until each
// file's data is written out, which reports a failed write-out of it (also
// one that came before this open, as nobody else has seen it yet) but
// neither writes its metadata nor flushes the disk's cache.
template <typename Pending>
bool FlushEach(const std::vector<Pending>& pending, bool dataOnly, std::size_t& failed)
{
    constexpr unsigned WriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const int fd = ::open(pending[i].temp.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const bool ok = fd >= 0 && (dataOnly ? ::sync_file_range(fd, 0, 0, WriteAndWait) == 0
                                             : ::fsync(fd) == 0);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            failed = i;
            errno = error;
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

Outcome WriteNewFile(const QString& target,
                     const std::function<bool(int fd, QString& error)>& produce)
{
    const QByteArray path = QFile::encodeName(target);
    const QByteArray folder = folderOf(path);

    // Checked first so that a large attachment is not decoded for nothing;
    // the final rename checks again. A name the file system refuses (too
    // long, say) is refused now, before the file is written under its
    // hidden name: in a group, it would fail only when the group is placed.
    struct stat st;
    const int statError = ::lstat(path.constData(), &st) == 0 ? 0 : errno;
    if (statError == 0 || IsPendingNewFile(target))
        return failed(target, u"a file of that name exists already"_s);
    if (statError != ENOENT)
        return failed(target, SystemErrorText(statError));

    // Hidden and with a name of its own, so that nobody collecting the
    // folder's files takes it while it is written; the writer's process in
    // it, so that one left by a process that died can be told and removed.
    // Created like any new file (the umask applies), unlike a mkstemp file.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempNameIn(folder);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(target, SystemErrorText(errno));

    QString error;
    bool ok = produce(fd, error);
    if (ok && currentGroup) {
        // Written out now, flushed with the group's others at its commit.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    } else if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = SystemErrorText(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = SystemErrorText(errno);
    }
    if (ok && currentGroup) {
        currentGroup->m_pending.push_back({temp, path});
        currentGroup->m_pendingTargets.insert(path);
        return Outcome::success();
    }
    if (ok && !RenameWithoutReplacing(temp, path)) {
        ok = false;
        error = errno == EEXIST ? u"a file of that name exists already"_s : SystemErrorText(errno);
    }
    if (!ok) {
        ::unlink(temp.constData());
        return failed(target, error);
    }

    // Makes the new name itself durable. A folder that cannot be flushed is
    // not reported: the file is complete under its name by now, and a
    // failure here would have the caller believe it was not written.
    SyncFolder(QFile::decodeName(folder));
    return Outcome::success();
}

Outcome LinkNewFile(const QString& existing, const QString& target)
{
    // A pending file has no name to link to yet: its further name is pending
    // as well, a second hidden name of the same file, so that the group is
    // still placed (or discarded) whole.
    if (IsPendingNewFile(existing))
        return currentGroup->linkPending(QFile::encodeName(existing), QFile::encodeName(target));
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(target).constData()) == 0)
        return Outcome::success();
    return failed(target, errno == EEXIST ? u"a file of that name exists already"_s
                                          : SystemErrorText(errno));
}

bool IsPendingNewFile(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    for (const NewFileGroup* group = currentGroup; group; group = group->m_outer) {
        if (group->m_pendingTargets.contains(target))
            return true;
    }
    return false;
}

void NewFileGroup::handToOuter()
{
    // Without an enclosing group the files stay this group's own.
    if (!m_outer)
        return;
    for (Pending& p : m_pending) {
        m_outer->m_pendingTargets.insert(p.target);
        m_outer->m_pending.push_back(std::move(p));
    }
    m_pending.clear();
    m_pendingTargets.clear();
}

NewFileGroup::NewFileGroup()
    : m_outer(currentGroup)
{
    currentGroup = this;
}

NewFileGroup::~NewFileGroup()
{
    commit();
    currentGroup = m_outer;
}

Outcome NewFileGroup::commit()
{
    const auto fail = [this](const Pending& p, const QString& reason) {
        if (m_failure.ok()) {
            m_failedTarget = QFile::decodeName(p.target);
            m_failure = failed(m_failedTarget, reason);
        }
    };
    std::vector<Pending> pending;
    pending.swap(m_pending);
    m_pendingTargets.clear();
    const auto removeTemporaries = [&pending] {
        for (const Pending& p : pending)
            ::unlink(p.temp.constData());
    };
    // Every file flushed before any is named. Where the file system can, one
    // flush of it serves them all (a flush per file costs one disk cache
    // flush each, most of a batch's time); where it cannot, or that flush
    // fails, each file is flushed, which also tells the file at fault. The
    // group's files are placed all or none: a caller that failed part way
    // tries the whole work again, and files placed by the failed try would
    // then stand twice.
    std::size_t failedIndex = 0;
    bool flushed = false;
    if (!pending.empty()) {
        const QByteArray folder = folderOf(pending.front().temp);
        const bool oneFolder = std::all_of(pending.cbegin(), pending.cend(), [&](const Pending& p) {
            return folderOf(p.temp) == folder;
        });
        if (oneFolder && FlushedWholeAtOnce(folder) && FlushEach(pending, true, failedIndex)) {
            const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            flushed = dir >= 0 && ::syncfs(dir) == 0;
            if (dir >= 0)
                ::close(dir);
        }
    }
    if (!flushed && !FlushEach(pending, false, failedIndex)) {
        fail(pending[failedIndex], SystemErrorText(errno));
        removeTemporaries();
        return m_failure;
    }
    QList<QByteArray> folders;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const Pending& p = pending[i];
        if (!RenameWithoutReplacing(p.temp, p.target)) {
            fail(p, errno == EEXIST ? u"a file of that name exists already"_s
                                    : SystemErrorText(errno));
            // The names given so far are this group's own new files, gone
            // for good before the caller may record that none was placed.
            for (std::size_t k = 0; k < i; ++k)
                ::unlink(pending[k].target.constData());
            removeTemporaries();
            for (const QByteArray& folder : std::as_const(folders))
                SyncFolder(QFile::decodeName(folder));
            return m_failure;
        }
        if (!folders.contains(folderOf(p.target)))
            folders.append(folderOf(p.target));
    }
    // As for a single file, a folder that cannot be flushed is not reported.
    for (const QByteArray& folder : std::as_const(folders))
        SyncFolder(QFile::decodeName(folder));
    return m_failure;
}

bool NewFileGroup::planned(QList<PlannedFile>& files) const
{
    files.clear();
    for (const Pending& p : m_pending) {
        struct stat st;
        if (::lstat(p.temp.constData(), &st) != 0)
            return false;
        files.append({p.target, quint64(st.st_ino), qint64(st.st_size),
                      qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    return true;
}

bool IsPlaced(const PlannedFile& file)
{
    struct stat st;
    return ::lstat(file.target.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           quint64(st.st_ino) == file.inode && qint64(st.st_size) == file.size &&
           qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == file.modifiedNs;
}

void NewFileGroup::discard()
{
    for (const Pending& p : m_pending)
        ::unlink(p.temp.constData());
    m_pending.clear();
    m_pendingTargets.clear();
}

Outcome NewFileGroup::linkPending(const QByteArray& existing, const QByteArray& target)
{
    const QString targetName = QFile::decodeName(target);
    struct stat st;
    if (::lstat(target.constData(), &st) == 0 || IsPendingNewFile(targetName))
        return failed(targetName, u"a file of that name exists already"_s);
    // The file may be pending in an enclosing group; its further name is
    // this group's.
    const Pending* source = nullptr;
    for (const NewFileGroup* group = this; group && !source; group = group->m_outer) {
        const auto found = std::find_if(group->m_pending.cbegin(), group->m_pending.cend(),
                                        [&](const Pending& p) { return p.target == existing; });
        if (found != group->m_pending.cend())
            source = &*found;
    }
    if (!source)
        return failed(targetName, u"no pending file of that name"_s);
    QByteArray temp;
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        temp = tempNameIn(folderOf(target));
        linked = ::link(source->temp.constData(), temp.constData()) == 0;
        if (!linked && errno != EEXIST)
            break;
    }
    if (!linked)
        return failed(targetName, SystemErrorText(errno));
    m_pending.push_back({temp, target});
    m_pendingTargets.insert(target);
    return Outcome::success();
}

void RemoveAbandonedNewFiles(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(TempPrefix) || !name.endsWith(TempSuffix))
            continue;
        const QByteArrayView rest = name.sliced(sizeof TempPrefix - 1);
        const qsizetype dash = rest.indexOf('-');
        bool isNumber = false;
        const qint64 pid = dash > 0 ? rest.first(dash).toLongLong(&isNumber) : 0;
        // Only a writer that is gone: never one of this process, whose files
        // may be waiting in a group, nor one of another running process.
        if (!isNumber || pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool SyncFolder(const QString& folder)
{
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    errno = error;
    return ok;
}
