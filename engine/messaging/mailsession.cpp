#include "mailsession.h"

#include "filecopy.h"
#include "mailaddress.h"
#include "mailprofile.h"
#include "mailstores.h"
#include "messagedigest.h"
#include "mimeincoming.h"
#include "mimeoutgoing.h"
#include "spoolfile.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// Marks the operation of its scope as one a stop request may abandon
// (unless `allowed` says otherwise).
class MailSession::Abandonable
{
public:
    explicit Abandonable(MailSession& session, bool allowed = true)
        : m_flag(session.m_mayAbandon)
    {
        m_flag = allowed;
    }
    ~Abandonable() { m_flag = false; }
    Abandonable(const Abandonable&) = delete;
    Abandonable& operator=(const Abandonable&) = delete;

private:
    bool& m_flag;
};

// --- Outbox --------------------------------------------------------------

Outcome Recipient::Resolve()
{
    m_resolved = IsValidMailAddress(Name);
    if (!m_resolved)
        return Outcome::failure(ErrorCode::RecipientInvalid,
                                u"Not a valid address: \"" + Name + u'"');
    return Outcome::success();
}

Recipient& RecipientList::Add()
{
    m_items.push_back(std::make_unique<Recipient>());
    return *m_items.back();
}

MessageToSend::MessageToSend(MailSession& session)
    : m_session(session)
{}

MessageToSend::~MessageToSend() = default;

std::unique_ptr<MessageToSend> SessionOutbox::Add()
{
    return std::make_unique<MessageToSend>(m_session);
}

Outcome MessageToSend::Update()
{
    if (!m_session.LoggedOn())
        return m_session.notLoggedOn();

    OutgoingMessage message;
    message.fromName = m_session.m_profile->displayName;
    message.fromAddress = m_session.m_profile->from;
    message.subject = Subject;
    message.text = Text;
    message.messageIdLeft = MessageIdLeft;
    for (qsizetype k = 1; k <= m_recipients.Count(); ++k) {
        Recipient& r = m_recipients.Item(k);
        if (!r.Resolved()) {
            const Outcome resolved = r.Resolve();
            if (!resolved.ok())
                return resolved;
        }
        message.to.append(r.Name);
    }
    // Base64 takes four bytes for three.
    qint64 expectedBytes = message.text.size();
    for (const AttachmentSource& a : m_attachments.items()) {
        message.attachments.append({a.Name, a.Source});
        expectedBytes += QFileInfo(a.Source).size() / 3 * 4;
    }

    Outcome status;
    m_spool = SpoolFile::Create(status, expectedBytes);
    if (status.ok())
        status = WriteMimeMessage(message, m_spool->fileName(), m_size, SpoolFile::Place());
    if (!status.ok())
        m_spool.reset();
    // A temporary folder that is full or missing is the machine's trouble,
    // not the message's: it is tried again later.
    if (status.error == ErrorCode::CallFailed)
        status.error = ErrorCode::Busy;
    return status;
}

Outcome MessageToSend::Send()
{
    if (!m_session.LoggedOn())
        return m_session.notLoggedOn();
    if (m_recipients.Count() == 0)
        return Outcome::failure(ErrorCode::RecipientInvalid, u"The message has no recipient"_s);
    if (!m_spool) {
        const Outcome built = Update();
        if (!built.ok())
            return built;
    }
    const MailSession::Abandonable abandonable(m_session);
    Outcome status;
    OutgoingTransport* transport = m_session.outgoing(status);
    if (!transport)
        return status;

    QStringList to;
    for (qsizetype k = 1; k <= m_recipients.Count(); ++k)
        to.append(m_recipients.Item(k).Name);
    status = transport->send(m_session.m_profile->from, to, m_spool->fileName(), m_size);
    if (status.ok())
        m_spool.reset();
    return status;
}

// --- Inbox ---------------------------------------------------------------

Outcome SessionInbox::LoadMessages()
{
    m_keys.clear();
    if (!m_session.LoggedOn())
        return m_session.notLoggedOn();
    if (!m_session.m_incoming)
        return Outcome::success(); // a profile that only sends has an empty inbox
    const MailSession::Abandonable abandonable(m_session);
    return m_session.m_incoming->list(m_keys);
}

Outcome SessionInbox::GetFirst(std::unique_ptr<ReceivedMessage>& message)
{
    // A message that left the inbox since the listing (another reader took
    // it) is passed over: the first one still there is the answer.
    while (!m_keys.isEmpty()) {
        const Outcome status = GetListedFirst(message);
        if (status.error != ErrorCode::NotFound)
            return status;
    }
    return GetListedFirst(message);
}

