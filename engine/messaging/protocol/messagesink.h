#pragma once

#include "outcome.h"

#include <QtGlobal>

// Where the bytes of a message body go as they arrive from the server (a
// spool file, usually): the parsers never hold a whole message. A failure
// returned here (a full disk) ends the parse with that outcome.
class MessageSink
{
public:
    virtual ~MessageSink() = default;

    // A new message body starts: `announcedSize` bytes will follow if the
    // connection lasts (-1 when the protocol does not announce a size, as
    // with POP3). `sequenceNumber` is the IMAP message number (0 for POP3).
    virtual Outcome beginMessage(quint32 sequenceNumber, qint64 announcedSize)
    {
        Q_UNUSED(sequenceNumber);
        Q_UNUSED(announcedSize);
        return Outcome::success();
    }

    // The next bytes of the body, in order.
    virtual Outcome write(const char* data, qsizetype size) = 0;
};
