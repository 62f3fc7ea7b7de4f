/*
 * Gathers a message body in m_pending and writes it to the spool descriptor in blocks of
 * WriteSize, moving the spool to disk through MoveSpoolToDisk once the announced or written size
 * passes SpoolFile::InMemoryBytes. The first failure is kept in m_status and returned by every
 * later call, so a caller can rely on close() alone. ReceiveIntoSpool wraps one receive callback
 * around such a sink and reports the callback's error first, then a write error, then a missing
 * message.
 */
#include "spoolfilesink.h"

#include "fileerrors.h"
#include "spoolfile.h"

#include <cerrno>
#include <unistd.h>

SpoolFileSink::SpoolFileSink(const QString& path)
    : m_path(path)
    , m_fd(OpenSpoolForWriting(path))
{
    // Leaves room for WriteSize plus one piece of up to 64 KiB, so the buffer does not usually
    // grow before it is flushed.
    m_pending.reserve(WriteSize + 64 * 1024);
    if (m_fd < 0)
        failed(errno);
}

SpoolFileSink::~SpoolFileSink()
{
    close();
}

Outcome SpoolFileSink::failed(int error)
{
    if (m_status.ok())
        m_status = Outcome::failure(ErrorCode::CallFailed, u"Cannot write the received message: " +
                                                               SystemErrorText(error));
    return m_status;
}

Outcome SpoolFileSink::beginMessage(quint32, qint64 announcedSize)
{
    if (!m_status.ok())
        return m_status;
    m_pending.resize(0);
    // Only a file that already holds bytes is emptied, and unflushed bytes of the earlier body are
    // dropped just above, so a second body starts the file over.
    if (m_written > 0 && (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0))
        return failed(errno);
    m_written = 0;
    return makeRoomFor(announcedSize);
}

Outcome SpoolFileSink::makeRoomFor(qint64 bytes)
{
    // m_onDisk is set before the move, so the move is tried at most once and any failure of it
    // stays in m_status.
    if (m_onDisk || bytes <= SpoolFile::InMemoryBytes)
        return Outcome::success();
    m_onDisk = true;
    const Outcome moved = MoveSpoolToDisk(m_path, m_fd);
    if (!moved.ok() && m_status.ok())
        m_status = moved;
    return m_status;
}

Outcome SpoolFileSink::write(const char* data, qsizetype size)
{
    if (!m_status.ok())
        return m_status;
    // The check covers the total including this piece, so a body with no announced size still
    // moves to disk once it grows past the bound.
    if (!makeRoomFor(m_written + size).ok())
        return m_status;
    m_written += size;
    // Gathered: a server's bytes come in pieces of a TLS record or less,
    // and a write each would cost more than the message's decoding.
    m_pending.append(data, size);
    return m_pending.size() >= WriteSize ? writePending() : Outcome::success();
}

Outcome SpoolFileSink::writePending()
{
    for (qsizetype done = 0; done < m_pending.size();) {
        const ssize_t w =
            ::write(m_fd, m_pending.constData() + done, size_t(m_pending.size() - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        done += w;
    }
    m_pending.resize(0); // its room kept for the next piece
    return Outcome::success();
}

Outcome SpoolFileSink::close()
{
    if (m_fd >= 0) {
        // Pending bytes are written only when nothing has failed yet, but the descriptor is closed
        // either way; failed() keeps the first error.
        if (m_status.ok())
            writePending();
        if (::close(m_fd) != 0)
            failed(errno);
        m_fd = -1;
    }
    return m_status;
}

Outcome ReceiveIntoSpool(const QString& spoolPath, const QString& missing,
                         const std::function<Outcome(MessageSink& sink, bool& found)>& receive)
{
    SpoolFileSink sink(spoolPath);
    if (!sink.isOpen())
        return sink.close();
    bool found = false;
    // The sink is closed even when receive fails, so its descriptor does not outlive this call.
    const Outcome result = receive(sink, found);
    const Outcome written = sink.close();
    if (!result.ok())
        return result;
    if (!written.ok())
        return written;
    if (!found)
        return Outcome::failure(ErrorCode::NotFound, missing);
    return Outcome::success();
}