Outcome SessionInbox::GetListedFirst(std::unique_ptr<ReceivedMessage>& message)
{
    message.reset();
    if (!m_session.LoggedOn())
        return m_session.notLoggedOn();
    if (m_keys.isEmpty() || !m_session.m_incoming)
        return Outcome::failure(ErrorCode::NotFound, u"The inbox holds no more messages"_s);
    Outcome status;
    auto spool = SpoolFile::Create(status);
    if (!spool)
        return status;
    const QByteArray lastingKey = FirstLastingKey();
    {
        // Deletions that take effect only when the session ends in order
        // (POP3) are of messages already written: abandoning the session
        // would leave them in the inbox, to be written again.
        const MailSession::Abandonable abandonable(
            m_session, !m_session.m_incoming->removalsLostIfAbandoned());
        status = m_session.m_incoming->fetch(m_keys.first(), spool->fileName());
    }
    if (status.error == ErrorCode::NotFound)
        m_keys.removeFirst();
    if (!status.ok())
        return status;
    message.reset(new ReceivedMessage(m_session, m_keys.first(), std::move(spool)));
    message->m_lastingKey = lastingKey;
    message->load();
    return Outcome::success();
}

QByteArray SessionInbox::LastingKeyPrefix() const
{
    if (!m_session.LoggedOn())
        return {};
    return m_session.m_profile->incoming.toString(QUrl::RemovePassword).toUtf8() + ' ';
}

QByteArray SessionInbox::FirstLastingKey() const
{
    if (m_keys.isEmpty() || !m_session.m_incoming)
        return {};
    const QByteArray key = m_session.m_incoming->lastingKey(m_keys.first());
    return key.isEmpty() ? QByteArray() : LastingKeyPrefix() + key;
}

QSet<QByteArray> SessionInbox::LastingKeys() const
{
    QSet<QByteArray> keys;
    if (!m_session.m_incoming)
        return keys;
    const QByteArray prefix = LastingKeyPrefix();
    for (const QString& key : m_keys) {
        const QByteArray lasting = m_session.m_incoming->lastingKey(key);
        if (!lasting.isEmpty())
            keys.insert(prefix + lasting);
    }
    for (const QByteArray& lasting : m_session.m_incoming->removalsWaiting())
        keys.insert(prefix + lasting);
    return keys;
}

bool SessionInbox::RemovalsWaitForLogoff() const
{
    return m_session.m_incoming && m_session.m_incoming->deletionsPending();
}

void SessionInbox::PassOver()
{
    if (!m_keys.isEmpty())
        m_keys.removeFirst();
}

Outcome SessionInbox::RemoveFirst()
{
    if (!m_session.LoggedOn() || !m_session.m_incoming)
        return m_session.notLoggedOn();
    if (m_keys.isEmpty())
        return Outcome::failure(ErrorCode::NotFound, u"The inbox holds no more messages"_s);
    const Outcome status = m_session.m_incoming->remove(m_keys.first());
    if (status.ok() || status.error == ErrorCode::NotFound)
        m_keys.removeFirst();
    return status;
}

void SessionInbox::DeletingNext(const QList<const ReceivedMessage*>& messages)
{
    if (!m_session.LoggedOn() || !m_session.m_incoming)
        return;
    QStringList keys;
    for (const ReceivedMessage* message : messages)
        keys.append(message->m_key);
    m_session.m_incoming->removingNext(keys);
}

ReceivedMessage::ReceivedMessage(MailSession& session, QString key,
                                 std::unique_ptr<SpoolFile> spool)
    : m_session(session)
    , m_key(std::move(key))
    , m_spool(std::move(spool))
{}

ReceivedMessage::~ReceivedMessage() = default;

void ReceivedMessage::load()
{
    Outcome status;
    m_parsed = IncomingMessage::Parse(m_spool->fileName(), status);
    // Not a message at all, or one whose parts cannot all be told apart: it
    // must not block the inbox for ever, nor be lost in part. It is handed
    // over whole, as one file.
    const auto wholeMessage = [this] {
        ReceivedAttachment raw;
        raw.m_rawFile = m_spool->fileName();
        raw.m_longFileName = u"message.eml"_s;
        m_attachments.m_items.append(raw);
    };
    if (!m_parsed) {
        wholeMessage();
        return;
    }
    if (const auto sender = m_parsed->sender())
        m_sender = SenderAddress{sender->name, sender->address};
    m_subject = m_parsed->subject();
    m_text = m_parsed->text();
    if (m_parsed->partsUnclear()) {
        wholeMessage();
        return;
    }
    for (qsizetype i = 0; i < m_parsed->attachmentCount(); ++i) {
        ReceivedAttachment a;
        a.m_message = m_parsed.get();
        a.m_index = i;
        a.m_type = m_parsed->attachmentKind(i) == AttachmentKind::FileContents
                       ? ReceivedAttachment::FileContents
                       : ReceivedAttachment::EmbeddedMessage;
        a.m_longFileName = m_parsed->attachmentLongFileName(i);
        m_attachments.m_items.append(a);
    }
}

