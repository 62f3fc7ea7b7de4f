/*
 * Makes spool files that have no name in any folder. Create gets an unnamed file in the temporary
 * folder, or else a named one unlinked at once. A MessageSpool owns that descriptor until it is
 * destroyed and offers its /proc/self/fd path for reopening.
 */
#include "messagespool.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// That path resolves only in this process, and only while m_fd stays open.
MessageSpool::MessageSpool(int fd)
    : m_fd(fd)
    , m_path(u"/proc/self/fd/"_s + QString::number(fd))
{}

MessageSpool::~MessageSpool()
{
    ::close(m_fd);
}

std::unique_ptr<MessageSpool> MessageSpool::Create(MapiStatus& status)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without nameless files: a named one, unlinked at once.
        QByteArray name = folder + "/pw-spool-XXXXXX.eml";
        // The 4 keeps the ".eml" suffix after the six X's that mkostemps replaces.
        fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    if (fd < 0) {
        status = MapiStatus::failure(MapiError::CallFailed, u"Cannot create a spool file in " +
                                                                QDir::tempPath() + u": " +
                                                                SystemErrorText(errno));
        return nullptr;
    }
    status = MapiStatus::success();
    return std::unique_ptr<MessageSpool>(new MessageSpool(fd));
}
