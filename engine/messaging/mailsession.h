#pragma once

#include "curltransfer.h"
#include "outcome.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class IncomingMessage;
class IncomingStore;
class OutgoingTransport;
class SpoolFile;
struct MailProfile;
class MailSession;

// Every failure is returned as a Outcome; nothing throws. Objects handed
// out by a session must not outlive it.

struct SenderAddress
{
    QString Name;
    QString Address;
};

class Recipient
{
public:
    static constexpr qint16 PrimaryRecipient = 1;

    QString Name; // the address, as the information file gives it
    qint16 Type = 0;

    // Checks that Name is one valid address (RecipientInvalid otherwise).
    Outcome Resolve();
    bool Resolved() const { return m_resolved; }

private:
    bool m_resolved = false;
};

class RecipientList
{
public:
    Recipient& Add();
    qsizetype Count() const { return qsizetype(m_items.size()); }
    // k from 1.
    Recipient& Item(qsizetype k) { return *m_items.at(size_t(k - 1)); }

private:
    std::vector<std::unique_ptr<Recipient>> m_items;
};

struct AttachmentSource
{
    QString Name;   // shown to the receiver
    QString Source; // the file whose contents are attached
};

class AttachmentSourceList
{
public:
    void Add(const QString& Name, const QString& Source) { m_items.append({Name, Source}); }
    qsizetype Count() const { return m_items.size(); }
    const QList<AttachmentSource>& items() const { return m_items; }

private:
    QList<AttachmentSource> m_items;
};

// A new message of the outbox.
class MessageToSend
{
public:
    explicit MessageToSend(MailSession& session);
    ~MessageToSend();

    QString Subject;
    QString Text;
    // The left-hand side of its Message-ID; empty: a new one (see
    // OutgoingMessage::messageIdLeft).
    QByteArray MessageIdLeft;
    RecipientList& Recipients() { return m_recipients; }
    AttachmentSourceList& Attachments() { return m_attachments; }

    // Builds the message from its parts (attachments are read here).
    Outcome Update();
    // Sends it now, over the logon's connection.
    Outcome Send();

private:
    MailSession& m_session;
    RecipientList m_recipients;
    AttachmentSourceList m_attachments;
    std::unique_ptr<SpoolFile> m_spool;
    qint64 m_size = 0;
};

class SessionOutbox
{
public:
    explicit SessionOutbox(MailSession& session)
        : m_session(session)
    {}
    // Outbox.Messages.Add
    std::unique_ptr<MessageToSend> Add();

private:
    MailSession& m_session;
};

// One attachment of a received message.
class ReceivedAttachment
{
public:
    static constexpr qint32 FileContents = 1;
    static constexpr qint32 EmbeddedMessage = 5;

    qint32 Type() const { return m_type; }
    // The attachment's own file name, cleaned so that it names a file in a
    // folder and nothing else; empty when it has none that can be used. An
    // embedded message without one is named after its subject, with ".eml".
    QString LongFileName() const { return m_longFileName; }
    // Writes the contents to a new file at `path` (an embedded message whole,
    // as it came): complete and on disk, or not at all; an existing file is
    // never replaced (CallFailed).
    Outcome WriteToFile(const QString& path) const;

private:
    friend class ReceivedMessage;
    const IncomingMessage* m_message = nullptr; // null: the raw message itself
    QString m_rawFile;
    qsizetype m_index = 0;
    qint32 m_type = FileContents;
    QString m_longFileName;
};

class ReceivedAttachmentList
{
public:
    qsizetype Count() const { return m_items.size(); }
    // k from 1.
    const ReceivedAttachment& Item(qsizetype k) const { return m_items.at(k - 1); }

private:
    friend class ReceivedMessage;
    QList<ReceivedAttachment> m_items;
};

// A message of the inbox, fetched whole into a spool file and read from it.
class ReceivedMessage
{
public:
    ~ReceivedMessage();

    const std::optional<SenderAddress>& Sender() const { return m_sender; }
    const QString& Subject() const { return m_subject; }
    const QString& Text() const { return m_text; }
    const ReceivedAttachmentList& Attachments() const { return m_attachments; }

    // Removes the message from the inbox for good.
    Outcome Delete();
    // What names the message across logons and restarts (see
    // SessionInbox::FirstLastingKey).
    const QByteArray& LastingKey() const { return m_lastingKey; }
    // What tells this message from others, whichever way it was read (see
    // MessageDigest); empty when it cannot be told.
    QByteArray ContentDigest() const;
    // The message's size in bytes, as the store handed it over.
    qint64 Size() const;

private:
    friend class SessionInbox;
    ReceivedMessage(MailSession& session, QString key, std::unique_ptr<SpoolFile> spool);
    void load();

