/*
 * Renames a file without replacing one already there, falling back to a hard link plus unlink
 * where RENAME_NOREPLACE is unsupported.
 */
#include "renamewithoutreplacing.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

bool RenameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error, EEXIST included, is a real refusal rather than a missing feature.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    if (::unlink(from.constData()) == 0)
        return true;
    // Saved so the caller sees why the old name could not be removed, not the cleanup's error.
    const int error = errno;
    ::unlink(to.constData());
    errno = error;
    return false;
}
