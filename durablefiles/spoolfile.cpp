#include "spoolfile.h"

#include "filecopy.h"
#include "fileerrors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A new nameless file in the temporary folder, or -1 with errno set.
int CreateOnDisk()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without nameless files: a named one, unlinked at once.
        QByteArray name = folder + "/pw-spool-XXXXXX.eml";
        fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    return fd;
}

Outcome CannotCreate(const QString& reason)
{
    return Outcome::failure(ErrorCode::CallFailed,
                            u"Cannot create " + SpoolFile::Place() + u": " + reason);
}

Outcome CannotCreate(int error)
{
    return CannotCreate(SystemErrorText(error));
}

constexpr char OwnPath[] = "/proc/self/fd/";

// The descriptor a spool's path names, or -1.
int DescriptorOf(const QString& path)
{
    bool isNumber = false;
    const int fd = path.startsWith(QLatin1StringView(OwnPath))
                       ? path.sliced(sizeof OwnPath - 1).toInt(&isNumber)
                       : -1;
    return isNumber && fd >= 0 ? fd : -1;
}

} // namespace

SpoolFile::SpoolFile(int fd)
    : m_fd(fd)
    , m_path(QLatin1StringView(OwnPath) + QString::number(fd))
{}

SpoolFile::~SpoolFile()
{
    ::close(m_fd);
}

std::unique_ptr<SpoolFile> SpoolFile::Create(Outcome& status, qint64 expectedBytes)
{
    int fd = -1;
    if (expectedBytes <= InMemoryBytes)
        fd = ::memfd_create("pw-spool", MFD_CLOEXEC);
    // Without memory files (an old kernel, a sandbox), on disk.
    if (fd < 0)
        fd = CreateOnDisk();
    if (fd < 0) {
        status = CannotCreate(errno);
        return nullptr;
    }
    status = Outcome::success();
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
}

Outcome MoveSpoolToDisk(const QString& path, int& fd)
{
    const int spool = DescriptorOf(path);
    // Only memory files have seals to ask for.
    if (spool < 0 || ::fcntl(spool, F_GET_SEALS) < 0)
        return Outcome::success();
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0)
        return CannotCreate(errno);
    const int disk = CreateOnDisk();
    if (disk < 0)
        return CannotCreate(errno);
    // Copied by reading: copy_file_range() refuses to copy between file
    // systems of different kinds.
    const int from = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QString reason = SystemErrorText(errno);
    const bool copied = from >= 0 && CopyFileDescriptor(from, disk, reason);
    if (from >= 0)
        ::close(from);
    if (!copied) {
        ::close(disk);
        return CannotCreate(reason);
    }
    // The spool's descriptor now stands for the file on disk, so that its
    // path does; the writer's is opened anew on it.
    const int writer = ::dup3(disk, spool, O_CLOEXEC) < 0
                           ? -1
                           : ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const int error = errno;
    ::close(disk);
    if (writer < 0 || ::lseek(writer, offset, SEEK_SET) != offset) {
        if (writer >= 0)
            ::close(writer);
        return CannotCreate(writer < 0 ? error : errno);
    }
    ::close(fd);
    fd = writer;
    return Outcome::success();
}

Outcome SpoolFile::handOverTo(const QString& spoolPath) const
{
    const auto failed = [&spoolPath](const QString& reason) {
        return Outcome::failure(ErrorCode::CallFailed,
                                u"Cannot hand the message over to " + spoolPath + u": " + reason);
    };
    const int target = DescriptorOf(spoolPath);
    if (target == m_fd)
        return Outcome::success();
    if (target >= 0)
        return ::dup3(m_fd, target, O_CLOEXEC) < 0 ? failed(SystemErrorText(errno))
                                                   : Outcome::success();
    const int to = OpenSpoolForWriting(spoolPath);
    const int from = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    QString error = SystemErrorText(errno);
    const bool copied = to >= 0 && from >= 0 && CopyFileDescriptor(from, to, error);
    for (const int fd : {from, to}) {
        if (fd >= 0)
            ::close(fd);
    }
    return copied ? Outcome::success() : failed(error);
}

QString SpoolFile::Place()
{
    // Qt gives no temporary folder at all for one that does not exist: the
    // name asked for is what the reader needs to see.
    QString folder = QDir::tempPath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(qEnvironmentVariable("TMPDIR", u"/tmp"_s));
    return u"a spool file in "_s + folder + u" ($TMPDIR)"_s;
}

int OpenSpoolForWriting(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
