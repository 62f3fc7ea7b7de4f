#pragma once

#include "mapierror.h"

#include <QString>

#include <memory>

// A temporary file that holds one message on its way to the server or to
// the inbound folder. It has no name in any folder, so it goes with the
// process however that ends: an engine killed or crashed in the middle of a
// transfer leaves nothing behind in the temporary folder. Writers and
// readers open it by fileName(), this process's own path to it.
class MessageSpool
{
public:
    // A new, empty spool in the temporary folder; null, with `status`
    // (CallFailed) telling why, when none can be made.
    static std::unique_ptr<MessageSpool> Create(MapiStatus& status);
    ~MessageSpool();
    MessageSpool(const MessageSpool&) = delete;
    MessageSpool& operator=(const MessageSpool&) = delete;

    const QString& fileName() const { return m_path; }

private:
    explicit MessageSpool(int fd);

    int m_fd;
    QString m_path;
};
