#include "uniquename.h"

#include "filefunctions.h"
#include "filenamebytes.h"
#include "newfile.h"
#include "pumpevents.h"

#include <limits>
#include <sys/stat.h>

bool NameTaken(const QString& path)
{
    struct stat st;
    return ::lstat(FileNameBytes::Encode(path).constData(), &st) == 0 || IsPendingNewFile(path);
}

qint64 FirstFreeNumber(const std::function<bool(qint64)>& isFree)
{
    constexpr qint64 Scanned = 64;
    for (qint64 n = 1; n <= Scanned; ++n) {
        if (isFree(n))
            return n;
    }
    // Doubling finds a free number past the run, then halving finds where
    // the run ends: `taken` is always taken, `free` always free.
    qint64 taken = Scanned;
    qint64 free = 2 * Scanned;
    while (!isFree(free)) {
        if (free > std::numeric_limits<qint64>::max() / 2)
            return -1;
        taken = free;
        free *= 2;
    }
    while (free - taken > 1) {
        const qint64 middle = taken + (free - taken) / 2;
        if (isFree(middle))
            free = middle;
        else
            taken = middle;
    }
    return free;
}

QString UniqueFileName(const QString& path)
{
    const FileFunctions ff;
    const QString base = ff.FileNameOf(path);
    const QString dir = ff.FolderOf(path);
    if (base.isEmpty())
        return path;
    PumpEvents();
    // Any entry of that name counts as taken, hidden or not, file or
    // folder: a rename must never replace it.
    if (!NameTaken(dir + base))
        return dir + base;
    const qint64 n = FirstFreeNumber(
        [&](qint64 k) { return !NameTaken(dir + QString::number(k) + u'-' + base); });
    return n < 0 ? path : dir + QString::number(n) + u'-' + base;
}
