#include "direntries.h"

#include "filefunctions.h"
#include "filenamebytes.h"
#include "filetypepattern.h"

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

// Calls `onMatch` with each accepted entry of `folder` matching `pattern`,
// until it returns false. False when the folder cannot be read.
template <typename OnMatch>
bool scan(const QString& folder, const QString& pattern, EntryKinds kinds, OnMatch onMatch)
{
    std::unique_ptr<DIR, DirCloser> d(::opendir(FileNameBytes::Encode(folder).constData()));
    if (!d)
        return false;
    const int fd = ::dirfd(d.get());
    struct stat st;
    while (const dirent* e = ::readdir(d.get())) {
        const QString entry = FileNameBytes::Decode(e->d_name);
        if (isHidden(entry) || !MatchesFileType(entry, pattern))
            continue;
        if (::fstatat(fd, e->d_name, &st, 0) == 0 && acceptedKind(st, kinds) && !onMatch(entry))
            break;
    }
    return true;
}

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
        return ::stat(FileNameBytes::Encode(pattern).constData(), &st) == 0 &&
               acceptedKind(st, kinds);

    bool found = false;
    scan(dir, name, kinds, [&found](const QString&) {
        found = true;
        return false; // the first one is enough
    });
    return found;
}

QStringList MatchingEntries(const QString& folder, const QString& pattern, EntryKinds kinds)
{
    QStringList names;
    scan(folder, pattern, kinds, [&names](const QString& entry) {
        names.append(entry);
        return true;
    });
    std::sort(names.begin(), names.end());
    return names;
}
