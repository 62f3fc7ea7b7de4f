#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The permission bits of `path` as chmod writes them (0600, 0700), or -1.
inline int FileMode(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
