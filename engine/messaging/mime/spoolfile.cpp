/*
 * Opens a spool file write-only and owner-only, creating it if needed, and truncates it only when
 * fstat shows it holds bytes; on a failure it closes the descriptor but keeps errno.
 */
#include "spoolfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PwMime {

int OpenSpoolForWriting(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        // close may change errno, so the error from fstat or ftruncate is saved first and put back
        // for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace PwMime
