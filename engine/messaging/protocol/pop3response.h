#pragma once

#include <QByteArray>
#include <QList>

// One complete answer from a POP3 server, as Pop3ResponseReader read it.
struct Pop3Response
{
    // What the command's answer holds on +OK; the caller says which before
    // each command. On -ERR every answer is one status line.
    enum class Kind
    {
        // One status line: USER, PASS, STAT, DELE, QUIT, the greeting, and
        // LIST or UIDL of one message.
        Status,
        // Lines kept as they are (CAPA): `lines`.
        Lines,
        // LIST of all messages: `entries` with number and size.
        Listing,
        // UIDL of all messages: `entries` with number and unique id.
        UniqueIds,
        // RETR or TOP: the message went to the sink, `messageBytes` of it.
        Message,
    };
    struct Entry
    {
        quint32 number = 0;
        qint64 size = 0;
        QByteArray uniqueId;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    Kind kind = Kind::Status;
    // +OK (true) or -ERR (false), and the text after it.
    bool ok = false;
    QByteArray text;
    QList<QByteArray> lines;
    QList<Entry> entries;
    // The message bytes delivered, dot-unstuffed, CRLF kept, without the
    // terminating line.
    qint64 messageBytes = 0;
};
