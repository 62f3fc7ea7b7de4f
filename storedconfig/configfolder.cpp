/*
 * Finds the configuration folder and prepares it privately. A non-empty environment variable
 * overrides the per-user location. Folder creation makes each path prefix in turn and then checks
 * the whole path.
 */
#include "configfolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString ConfigFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("POSTWICK_CONFIG_DIR");
    // cleanPath drops a trailing slash and folds "..", so "/tmp/pw/" gives "/tmp/pw".
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/Vorlan/Postwick V2.0";
}

QString SettingsFilePath()
{
    return ConfigFolder() + u"/settings.conf";
}

bool EnsureConfigFolder()
{
    const QString folder = ConfigFolder();
    // Walk down from the root so that every folder this creates gets 0700;
    // folders that already exist keep their mode.
    qsizetype from = folder.startsWith(u'/') ? 1 : 0;
    for (;;) {
        const qsizetype slash = folder.indexOf(u'/', from);
        const QString part = slash < 0 ? folder : folder.left(slash);
        // For "/a/b" this tries "/a" and then "/a/b". EEXIST lets existing parents pass, but it is
        // also the result when a plain file already has that name.
        if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    struct stat st;
    // This rejects the plain-file case, since only a directory counts as success.
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFile(const QString& path)
{
    // Without O_TRUNC, an existing file keeps its contents.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CanCreateFilesIn(const QString& folder)
{
    QTemporaryFile probe(folder + u"/.write-probe-XXXXXX");
    // The probe file is deleted again when it goes out of scope.
    return probe.open();
}