    MailSession& m_session;
    QString m_key;
    QByteArray m_lastingKey;
    std::unique_ptr<SpoolFile> m_spool;
    std::unique_ptr<IncomingMessage> m_parsed;
    std::optional<SenderAddress> m_sender;
    QString m_subject;
    QString m_text;
    ReceivedAttachmentList m_attachments;
};

class SessionInbox
{
public:
    explicit SessionInbox(MailSession& session)
        : m_session(session)
    {}

    // Takes the list of messages now in the inbox ("the inbox's messages").
    Outcome LoadMessages();
    qint32 Count() const { return qint32(m_keys.size()); }
    // The first listed message still in the inbox.
    Outcome GetFirst(std::unique_ptr<ReceivedMessage>& message);

    // One listed message at a time, for a reader that passes some over:
    // the first listed message, or NotFound when it left the inbox (it is
    // then no longer listed, and the next one is first).
    Outcome GetListedFirst(std::unique_ptr<ReceivedMessage>& message);
    // What names the first listed message across logons and restarts: the
    // incoming store (its address, without password) and the message's key
    // there (a maildir name without flags, UIDVALIDITY and UID, a POP3
    // unique id). Empty when none is listed or the store offers nothing that
    // lasting.
    QByteArray FirstLastingKey() const;
    // The lasting keys of every listed message of this store begin so.
    QByteArray LastingKeyPrefix() const;
    // The lasting keys of the messages listed now (none for those without),
    // and of those removed whose removal takes effect only at the logoff:
    // they are still in the inbox until then.
    QSet<QByteArray> LastingKeys() const;
    // Whether a removal takes effect only at the logoff (POP3), so that a
    // crash before it leaves the message in the inbox.
    bool RemovalsWaitForLogoff() const;
    // Leaves the first listed message in the inbox and lists it no more.
    void PassOver();
    // Removes the first listed message from the inbox without reading it.
    Outcome RemoveFirst();
    // The messages of `messages` are to be Delete()d next, one after the
    // other: the store may prepare their removals at once.
    void DeletingNext(const QList<const ReceivedMessage*>& messages);

private:
    friend class MailSession;
    friend class ReceivedMessage;
    MailSession& m_session;
    QStringList m_keys;
};

// The messaging session of the agent: one logon at a time to one messaging
// profile, its incoming store and its outgoing transport.
class MailSession
{
public:
    MailSession();
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Called now and then during long transfers, so that the engine can
    // serve its clients. When it returns false (a stop request) a logon, a
    // send or a fetch under way is abandoned and fails as a lost connection;
    // a deletion or a logoff always runs to its end, so that the server
    // never keeps what was already taken.
    void SetPump(PumpFunction pump) { m_pump = std::move(pump); }

    // Opens the profile's incoming store (or, without one, its outgoing
    // server) and checks the credentials. A logon never asks anybody, and
    // each logon replaces the previous one.
    Outcome Logon(const QString& profileName, const QByteArray& password);
    Outcome Logoff();
    // The lasting keys of the messages whose removal the last logoff made
    // take effect (see SessionInbox::RemovalsWaitForLogoff).
    const QList<QByteArray>& RemovalsTakenEffect() const { return m_removalsTakenEffect; }
    // Mail is sent the moment it is sent: nothing is ever pending here.
    Outcome DeliverNow();
    bool LoggedOn() const { return m_profile != nullptr; }

    SessionOutbox& Outbox() { return m_outbox; }
    SessionInbox& Inbox() { return m_inbox; }

private:
    friend class MessageToSend;
    friend class SessionInbox;
    friend class ReceivedMessage;

    class Abandonable;

    Outcome notLoggedOn() const;
    OutgoingTransport* outgoing(Outcome& status);
    // The pump handed to the stores and transports.
    PumpFunction transferPump();

    PumpFunction m_pump;
    bool m_mayAbandon = false;
    std::unique_ptr<MailProfile> m_profile;
    QByteArray m_password;
    std::unique_ptr<IncomingStore> m_incoming;
    // Per messaging profile: POP3 deletions the server may not have carried
    // out, deleted again at the next logon (see Pop3Store).
    QHash<QString, QSet<QByteArray>> m_uncommittedDeletions;
    std::unique_ptr<OutgoingTransport> m_outgoing;
    QList<QByteArray> m_removalsTakenEffect;
    SessionOutbox m_outbox;
    SessionInbox m_inbox;
};