QByteArray ReceivedMessage::ContentDigest() const
{
    return MessageDigest(m_spool->fileName());
}

qint64 ReceivedMessage::Size() const
{
    return QFileInfo(m_spool->fileName()).size();
}

Outcome ReceivedMessage::Delete()
{
    if (!m_session.LoggedOn() || !m_session.m_incoming)
        return m_session.notLoggedOn();
    const Outcome status = m_session.m_incoming->remove(m_key);
    if (status.ok() || status.error == ErrorCode::NotFound)
        m_session.m_inbox.m_keys.removeOne(m_key);
    return status;
}

Outcome ReceivedAttachment::WriteToFile(const QString& path) const
{
    if (!m_message)
        return CopyToNewFile(m_rawFile, path);
    return m_message->writeAttachment(m_index, path);
}

// --- Session -------------------------------------------------------------

MailSession::MailSession()
    : m_outbox(*this)
    , m_inbox(*this)
{}

MailSession::~MailSession()
{
    Logoff();
}

Outcome MailSession::notLoggedOn() const
{
    return Outcome::failure(ErrorCode::NotInitialized, u"No messaging profile is logged on"_s);
}

Outcome MailSession::Logon(const QString& profileName, const QByteArray& password)
{
    Logoff();
    QString problem;
    const auto profile = FindMailProfile(profileName, problem);
    if (!profile)
        return Outcome::failure(ErrorCode::LogonFailed, problem);
    if (HoldsLineBreakOrNul(password))
        return Outcome::failure(ErrorCode::LogonFailed,
                                u"The password for messaging profile "_s + profileName +
                                    u" holds a line break or NUL, which no server takes");

    std::unique_ptr<IncomingStore> incoming;
    std::unique_ptr<OutgoingTransport> outgoing;
    const Abandonable abandonable(*this);
    Outcome status;
    if (!profile->incoming.isEmpty()) {
        incoming = MakeIncomingStore(*profile, password, transferPump(),
                                     m_uncommittedDeletions[profile->name]);
        status = incoming->open();
    } else {
        outgoing = MakeOutgoingTransport(*profile, password, transferPump());
        status = outgoing->open();
    }
    if (!status.ok())
        return status;

    m_profile = std::make_unique<MailProfile>(*profile);
    m_password = password;
    m_incoming = std::move(incoming);
    m_outgoing = std::move(outgoing);
    return Outcome::success();
}

Outcome MailSession::Logoff()
{
    if (!LoggedOn())
        return notLoggedOn();
    // Ending the server sessions properly (QUIT, LOGOUT) is also when a POP3
    // server commits its deletions: its failure is this logoff's.
    m_removalsTakenEffect.clear();
    QList<QByteArray> waiting;
    if (m_incoming) {
        const QByteArray prefix = m_inbox.LastingKeyPrefix();
        for (const QByteArray& lasting : m_incoming->removalsWaiting())
            waiting.append(prefix + lasting);
    }
    const Outcome closed = m_incoming ? m_incoming->close() : Outcome::success();
    if (closed.ok())
        m_removalsTakenEffect = waiting;
    m_incoming.reset();
    m_outgoing.reset();
    m_profile.reset();
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password.clear();
    m_inbox.m_keys.clear();
    return closed;
}

PumpFunction MailSession::transferPump()
{
    return [this] {
        const bool goOn = !m_pump || m_pump();
        return goOn || !m_mayAbandon;
    };
}

Outcome MailSession::DeliverNow()
{
    return LoggedOn() ? Outcome::success() : notLoggedOn();
}

OutgoingTransport* MailSession::outgoing(Outcome& status)
{
    status = Outcome::success();
    if (!m_outgoing) {
        if (m_profile->outgoing.isEmpty()) {
            status =
                Outcome::failure(ErrorCode::LogonFailed, u"Messaging profile " + m_profile->name +
                                                             u" has no Outgoing server");
            return nullptr;
        }
        // Connected at the first message; the connection then serves every
        // message of the logon.
        m_outgoing = MakeOutgoingTransport(*m_profile, m_password, transferPump());
    }
    return m_outgoing.get();
}
