#include "imapstore.h"

#include "spoolfilesink.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray Inbox = "INBOX"_ba;

} // namespace

ImapStore::ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
    : m_connection(profile.incoming, password, profile, std::move(pump))
    , m_client(m_connection)
{}

void ImapStore::setTranscript(CurlConnection::Transcript transcript)
{
    m_connection.setTranscript(std::move(transcript));
}

Outcome ImapStore::open()
{
    Outcome result = m_connection.open();
    if (result.ok())
        result = m_client.start();
    return result;
}

Outcome ImapStore::list(QStringList& keys)
{
    keys.clear();
    quint32 exists = 0;
    QList<quint32> uids;
    Outcome result = m_client.select(Inbox, exists, &m_uidValidity);
    if (result.ok())
        result = m_client.listUids(exists, uids);
    if (!result.ok())
        return result;
    for (const quint32 uid : std::as_const(uids))
        keys.append(QString::number(uid));
    return Outcome::success();
}

Outcome ImapStore::fetch(const QString& key, const QString& spoolPath)
{
    bool valid = false;
    const quint32 uid = key.toUInt(&valid);
    if (!valid || uid == 0)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: UID " + key);
    return RefusedForTheMessage(ReceiveIntoSpool(spoolPath, u"Message not found: UID " + key,
                                                 [&](MessageSink& sink, bool& found) {
                                                     return m_client.fetchMessage(uid, sink, found);
                                                 }),
                                m_connection.failure());
}

Outcome ImapStore::remove(const QString& key)
{
    bool valid = false;
    const quint32 uid = key.toUInt(&valid);
    if (!valid || uid == 0)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: UID " + key);
    return RefusedForTheMessage(m_client.removeMessage(uid), m_connection.failure());
}

QByteArray ImapStore::lastingKey(const QString& key) const
{
    // A UID alone may name another message once the server renumbers the
    // mailbox (and says so with a new UIDVALIDITY).
    if (m_uidValidity == 0)
        return {};
    return QByteArray::number(m_uidValidity) + '.' + key.toLatin1();
}

Outcome ImapStore::close()
{
    // Every deletion is already expunged: a failed LOGOUT loses nothing.
    m_client.logout();
    return Outcome::success();
}
