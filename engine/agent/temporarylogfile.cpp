#include "temporarylogfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Made fresh: a name taken by someone else in the meantime is left alone.
constexpr int Attempts = 10;

// The locks this process holds, by log: open files, never read. Never
// destroyed: an agent that is itself a static (or ends during exit) still
// lets go of its log after the statics made after it are gone.
QHash<QString, int>& locks()
{
    static auto* const held = new QHash<QString, int>;
    return *held;
}

void holdLock(const QString& path, int fd)
{
    const int previous = locks().value(path, -1);
    if (previous >= 0)
        ::close(previous);
    locks().insert(path, fd);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the file just made as `fd`, and makes sure that `path` still leads
// to it: the leftover removal of another engine may have taken it between
// the two.
bool lockMadeFile(int fd, const QByteArray& path)
{
    struct stat opened;
    struct stat named;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
           ::lstat(path.constData(), &named) == 0 && sameFile(opened, named);
}

// A new file from `pattern` (ending in "XXXXXX.TMP"), locked; -1 when none
// can be made.
int makeLocked(QByteArray& path, const QString& pattern)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        path = QFile::encodeName(pattern);
        const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (lockMadeFile(fd, path))
            return fd;
        ::close(fd);
    }
    return -1;
}

// Whether the open log `fd` is the one this process made under `path`: a
// regular file of ours, under one name only, locked by us.
bool isOurLog(int fd, const QString& path)
{
    struct stat opened;
    struct stat locked;
    const int lock = locks().value(path, -1);
    return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
           opened.st_nlink == 1 && lock >= 0 && ::fstat(lock, &locked) == 0 &&
           sameFile(opened, locked);
}

} // namespace

QString TemporaryLogFile::Make()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return {};
    QByteArray path;
    const int fd = makeLocked(path, folder + u"/PWQXXXXXX.TMP");
    if (fd < 0)
        return {};
    const QString name = QFile::decodeName(path);
    holdLock(name, fd);
    return name;
}

TemporaryLogFile::Opened TemporaryLogFile::OpenToAppend(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(name.constData(), flags);
    if (fd >= 0) {
        if (isOurLog(fd, path))
            return {fd, 0, false};
        ::close(fd);
        return {-1, 0, true};
    }
    const int error = errno;
    struct stat named;
    // A symbolic link (ELOOP), or a file this user may not open (another
    // user's): whatever has the name, it is not our log.
    if (error != ENOENT && ::lstat(name.constData(), &named) == 0)
        return {-1, 0, true};
    if (error != ENOENT)
        return {-1, error, false};

    const int made = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
    if (made < 0)
        return errno == EEXIST ? Opened{-1, 0, true} : Opened{-1, errno, false};
    if (!lockMadeFile(made, name)) {
        ::close(made);
        return {-1, 0, true};
    }
    holdLock(path, made);
    const int writer = ::fcntl(made, F_DUPFD_CLOEXEC, 0);
    return writer >= 0 ? Opened{writer, 0, false} : Opened{-1, errno, false};
}

bool TemporaryLogFile::Replace(const QString& path, const QByteArray& bytes)
{
    QByteArray hidden;
    const int fd = makeLocked(hidden, QFileInfo(path).absolutePath() + u"/.PWQXXXXXX.TMP");
    if (fd < 0)
        return false;
    bool written = true;
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            written = n < 0 && errno == EINTR;
    }
    if (!written || ::rename(hidden.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(hidden.constData());
        ::close(fd);
        return false;
    }
    holdLock(path, fd);
    return true;
}

void TemporaryLogFile::Remove(const QString& path)
{
    const int lock = locks().value(path, -1);
    if (lock < 0)
        return;
    locks().remove(path);
    const QByteArray name = QFile::encodeName(path);
    struct stat locked;
    struct stat named;
    if (::fstat(lock, &locked) == 0 && ::lstat(name.constData(), &named) == 0 &&
        sameFile(locked, named))
        ::unlink(name.constData());
    ::close(lock);
}

void TemporaryLogFile::RemoveLeftovers()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return;
    static const QRegularExpression logName(u"^\\.?PWQ[A-Za-z0-9]{6}\\.TMP$"_s);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : names) {
        if (!logName.match(entry).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + entry);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened;
        struct stat named;
        // Only regular files of ours that no engine holds, and only while
        // the name still leads to the file whose lock we took.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
            sameFile(opened, named))
            ::unlink(path.constData());
        ::close(fd);
    }
}
