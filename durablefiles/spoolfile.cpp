#include "spoolfile.h"

#include "fileerrors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

SpoolFile::SpoolFile(int fd)
    : m_fd(fd)
    , m_path(u"/proc/self/fd/"_s + QString::number(fd))
{}

SpoolFile::~SpoolFile()
{
    ::close(m_fd);
}

std::unique_ptr<SpoolFile> SpoolFile::Create(Outcome& status)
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
    if (fd < 0) {
        status = Outcome::failure(ErrorCode::CallFailed,
                                  u"Cannot create " + Place() + u": " + SystemErrorText(errno));
        return nullptr;
    }
    status = Outcome::success();
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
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
