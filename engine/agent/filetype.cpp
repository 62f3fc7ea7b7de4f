#include "filetype.h"

#include "agentlog.h"
#include "fileerrors.h"
#include "filefunctions.h"
#include "filetypepattern.h"
#include "uniquename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int RenameWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // A name taken meanwhile is never replaced: the rename fails instead.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // NFS, FUSE and some others refuse that kind of rename: a second name
    // (which a taken name refuses as well), then the first one removed.
    if (::link(source.constData(), target.constData()) != 0)
        return -1;
    if (::unlink(source.constData()) == 0)
        return 0;
    const int error = errno;
    ::unlink(target.constData()); // the file keeps its one name
    errno = error;
    return -1;
}

QString WithFileType(const QString& path, const QString& type)
{
    const FileFunctions ff;
    const qsizetype nameStart = path.lastIndexOf(FileFunctions::PathSeparator) + 1;
    QString newType = type;
    return path.left(nameStart) + ff.WithExtension(path.mid(nameStart), newType);
}

bool RenamedFileMatchesType(const QString& infoType, const QString& renamedType)
{
    // A name of the information type ("*" standing for "A", "?" for "A"),
    // renamed as a sent file would be, also under a name not taken yet.
    QString sample = infoType;
    sample.replace(u'*', u'A').replace(u'?', u'A');
    const QString renamed = WithFileType(sample, renamedType);
    return MatchesFileType(renamed, infoType) ||
           MatchesFileType(QString(u"1-" + renamed), infoType);
}

QString ChangeFileType(const QString& path, const QString& type, const AgentLog& log)
{
    const QString target = UniqueFileName(WithFileType(path, type));
    if (RenameWithoutReplacing(path, target) == 0)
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
