#include "filefunctions.h"

#include "direntries.h"

QString FileFunctions::TruncFileName(const QString& PathAndFileName, qint16 MaxLen) const
{
    const QString& path = PathAndFileName;
    if (path.size() <= MaxLen)
        return path;

    const QString fileName = GetFileNameFromPath(path);
    if (fileName.size() > MaxLen)
        return fileName;

    const qsizetype last = path.lastIndexOf(PathSeparator);
    const QString tail = last < 0 ? QString() : path.mid(last);

    // The head ends at the first separator past the first character that does
    // not follow another separator or a drive colon, so "//server/" and a
    // root are kept whole.
    QString head;
    for (qsizetype i = path.indexOf(PathSeparator, 1); i >= 0;
         i = path.indexOf(PathSeparator, i + 1)) {
        const QChar before = path.at(i - 1);
        if (before != PathSeparator && before != u':') {
            head = path.left(i + 1);
            break;
        }
    }

    if (head.isEmpty() || tail.isEmpty())
        return path;
    return head + u"..." + tail;
}

QString FileFunctions::GetPathOfFile(const QString& PathAndFileName) const
{
    const qsizetype last = PathAndFileName.lastIndexOf(PathSeparator);
    return last < 0 ? QString() : PathAndFileName.left(last + 1);
}

QString FileFunctions::GetFileNameFromPath(const QString& PathAndFileName) const
{
    const qsizetype last = PathAndFileName.lastIndexOf(PathSeparator);
    return last < 0 ? QString() : PathAndFileName.mid(last + 1);
}

QString FileFunctions::GetFileNameExtention(const QString& FileName) const
{
    const qsizetype dot = FileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : FileName.mid(dot + 1);
}

bool FileFunctions::FileExists(const QString& PathAndFileName) const
{
    return AnyEntryMatches(PathAndFileName, EntryKinds::FilesOnly);
}

bool FileFunctions::DirExists(QString& DirPathName) const
{
    qsizetype from = 0, to = DirPathName.size();
    while (from < to && DirPathName.at(from) == u' ')
        ++from;
    while (to > from && DirPathName.at(to - 1) == u' ')
        --to;
    DirPathName = DirPathName.sliced(from, to - from);

    if (DirPathName.isEmpty() || DirPathName.endsWith(u'.'))
        return false;
    if (DirPathName.endsWith(PathSeparator)) {
        DirPathName.chop(1);
        if (DirPathName.endsWith(PathSeparator))
            return false;
    }
    return AnyEntryMatches(DirPathName, EntryKinds::FilesAndDirectories);
}

QString FileFunctions::ModifiFileExtention(const QString& FileName, QString& NewExtention) const
{
    const qsizetype dot = NewExtention.indexOf(u'.');
    if (dot >= 0)
        NewExtention = NewExtention.mid(dot + 1);

    QString result = FileName;
    result.chop(GetFileNameExtention(FileName).size());
    if (!result.endsWith(u'.'))
        result += u'.';
    return result + NewExtention;
}
