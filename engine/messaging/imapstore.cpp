#include "imapstore.h"

#include "spoolfile.h"
#include "spoolfilesink.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Inbox = "INBOX"_ba;

} // namespace

ImapStore::ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
    : m_connection(profile.incoming, password, profile, std::move(pump))
    , m_client(m_connection)
{}

ImapStore::~ImapStore() = default;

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
    receiveAhead();
    m_aheadSpool.reset();
    m_aheadUid = 0;
    m_flaggedAhead.clear();
    Outcome result = m_client.select(Inbox, exists, &m_uidValidity);
    if (result.ok())
        result = m_client.listUids(exists, uids);
    if (!result.ok())
        return result;
    m_listed = uids;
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
    Outcome result;
    if (m_aheadUid == uid && (m_aheadSent || m_aheadSpool)) {
        if (m_aheadSent) {
            m_aheadSent = false;
            result = fetchInto(uid, spoolPath);
        } else {
            result = m_aheadSpool->handOverTo(spoolPath);
            m_aheadSpool.reset();
        }
    } else {
        // Another message than the one fetched ahead: that one was passed
        // over (or is asked for again later, and fetched then).
        receiveAhead();
        m_aheadSpool.reset();
        result = fetchInto(uid, spoolPath);
    }
    m_aheadUid = 0;
    // The next listed message comes while this one is decoded and written.
    // Not without UIDVALIDITY: nothing records such a message as written,
    // so it goes alone, deleted before the next is taken.
    const auto next = std::upper_bound(m_listed.cbegin(), m_listed.cend(), uid);
    if (result.ok() && m_uidValidity != 0 && next != m_listed.cend() &&
        m_client.fetchAhead(*next).ok()) {
        m_aheadUid = *next;
        m_aheadSent = true;
    }
    return RefusedForTheMessage(result, m_connection.failure());
}

Outcome ImapStore::fetchInto(quint32 uid, const QString& spoolPath)
{
    return ReceiveIntoSpool(
        spoolPath, u"Message not found: UID " + QString::number(uid),
        [&](MessageSink& sink, bool& found) { return m_client.fetchMessage(uid, sink, found); });
}

void ImapStore::receiveAhead()
{
    if (!m_aheadSent)
        return;
    m_aheadSent = false;
    Outcome status;
    m_aheadSpool = SpoolFile::Create(status);
    // Whatever failed here fails again when the message is asked for, and
    // is reported then; a broken connection fails every later command.
    if (!m_aheadSpool || !fetchInto(m_aheadUid, m_aheadSpool->fileName()).ok())
        m_aheadSpool.reset();
}

Outcome ImapStore::remove(const QString& key)
{
    bool valid = false;
    const quint32 uid = key.toUInt(&valid);
    if (!valid || uid == 0)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: UID " + key);
    if (!m_flaggedAhead.remove(uid)) {
        receiveAhead();
        const Outcome flagged =
            RefusedForTheMessage(m_client.flagDeleted({uid}), m_connection.failure());
        if (!flagged.ok())
            return flagged;
    }
    m_flagged.append(uid);
    // Without UIDVALIDITY nothing records a message as written: one left
    // flagged by a kill would be written again, so it goes at once. A batch
    // that cannot be expunged is none of this message's fault: it waits for
    // the logoff, which tries again and says so when that fails too.
    if (m_flagged.size() >= ExpungeBatch || m_uidValidity == 0)
        expungeFlagged();
    return Outcome::success();
}

void ImapStore::removingNext(const QStringList& keys)
{
    // Without UIDVALIDITY each message goes alone.
    if (m_uidValidity == 0 || keys.size() < 2)
        return;
    QList<quint32> uids;
    for (const QString& key : keys) {
        bool valid = false;
        const quint32 uid = key.toUInt(&valid);
        if (valid && uid != 0)
            uids.append(uid);
    }
    receiveAhead();
    if (m_client.flagDeleted(uids).ok())
        m_flaggedAhead = QSet<quint32>(uids.cbegin(), uids.cend());
}

Outcome ImapStore::expungeFlagged()
{
    if (m_flagged.isEmpty())
        return Outcome::success();
    const Outcome result = m_client.expunge(m_flagged);
    if (!result.ok())
        return result;
    m_expunged += std::exchange(m_flagged, {});
    return Outcome::success();
}

QList<QByteArray> ImapStore::removalsWaiting() const
{
    QList<QByteArray> keys;
    for (const QList<quint32>* uids : {&m_flagged, &m_expunged}) {
        for (const quint32 uid : *uids) {
            const QByteArray key = lastingKey(QString::number(uid));
            if (!key.isEmpty())
                keys.append(key);
        }
    }
    return keys;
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
    // Once the deletions are expunged, a failed LOGOUT loses nothing.
    receiveAhead();
    m_aheadSpool.reset();
    const qsizetype flagged = m_flagged.size();
    const Outcome expunged = expungeFlagged();
    m_client.logout();
    if (expunged.ok())
        return Outcome::success();
    return Outcome::failure(
        expunged.error,
        u"The server may not have deleted the "_s +
            (flagged == 1 ? u"message"_s : QString::number(flagged) + u" messages"_s) +
            u" taken from it: " + expunged.description);
}
