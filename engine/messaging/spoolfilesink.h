#pragma once

#include "messagesink.h"

#include <QString>

#include <functional>

// Writes a message body as it arrives into a spool file. A body that begins
// again (a second body on the same connection) starts the file over, so the
// file never mixes two messages. A spool kept in memory goes to disk once
// the body is announced, or grows, larger than SpoolFile::InMemoryBytes.
class SpoolFileSink final : public MessageSink
{
public:
    explicit SpoolFileSink(const QString& path);
    ~SpoolFileSink() override;
    SpoolFileSink(const SpoolFileSink&) = delete;
    SpoolFileSink& operator=(const SpoolFileSink&) = delete;

    // Whether the file could be opened; when not, close() says why.
    bool isOpen() const { return m_fd >= 0; }
    Outcome beginMessage(quint32 sequenceNumber, qint64 announcedSize) override;
    Outcome write(const char* data, qsizetype size) override;
    // Closes the file: ok when every byte reached it.
    Outcome close();

private:
    Outcome failed(int error);
    Outcome makeRoomFor(qint64 bytes);
    Outcome writePending();

    static constexpr qsizetype WriteSize = 256 * 1024;

    QString m_path;
    int m_fd = -1;
    qint64 m_written = 0; // taken, written or pending
    QByteArray m_pending;
    bool m_onDisk = false;
    Outcome m_status;
};

// Runs `receive` with a SpoolFileSink on `spoolPath`. Ok only when `receive`
// succeeded, found the message and every byte reached the file; NotFound,
// described as `missing`, when the server has no such message.
Outcome ReceiveIntoSpool(const QString& spoolPath, const QString& missing,
                         const std::function<Outcome(MessageSink& sink, bool& found)>& receive);
