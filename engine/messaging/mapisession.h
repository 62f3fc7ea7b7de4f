#pragma once

#include "curltransfer.h"
#include "outcome.h"

#include <QList>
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
class MapiSession;

// Every failure is returned as a Outcome; nothing throws. Objects handed
// out by a session must not outlive it.

struct MapiAddressEntry
{
    QString Name;
    QString Address;
};

class MapiRecipient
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

class MapiRecipients
{
public:
    MapiRecipient& Add();
    qsizetype Count() const { return qsizetype(m_items.size()); }
    // k from 1.
    MapiRecipient& Item(qsizetype k) { return *m_items.at(size_t(k - 1)); }

private:
    std::vector<std::unique_ptr<MapiRecipient>> m_items;
};

struct MapiAttachmentSource
{
    QString Name;   // shown to the receiver
    QString Source; // the file whose contents are attached
};

class MapiOutgoingAttachments
{
public:
    void Add(const QString& Name, const QString& Source) { m_items.append({Name, Source}); }
    qsizetype Count() const { return m_items.size(); }
    const QList<MapiAttachmentSource>& items() const { return m_items; }

private:
    QList<MapiAttachmentSource> m_items;
};

// A new message of the outbox.
class MapiOutgoingMessage
{
public:
    explicit MapiOutgoingMessage(MapiSession& session);
    ~MapiOutgoingMessage();

    QString Subject;
    QString Text;
    MapiRecipients& Recipients() { return m_recipients; }
    MapiOutgoingAttachments& Attachments() { return m_attachments; }

    // Builds the message from its parts (attachments are read here).
    Outcome Update();
    // Sends it now, over the logon's connection. ShowDialog is ignored: there
    // is nobody to ask.
    Outcome Send(bool ShowDialog);

private:
    MapiSession& m_session;
    MapiRecipients m_recipients;
    MapiOutgoingAttachments m_attachments;
    std::unique_ptr<SpoolFile> m_spool;
    qint64 m_size = 0;
};

class MapiOutbox
{
public:
    explicit MapiOutbox(MapiSession& session)
        : m_session(session)
    {}
    // Outbox.Messages.Add
    std::unique_ptr<MapiOutgoingMessage> Add();

private:
    MapiSession& m_session;
};

// One attachment of a received message.
class MapiAttachment
{
public:
    static constexpr qint32 FileContents = 1;
    static constexpr qint32 EmbeddedMessage = 5;

    qint32 Type() const { return m_type; }
    // The attachment's own file name, cleaned so that it names a file in a
    // folder and nothing else; empty when it has none that can be used.
    QString LongFileName() const { return m_longFileName; }
    // Writes the contents to a new file at `path`: complete and on disk, or
    // not at all; an existing file is never replaced (CallFailed).
    Outcome WriteToFile(const QString& path) const;

private:
    friend class MapiInboxMessage;
    const IncomingMessage* m_message = nullptr; // null: the raw message itself
    QString m_rawFile;
    qsizetype m_index = 0;
    qint32 m_type = FileContents;
    QString m_longFileName;
};

class MapiAttachments
{
public:
    qsizetype Count() const { return m_items.size(); }
    // k from 1.
    const MapiAttachment& Item(qsizetype k) const { return m_items.at(k - 1); }

private:
    friend class MapiInboxMessage;
    QList<MapiAttachment> m_items;
};

// A message of the inbox, fetched whole into a spool file and read from it.
class MapiInboxMessage
{
public:
    ~MapiInboxMessage();

    const std::optional<MapiAddressEntry>& Sender() const { return m_sender; }
    const QString& Subject() const { return m_subject; }
    const QString& Text() const { return m_text; }
    const MapiAttachments& Attachments() const { return m_attachments; }

    // Removes the message from the inbox for good.
    Outcome Delete();

private:
    friend class MapiInbox;
    MapiInboxMessage(MapiSession& session, QString key, std::unique_ptr<SpoolFile> spool);
    void load();

    MapiSession& m_session;
    QString m_key;
    std::unique_ptr<SpoolFile> m_spool;
    std::unique_ptr<IncomingMessage> m_parsed;
    std::optional<MapiAddressEntry> m_sender;
    QString m_subject;
    QString m_text;
    MapiAttachments m_attachments;
};

class MapiInbox
{
public:
    explicit MapiInbox(MapiSession& session)
        : m_session(session)
    {}

    // Takes the list of messages now in the inbox ("the inbox's messages").
    Outcome LoadMessages();
    qint32 Count() const { return qint32(m_keys.size()); }
    // The first listed message still in the inbox.
    Outcome GetFirst(std::unique_ptr<MapiInboxMessage>& message);

private:
    friend class MapiSession;
    friend class MapiInboxMessage;
    MapiSession& m_session;
    QStringList m_keys;
};

// The messaging session of the agent: one logon at a time to one messaging
// profile, its incoming store and its outgoing transport.
class MapiSession
{
public:
    MapiSession();
    ~MapiSession();
    MapiSession(const MapiSession&) = delete;
    MapiSession& operator=(const MapiSession&) = delete;

    // Called now and then during long transfers, so that the engine can
    // serve its clients.
    void SetPump(PumpFunction pump) { m_pump = std::move(pump); }

    // Opens the profile's incoming store (or, without one, its outgoing
    // server) and checks the credentials. ShowDialog, NewSession and
    // ParentWindow are accepted as given: a logon never asks anybody, and
    // each logon replaces the previous one.
    Outcome Logon(const QString& ProfileName, const QByteArray& ProfilePassword, bool ShowDialog,
                  bool NewSession, quintptr ParentWindow);
    Outcome Logoff();
    // Mail is sent the moment it is sent: nothing is ever pending here.
    Outcome DeliverNow();
    bool LoggedOn() const { return m_profile != nullptr; }

    MapiOutbox& Outbox() { return m_outbox; }
    MapiInbox& Inbox() { return m_inbox; }

private:
    friend class MapiOutgoingMessage;
    friend class MapiInbox;
    friend class MapiInboxMessage;

    Outcome notLoggedOn() const;
    OutgoingTransport* outgoing(Outcome& status);

    PumpFunction m_pump;
    std::unique_ptr<MailProfile> m_profile;
    QByteArray m_password;
    std::unique_ptr<IncomingStore> m_incoming;
    std::unique_ptr<OutgoingTransport> m_outgoing;
    MapiOutbox m_outbox;
    MapiInbox m_inbox;
};
