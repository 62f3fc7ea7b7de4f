/*
 * Holds the in-use profile file path in one static, and each call builds a ProfileFile on it.
 */
#include "profilefileinuse.h"

namespace {

QString& pathInUse()
{
    static QString path;
    return path;
}

} // namespace

ProfileFile ProfileFileInUse()
{
    return ProfileFile(pathInUse());
}

void SetProfileFileInUse(const QString& path)
{
    pathInUse() = path;
}
