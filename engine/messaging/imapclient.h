#pragma once

#include "curlconnection.h"
#include "imapresponseparser.h"

#include <QByteArray>
#include <QList>

class MessageSink;

// Our IMAP client (RFC 3501) on a logged-on connection: it asks the server
// what it can do and uses what it announces (ESEARCH, UIDPLUS, IDLE), checks
// every answer before believing it, and keeps every server's words for the
// error texts. Several commands may be in flight at once (run()).
//
// A failure of the connection or of the server's grammar ends the client:
// every later call returns that failure. A command the server refuses (NO,
// BAD) fails only that call.
class ImapClient
{
public:
    // What one command brought: its tagged status and the untagged responses
    // that arrived while it was the oldest in flight.
    struct Reply
    {
        ImapResponse status;
        QList<ImapResponse> untagged;
    };

    // The most messages one listing takes: more are left for the next one,
    // so that a server announcing millions costs no more than this.
    static constexpr quint32 MaxListed = 100'000;
    // The messages one UID SEARCH asks for when ESEARCH is not offered: its
    // answer stays a short line (a plain SEARCH answer has no end marker but
    // its line end, and long lines are what clients cut).
    static constexpr quint32 SearchPiece = 500;
    // Commands sent before the first answer is read when several are run.
    static constexpr int Window = 16;
    // The most untagged responses one command may bring (a few hundred bytes
    // each): more ends the connection. Only a flood comes near it; notices
    // of mass changes by another client would cost one retry.
    static constexpr qsizetype MaxUntagged = 100'000;

    explicit ImapClient(CurlConnection& connection);

    // Reads the capabilities (after the logon, when servers announce more).
    Outcome start();
    bool hasCapability(const QByteArray& name) const;

    // Opens the mailbox for reading and deletion; `exists` is its number of
    // messages.
    Outcome select(const QByteArray& mailbox, quint32& exists);
    // The UIDs of the first min(exists, MaxListed) messages, ascending.
    Outcome listUids(quint32 exists, QList<quint32>& uids);
    // Streams message `uid` into `sink` (which starts it over at
    // beginMessage). `found` is false when the server has no such message.
    // Succeeds only for the whole message: one body, of the UID asked for,
    // of the size announced, all of it streamed into `sink`.
    Outcome fetchMessage(quint32 uid, MessageSink& sink, bool& found);
    // Removes message `uid` and no other: UID EXPUNGE where UIDPLUS is
    // offered; else a plain EXPUNGE with every other message that was
    // flagged \Deleted unflagged for its duration.
    Outcome removeMessage(quint32 uid);
    // Waits up to `milliseconds` in IDLE for news; `newMail` says whether
    // the mailbox grew meanwhile. Needs the IDLE capability.
    Outcome idle(qint64 milliseconds, bool& newMail);
    Outcome logout();

    // Sends `commands` (without tag and line end), at most Window ahead of
    // their answers, and collects a reply for each. Fails on the first
    // refusal, after reading every reply in flight.
    Outcome run(const QList<QByteArray>& commands, QList<Reply>& replies);
    Outcome run(const QByteArray& command, Reply& reply);

private:
    Outcome sendCommand(const QByteArray& command);
    // Reads until the tagged reply of the oldest command in flight.
    Outcome readReply(Reply& reply);
    Outcome readMore();
    Outcome refused(const QByteArray& command, const ImapResponse& status) const;
    Outcome protocolError(const QString& what);
    // Ends the client after the parser or the sink failed.
    Outcome readingFailed(const Outcome& failure);
    Outcome remember(const ImapResponse& response);

    CurlConnection& m_connection;
    ImapResponseParser m_parser;
    QList<ImapResponse> m_pending;
    QList<QByteArray> m_inFlight; // the commands sent and not answered yet, oldest first
    QList<QByteArray> m_inFlightTags;
    quint32 m_nextTag = 1;
    QList<QByteArray> m_capabilities;
    QByteArray m_farewell; // the text of the server's BYE
};
