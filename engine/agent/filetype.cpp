/*
 * Renames files to a new type and tells whether a renamed name could match the information type
 * again, building on FileFunctions' extension handling, UniqueFileName and a rename that never
 * replaces a file.
 */
#include "filetype.h"

#include "agentlog.h"
#include "fileerrors.h"
#include "filefunctions.h"
#include "filenamebytes.h"
#include "filetypepattern.h"
#include "renamewithoutreplacing.h"
#include "uniquename.h"

#include <cerrno>

QString WithFileType(const QString& path, const QString& type)
{
    const FileFunctions ff;
    // lastIndexOf gives -1 without a separator, so nameStart is 0 and the whole path counts as the
    // name; "dir.x/f" keeps its folder "dir.x/" untouched.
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
    if (RenameWithoutReplacing(FileNameBytes::Encode(path), FileNameBytes::Encode(target)))
        return target;
    // errno is read right after the failed rename, before another call can change it. Access,
    // permission and missing-path errors get a line naming the file; any other error is logged as
    // its general outcome.
    const Outcome status = FileErrorOutcome(errno);
    if (status.error == ErrorCode::FileAccessError || status.error == ErrorCode::PermissionDenied ||
        status.error == ErrorCode::PathNotFound) {
        log.reportError(u"Cannot Rename The File: " + path);
    } else {
        log.reportOutcome(status);
    }
    return {};
}
