// Naming files in the outbound and inbound folders.

#include "agentlog.h"
#include "fileerrors.h"
#include "filefunctions.h"
#include "filetype.h"
#include "frmagent.h"
#include "mdlagent.h"
#include "newfile.h"
#include "uniquename.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using AgentLog::Error;
using AgentLog::WriteLog;

QString WithFileType(const QString& path, const QString& type)
{
    const FileFunctions ff;
    const qsizetype nameStart = path.lastIndexOf(FileFunctions::PathSeparator) + 1;
    QString newType = type;
    return path.left(nameStart) + ff.WithExtension(path.mid(nameStart), newType);
}

bool NameTaken(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || IsPendingNewFile(path);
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

QString FrmAgent::MakeUniqueFileName(const QString& FileName)
{
    const FileFunctions ff;
    const QString base = ff.FileNameOf(FileName);
    const QString dir = ff.FolderOf(FileName);
    if (base.isEmpty())
        return FileName;
    MdlAgent::Pump();
    // Any entry of that name counts as taken, hidden or not, file or
    // folder: a rename must never replace it.
    if (!NameTaken(dir + base))
        return dir + base;
    const qint64 n = FirstFreeNumber(
        [&](qint64 k) { return !NameTaken(dir + QString::number(k) + u'-' + base); });
    return n < 0 ? FileName : dir + QString::number(n) + u'-' + base;
}

QString FrmAgent::ChangeFileType(const QString& FileName, const QString& NewType)
{
    const QString target = MakeUniqueFileName(WithFileType(FileName, NewType));
    // renameat2 with RENAME_NOREPLACE: a name taken meanwhile is never
    // replaced, the rename fails instead.
    if (::renameat2(AT_FDCWD, QFile::encodeName(FileName).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0)
        return target;
    const Outcome status = FileErrorOutcome(errno);
    if (status.error == ErrorCode::FileAccessError || status.error == ErrorCode::PermissionDenied ||
        status.error == ErrorCode::PathNotFound) {
        const QString text = u"Cannot Rename The File: " + FileName;
        MdlAgent::ReportError(text);
    } else {
        MdlAgent::ReportStatus(status);
    }
    return {};
}
