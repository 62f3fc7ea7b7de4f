#pragma once

#include "curlconnection.h"
#include "pop3responsereader.h"

#include <QByteArray>
#include <QHash>
#include <QList>

class MessageSink;

// Our POP3 client (RFC 1939) on a logged-on connection. A message counts
// only with its terminating line; every answer is checked; the server's
// words go into the error texts. A failure of the connection or of the
// server's grammar ends the client: every later call returns it.
class Pop3Client
{
public:
    struct Listing
    {
        // Message numbers with their sizes, in the server's order.
        QList<Pop3Response::Entry> messages;
        // The unique id of each message number, when the server offers UIDL.
        QHash<quint32, QByteArray> uniqueIds;
    };

    explicit Pop3Client(CurlConnection& connection);

    // LIST and UIDL, sent together.
    Outcome list(Listing& listing);
    // Streams message `number` into `sink`; `found` is false when the
    // server refused it (no such message).
    Outcome retrieve(quint32 number, MessageSink& sink, bool& found);
    // Marks message `number` for deletion when the session ends.
    Outcome remove(quint32 number);
    // Ends the session, which is when the server deletes what was marked: a
    // failure here means the deletions may not have happened.
    Outcome quit();

private:
    // Sends `commands` together and reads their answers in order.
    Outcome exchange(const QList<QPair<QByteArray, Pop3Response::Kind>>& commands,
                     QList<Pop3Response>& answers);

    CurlConnection& m_connection;
    Pop3ResponseReader m_reader;
};
