/*
 * Opens an attachment by name once, then reaches it only through its descriptor and its device and
 * inode numbers. Reading goes through /proc/self/fd, and deletion first checks that the name still
 * leads to that same file. open must have returned Opened before source or remove mean anything,
 * and the destructor closes the descriptor.
 */
#include "attachmentfile.h"

#include "filefunctions.h"
#include "filenamebytes.h"
#include "privatefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AttachmentFile::~AttachmentFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

AttachmentFile::Status AttachmentFile::open(const QStringList& names, const PrivateFiles& own)
{
    const FileFunctions ff;
    // Names are tried in order: a missing one, one that cannot be opened or one that is not a
    // regular file is skipped, but one of the agent's own files ends the search as Refused.
    for (const QString& name : names) {
        if (!ff.FileExists(name))
            continue;
        // O_NONBLOCK: a named pipe put there since must not make the open wait.
        const int fd =
            ::open(FileNameBytes::Encode(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            continue;
        }
        // The path is kept before the refusal check, so path() names a refused file too.
        m_path = name;
        m_refusal = own.refusal(fd);
        if (!m_refusal.isEmpty()) {
            ::close(fd);
            return Status::Refused;
        }
        m_fd = fd;
        m_device = st.st_dev;
        m_inode = st.st_ino;
        return Status::Opened;
    }
    return Status::NotFound;
}

QString AttachmentFile::source() const
{
    return u"/proc/self/fd/" + QString::number(m_fd);
}

bool AttachmentFile::remove(const PrivateFiles& own) const
{
    const FileFunctions ff;
    const QByteArray name = FileNameBytes::Encode(ff.FileNameOf(m_path));
    if (m_fd < 0 || name.isEmpty())
        return false;
    const int folder = ::open(FileNameBytes::Encode(ff.FolderOf(m_path)).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat st;
    // The name is looked up once, inside the folder held open, and unlinked only when its device
    // and inode are those opened; fstatat with no flags follows a link, so a link to the file also
    // matches.
    const bool removed = own.refusal(folder).isEmpty() &&
                         ::fstatat(folder, name.constData(), &st, 0) == 0 &&
                         st.st_dev == m_device && st.st_ino == m_inode &&
                         ::unlinkat(folder, name.constData(), 0) == 0;
    ::close(folder);
    return removed;
}
