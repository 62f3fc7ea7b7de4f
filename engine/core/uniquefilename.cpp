// Naming files in the outbound and inbound folders.

#include "agentlog.h"
#include "filefunctions.h"
#include "filetype.h"
#include "frmagent.h"
#include "mapierror.h"
#include "mdlagent.h"

#include <QFile>

#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>

using namespace Qt::StringLiterals;
using AgentLog::Error;
using AgentLog::WriteLog;

QString WithFileType(const QString& path, const QString& type)
{
    const FileFunctions ff;
    const qsizetype nameStart = path.lastIndexOf(FileFunctions::PathSeparator) + 1;
    QString newType = type;
    return path.left(nameStart) + ff.ModifiFileExtention(path.mid(nameStart), newType);
}

QString FrmAgent::MakeUniqueFileName(const QString& FileName)
{
    const FileFunctions ff;
    const QString base = ff.GetFileNameFromPath(FileName);
    const QString dir = ff.GetPathOfFile(FileName);
    if (base.isEmpty())
        return FileName;
    QString name = base;
    for (qint16 n = 0;;) {
        MdlAgent::Pump();
        // Any entry of that name counts as taken, hidden or not, file or
        // folder: a rename must never replace it.
        if (!QFile::exists(dir + name) && !QFileInfo(dir + name).isSymLink())
            return dir + name;
        if (n == 32767)
            return FileName;
        ++n;
        name = QString::number(n) + u'-' + base;
    }
}

QString FrmAgent::ChangeFileType(const QString& FileName, const QString& NewType)
{
    const QString target = MakeUniqueFileName(WithFileType(FileName, NewType));
    // renameat2 with RENAME_NOREPLACE: a name taken meanwhile is never
    // replaced, the rename fails instead.
    if (::renameat2(AT_FDCWD, QFile::encodeName(FileName).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0)
        return target;
    const MapiStatus status = FileErrorStatus(errno);
    if (status.error == MapiError::FileAccessError || status.error == MapiError::PermissionDenied ||
        status.error == MapiError::PathNotFound) {
        const QString text = u"Cannot Rename The File: " + FileName;
        MdlAgent::ReportError(text);
    } else {
        MdlAgent::ReportStatus(status);
    }
    return {};
}
