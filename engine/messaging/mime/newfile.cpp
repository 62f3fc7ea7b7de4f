#include "newfile.h"

#include "gmimesupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace PwMime {
namespace {

MapiStatus failed(const QString& target, const QString& reason)
{
    return MapiStatus::failure(MapiError::CallFailed,
                               u"Cannot write the file " + target + u": " + reason);
}

// Gives `temp` the name `target` unless that name is taken. Sets errno.
bool placeWithoutReplacing(const QByteArray& temp, const QByteArray& target)
{
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a hard link fails
    // as well when the name exists.
    if (::link(temp.constData(), target.constData()) != 0)
        return false;
    ::unlink(temp.constData());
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

MapiStatus WriteNewFile(const QString& target,
                        const std::function<bool(int fd, QString& error)>& produce)
{
    const QByteArray path = QFile::encodeName(target);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? "."_ba : slash == 0 ? "/"_ba : path.left(slash);

    // Checked first so that a large attachment is not decoded for nothing;
    // the final rename checks again.
    struct stat st;
    if (::lstat(path.constData(), &st) == 0)
        return failed(target, u"a file of that name exists already"_s);

    // Hidden and with a name of its own, so that nobody collecting the
    // folder's files takes it while it is written. Created like any new
    // file (the umask applies), unlike a mkstemp file.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + (folder.endsWith('/') ? "" : "/") + ".pwmime-" +
               QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".part";
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(target, SystemErrorText(errno));

    QString error;
    bool ok = produce(fd, error);
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = SystemErrorText(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = SystemErrorText(errno);
    }
    if (ok && !placeWithoutReplacing(temp, path)) {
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
    return MapiStatus::success();
}

MapiStatus LinkNewFile(const QString& existing, const QString& target)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(target).constData()) == 0)
        return MapiStatus::success();
    return failed(target, errno == EEXIST ? u"a file of that name exists already"_s
                                          : SystemErrorText(errno));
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

} // namespace PwMime
