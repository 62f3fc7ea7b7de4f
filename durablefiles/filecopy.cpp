/*
 * Copies a file into a new target by letting WriteNewFile hand CopyFileDescriptor the open target
 * descriptor to fill from the source.
 */
#include "filecopy.h"

#include "fileerrors.h"
#include "newfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Outcome CopyToNewFile(const QString& source, const QString& target)
{
    const int from = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return Outcome::failure(ErrorCode::CallFailed,
                                u"Cannot read " + source + u": " + SystemErrorText(errno));
    const Outcome result = WriteNewFile(
        target, [from](int to, QString& error) { return CopyFileDescriptor(from, to, error); });
    ::close(from);
    return result;
}

bool CopyFileDescriptor(int from, int to, QString& error)
{
    char buffer[1 << 16];
    for (;;) {
        // Reads 64 KiB at a time until read returns 0 at end of file. On EINTR it retries the same
        // call.
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = SystemErrorText(errno);
            return false;
        }
        // write may take fewer bytes than asked, so this loop goes on until all n bytes are
        // written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = SystemErrorText(errno);
                return false;
            }
            done += w;
        }
    }
}
