/*
 * Implements FileFunctions' path helpers as text operations on PathSeparator alone. Its existence
 * tests hand their argument to AnyEntryMatches.
 */
#include "filefunctions.h"

#include "direntries.h"

QString FileFunctions::ShortenForDisplay(const QString& path, qint16 maxLength) const
{
    // A path that already fits comes back unchanged.
    if (path.size() <= maxLength)
        return path;

    const QString fileName = FileNameOf(path);
    // A file name longer than the limit is returned alone.
    if (fileName.size() > maxLength)
        return fileName;

    const qsizetype last = path.lastIndexOf(PathSeparator);
    // tail keeps its leading separator, e.g. "/agent.log".
    const QString tail = last < 0 ? QString() : path.mid(last);

    // The head ends at the first separator past the first character that does
    // not follow another separator or a drive colon, so "//server/" and a
    // root are kept whole.
    QString head;
    // Traces: "/opt/Program Files/..." gives "/opt/"; "C:/Program Files/..." skips the separator
    // after ':' and gives "C:/Program Files/"; "//server/share/..." skips index 1 and gives
    // "//server/".
    for (qsizetype i = path.indexOf(PathSeparator, 1); i >= 0;
         i = path.indexOf(PathSeparator, i + 1)) {
        const QChar before = path.at(i - 1);
        if (before != PathSeparator && before != u':') {
            head = path.left(i + 1);
            break;
        }
    }

    // With no qualifying separator ("C:/abcdef.txt") the path stays whole even when too long. Head
    // and tail may also overlap: "C:/dir/f.txt" becomes "C:/dir/.../f.txt".
    if (head.isEmpty() || tail.isEmpty())
        return path;
    return head + u"..." + tail;
}

QString FileFunctions::FolderOf(const QString& path) const
{
    const qsizetype last = path.lastIndexOf(PathSeparator);
    return last < 0 ? QString() : path.left(last + 1);
}

QString FileFunctions::FileNameOf(const QString& path) const
{
    const qsizetype last = path.lastIndexOf(PathSeparator);
    return last < 0 ? QString() : path.mid(last + 1);
}

QString FileFunctions::ExtensionOf(const QString& fileName) const
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The last dot may lie in a folder: "/dir.old/file" gives "old/file".
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

bool FileFunctions::FileExists(const QString& path) const
{
    return AnyEntryMatches(path, EntryKinds::FilesOnly);
}

bool FileFunctions::FolderExists(QString& folder) const
{
    qsizetype from = 0, to = folder.size();
    // Only spaces are trimmed, not tabs, and the trimmed text is written back.
    while (from < to && folder.at(from) == u' ')
        ++from;
    while (to > from && folder.at(to - 1) == u' ')
        --to;
    folder = folder.sliced(from, to - from);

    if (folder.isEmpty() || folder.endsWith(u'.'))
        return false;
    // Only one closing separator is removed: "/in//" is refused and leaves "/in/" written back.
    if (folder.endsWith(PathSeparator)) {
        folder.chop(1);
        if (folder.endsWith(PathSeparator))
            return false;
    }
    return AnyEntryMatches(folder, EntryKinds::FilesAndDirectories);
}

QString FileFunctions::WithExtension(const QString& fileName, QString& newExtension) const
{
    // Everything through the first dot is dropped: "*.PRC" gives "PRC" and "a.b.c" gives "b.c".
    const qsizetype dot = newExtension.indexOf(u'.');
    if (dot >= 0)
        newExtension = newExtension.mid(dot + 1);

    QString result = fileName;
    // Chopping the old extension leaves its dot, so a dot is added only to a name without one. An
    // empty new extension leaves "MSG1.".
    result.chop(ExtensionOf(fileName).size());
    if (!result.endsWith(u'.'))
        result += u'.';
    return result + newExtension;
}
