#pragma once

#include "curltransfer.h"
#include "maildir.h"
#include "mailprofile.h"
#include "outcome.h"

#include <QSet>
#include <QStringList>

#include <memory>

// Where a logon takes mail from. Messages are known by a key that stays
// valid for the logon (a maildir name, an IMAP UID, a POP3 number).
class IncomingStore
{
public:
    virtual ~IncomingStore() = default;
    // Connects and authenticates; the logon's check of the credentials.
    virtual Outcome open() = 0;
    // The messages in the store now, oldest first.
    virtual Outcome list(QStringList& keys) = 0;
    // Copies the whole message into `spoolPath`.
    virtual Outcome fetch(const QString& key, const QString& spoolPath) = 0;
    // Removes the message for good: at once, or when the logon ends in order
    // or along the way (deletionsPending()).
    virtual Outcome remove(const QString& key) = 0;
    // The messages of `keys` are to be removed next, one after the other:
    // the store may prepare all their removals at once. A removal prepared
    // and then not asked for may still take effect.
    virtual void removingNext(const QStringList& keys) { Q_UNUSED(keys) }
    // What names the message of `key` across logons and restarts, for as
    // long as it is in the store; empty when the store offers nothing that
    // lasting.
    virtual QByteArray lastingKey(const QString& key) const = 0;
    // Whether removals made in this logon have yet to take effect.
    virtual bool deletionsPending() const { return false; }
    // Whether abandoning the logon now (a stop in the middle of a transfer)
    // would leave removals made in it undone.
    virtual bool removalsLostIfAbandoned() const { return deletionsPending(); }
    // The lasting keys of the messages removed in this logon that are to
    // count as still in the store until it ends in order (close() without
    // failure): their removal takes effect then, or took effect along the
    // way without anyone having been told.
    virtual QList<QByteArray> removalsWaiting() const { return {}; }
    // Ends the logon. A failure says that removals may not have taken effect.
    virtual Outcome close() { return Outcome::success(); }
};

// Where a logon sends mail to.
class OutgoingTransport
{
public:
    virtual ~OutgoingTransport() = default;
    // Connects and authenticates (used when the logon has no incoming store).
    virtual Outcome open() = 0;
    // Sends the message in `spoolPath` (CRLF lines, `size` bytes).
    virtual Outcome send(const QString& from, const QStringList& recipients,
                         const QString& spoolPath, qint64 size) = 0;
};

class MaildirIncoming final : public IncomingStore
{
public:
    explicit MaildirIncoming(const QString& path);
    Outcome open() override;
    Outcome list(QStringList& keys) override;
    Outcome fetch(const QString& key, const QString& spoolPath) override;
    Outcome remove(const QString& key) override;
    QByteArray lastingKey(const QString& key) const override;

private:
    Maildir m_maildir;
};

// Delivers every message, whatever its recipients, into one maildir.
class MaildirOutgoing final : public OutgoingTransport
{
public:
    explicit MaildirOutgoing(const QString& path);
    Outcome open() override;
    Outcome send(const QString& from, const QStringList& recipients, const QString& spoolPath,
                 qint64 size) override;

private:
    Maildir m_maildir;
};

// What a server refused for one message while the connection stays up
// (a NO or -ERR to its FETCH, RETR, STORE, EXPUNGE or DELE) concerns that
// message alone: MessageRefused, so that the messages behind it go on. A
// connection that failed (`connectionFailure` set) leaves `result` as it is.
Outcome RefusedForTheMessage(Outcome result, const Outcome& connectionFailure);

// `uncommitted` holds the POP3 deletions of the profile that the server may
// not have carried out; it must outlive the store.
std::unique_ptr<IncomingStore> MakeIncomingStore(const MailProfile& profile,
                                                 const QByteArray& password, PumpFunction pump,
                                                 QSet<QByteArray>& uncommitted);
std::unique_ptr<OutgoingTransport>
MakeOutgoingTransport(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
