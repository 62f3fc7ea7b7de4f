/*
 * Builds the set of the agent's own files and folders once, then judges an already opened
 * descriptor against it. The constructor resolves each folder to its real path and records each
 * file by device and inode, dropping any place that cannot be resolved or examined. refusal
 * compares the descriptor's identity with the files first, then the path the system reports for it
 * with each folder, and returns the reason of the first match.
 */
#include "privatefiles.h"

#include "configfolder.h"
#include "filefunctions.h"
#include "filenamebytes.h"
#include "mailprofile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

PrivateFiles::PrivateFiles(const QList<Place>& folders, const QList<Place>& files)
{
    for (const Place& folder : folders) {
        char real[PATH_MAX];
        // realpath resolves links and "..", so the stored path has the same form as the one
        // refusal reads back for a descriptor.
        if (::realpath(FileNameBytes::Encode(folder.path).constData(), real))
            m_folders.append({QByteArray(real), folder.reason});
    }
    for (const Place& file : files) {
        struct stat st;
        // Keyed by device and inode, not by name, so any hard link to the file matches too.
        if (::stat(FileNameBytes::Encode(file.path).constData(), &st) == 0)
            m_files.append({st.st_dev, st.st_ino, file.reason});
    }
}

PrivateFiles PrivateFiles::OfAgent(const QString& profilesFile, const QString& stateLog)
{
    const FileFunctions ff;
    return PrivateFiles({{ConfigFolder(), u"It Is In The Configuration Folder"_s},
                         {ff.FolderOf(stateLog), u"It Is In The Agent's State Folder"_s}},
                        {{profilesFile, u"It Is The Profile File"_s},
                         {MailProfilesFilePath(), u"It Is The Messaging Profiles File"_s},
                         {SettingsFilePath(), u"It Is The Settings File"_s},
                         {stateLog, u"It Is The Agent's State Log"_s}});
}

QString PrivateFiles::refusal(int fd) const
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return u"It Cannot Be Examined"_s;
    // Files are tried before folders, so a listed file inside a listed folder gives the file's
    // reason.
    for (const File& file : m_files) {
        if (file.device == st.st_dev && file.inode == st.st_ino)
            return file.reason;
    }
    // Where the open file is, links and ".." resolved: the system's own
    // answer for this descriptor.
    char real[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), real, sizeof real);
    // A length equal to the buffer size may be a cut path, so it is refused rather than compared.
    if (length <= 0 || size_t(length) >= sizeof real)
        return u"Where It Lies Cannot Be Told"_s;
    const QByteArrayView path(real, length);
    for (const Folder& folder : m_folders) {
        // The '/' test keeps "/a/b" from matching "/a/bc"; a folder that is "/" itself ends with
        // '/' and so matches any path.
        if (path == folder.realPath ||
            (path.startsWith(folder.realPath) &&
             (folder.realPath.endsWith('/') || path[folder.realPath.size()] == '/')))
            return folder.reason;
    }
    return {};
}
