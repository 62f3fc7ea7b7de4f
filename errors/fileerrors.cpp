/*
 * Turns a system error number into an Outcome: each listed errno maps to one of the file error
 * codes with a fixed description, and any other number becomes a device I/O error carrying the
 * system's own text for it.
 */
#include "fileerrors.h"

#include <cerrno>
#include <cstring>

QString SystemErrorText(int error)
{
    // strerror_r may return a pointer into this buffer, so the text is turned into a QString
    // before the buffer goes out of scope.
    char buffer[256];
    // The GNU strerror_r returns the text, in `buffer` or a static string.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

Outcome FileErrorOutcome(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Outcome::failure(ErrorCode::PathNotFound, QStringLiteral("Path not found"));
    case EACCES:
    case EPERM:
        return Outcome::failure(ErrorCode::PermissionDenied, QStringLiteral("Permission denied"));
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case ELOOP:
    case ENAMETOOLONG:
        return Outcome::failure(ErrorCode::FileAccessError,
                                QStringLiteral("Path/File access error"));
    case ENOSPC:
    case EDQUOT:
        return Outcome::failure(ErrorCode::DiskFull, QStringLiteral("Disk full"));
    // Any number not listed ends here, EIO among them, giving DeviceIOError with "Device I/O
    // error: " followed by the system text.
    default:
        return Outcome::failure(ErrorCode::DeviceIOError,
                                QStringLiteral("Device I/O error: ") + SystemErrorText(error));
    }
}
