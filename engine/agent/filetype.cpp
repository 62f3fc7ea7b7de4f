#include "filetype.h"

#include "agentlog.h"
#include "fileerrors.h"
#include "filefunctions.h"
#include "uniquename.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>

QString WithFileType(const QString& path, const QString& type)
{
    const FileFunctions ff;
    const qsizetype nameStart = path.lastIndexOf(FileFunctions::PathSeparator) + 1;
    QString newType = type;
    return path.left(nameStart) + ff.WithExtension(path.mid(nameStart), newType);
}

QString ChangeFileType(const QString& path, const QString& type, const AgentLog& log)
{
    const QString target = UniqueFileName(WithFileType(path, type));
    // renameat2 with RENAME_NOREPLACE: a name taken meanwhile is never
    // replaced, the rename fails instead.
    if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0)
        return target;
    const Outcome status = FileErrorOutcome(errno);
    if (status.error == ErrorCode::FileAccessError || status.error == ErrorCode::PermissionDenied ||
        status.error == ErrorCode::PathNotFound) {
        log.reportError(u"Cannot Rename The File: " + path);
    } else {
        log.reportOutcome(status);
    }
    return {};
}
