#include "direntries.h"

#include "filefunctions.h"
#include "filetypepattern.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

bool isHidden(QStringView name)
{
    return name.startsWith(u'.');
}

// stat() follows links, so a link to a file counts as that file and a
// dangling link (stat fails) counts as nothing.
bool acceptedKind(const struct stat& st, EntryKinds kinds)
{
    if (S_ISREG(st.st_mode))
        return true;
    return kinds == EntryKinds::FilesAndDirectories && S_ISDIR(st.st_mode);
}

struct DirCloser
{
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

bool AnyEntryMatches(const QString& pattern, EntryKinds kinds)
{
    const qsizetype cut = pattern.lastIndexOf(FileFunctions::PathSeparator);
    const QString dir = cut < 0 ? QStringLiteral(".") : pattern.left(cut + 1);
    const QString name = pattern.mid(cut + 1);
    if (name.isEmpty() || isHidden(name))
        return false;

    struct stat st;
    if (!HasWildcard(name))
        return ::stat(QFile::encodeName(pattern).constData(), &st) == 0 && acceptedKind(st, kinds);

    std::unique_ptr<DIR, DirCloser> d(::opendir(QFile::encodeName(dir).constData()));
    if (!d)
        return false;
    const int fd = ::dirfd(d.get());
    while (const dirent* e = ::readdir(d.get())) {
        const QString entry = QFile::decodeName(e->d_name);
        if (isHidden(entry) || !MatchesFileType(entry, name))
            continue;
        if (::fstatat(fd, e->d_name, &st, 0) == 0 && acceptedKind(st, kinds))
            return true;
    }
    return false;
}
