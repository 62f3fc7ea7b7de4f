#pragma once

#include "curlconnection.h"
#include "imapresponseparser.h"

#include <QByteArray>
#include <QHash>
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
    // What a group of commands brought: the tagged status of each, in the
    // order the commands were sent, and every untagged response that
    // arrived meanwhile, in the order it arrived. A server may complete
    // commands in flight together in any order and interleave their data
    // (Dovecot does), so untagged data belongs to the group; callers tell
    // it apart by what it carries (the UID of a FETCH, for instance).
    struct Replies
    {
        QList<ImapResponse> statuses;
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
    // messages. `uidValidity`, when given, is the mailbox's UIDVALIDITY (0
    // when the server does not say): a UID names the same message for as
    // long as that stays the same.
    Outcome select(const QByteArray& mailbox, quint32& exists, quint32* uidValidity = nullptr);
    // The UIDs of the first min(exists, MaxListed) messages, ascending.
    Outcome listUids(quint32 exists, QList<quint32>& uids);
    // Streams message `uid` into `sink` (which starts it over at
    // beginMessage). `found` is false when the server has no such message.
    // Succeeds only for the whole message: one body, of the UID asked for,
    // every byte its literal announced, all of it streamed into `sink`.
    // When fetchAhead(uid) sent its FETCH, reads that FETCH's answer.
    Outcome fetchMessage(quint32 uid, MessageSink& sink, bool& found);
    // Sends the FETCH of message `uid` and returns at once: the server sends
    // the message meanwhile, while the caller works on the one before. Its
    // answer is read by fetchMessage(uid), which must be this client's next
    // call.
    Outcome fetchAhead(quint32 uid);
    // Flags the messages `uids` \Deleted; they leave the mailbox at
    // expunge().
    Outcome flagDeleted(QList<quint32> uids);
    // Removes the messages `uids` (flagged \Deleted) and no other: UID
    // EXPUNGE where UIDPLUS is offered; else a plain EXPUNGE with every other
    // message that was flagged \Deleted unflagged for its duration.
    Outcome expunge(QList<quint32> uids);
    // Waits up to `milliseconds` in IDLE for news; `newMail` says whether
    // the mailbox grew meanwhile. Needs the IDLE capability.
    Outcome idle(qint64 milliseconds, bool& newMail);
    Outcome logout();

    // Sends `commands` (without tag and line end), at most Window of them
    // waiting for their answers at a time, and collects the answers. Only
    // commands whose results do not depend on one another may go together.
    // Fails on the first refusal, after reading every answer in flight.
    Outcome run(const QList<QByteArray>& commands, Replies& replies);

private:
    // Sends one command; its tag.
    Outcome sendCommand(const QByteArray& command, QByteArray& tag);
    // Reads until a command in flight completes: its tagged status (or,
    // for IDLE, the server's go-ahead) goes to `status`, the untagged
    // responses before it to `untagged`.
    Outcome readUntilCompleted(ImapResponse& status, QList<ImapResponse>& untagged);
    Outcome readMore();
    Outcome refused(const QByteArray& command, const ImapResponse& status) const;
    // Keeps what the client must know from any response: capabilities, and
    // a BYE's reason.
    void remember(const ImapResponse& response);

    CurlConnection& m_connection;
    ImapResponseParser m_parser;
    QList<ImapResponse> m_pending;
    // The commands sent and not answered yet, by tag.
    QHash<QByteArray, QByteArray> m_inFlight;
    quint32 m_aheadUid = 0; // whose FETCH fetchAhead() sent
    QByteArray m_aheadTag;
    quint32 m_nextTag = 1;
    QList<QByteArray> m_capabilities;
    QByteArray m_farewell; // the text of the server's BYE
};
