/*
 * Presents a POP3 mailbox as an IncomingStore whose keys are message numbers written as strings,
 * built on Pop3Client. list keeps the server's UIDL ids, finds ids given to more than one message,
 * and marks for deletion again any message whose id is still in the caller's uncommitted set. mark
 * records each accepted DELE by number in m_removed and, when the message has an id, in
 * uncommitted. close sends QUIT and takes the marked ids back out of uncommitted only when QUIT
 * succeeds, so a failed QUIT leaves them for the next session's list to delete again.
 */
#include "pop3store.h"

#include "spoolfilesink.h"

using namespace Qt::StringLiterals;

namespace {

// A key that is not a number, or does not fit in quint32, gives 0. No POP3 message has number 0,
// so callers treat it as not found.
quint32 messageNumber(const QString& key)
{
    bool valid = false;
    const quint32 number = key.toUInt(&valid);
    return valid ? number : 0;
}

} // namespace

Pop3Store::Pop3Store(const MailProfile& profile, const QByteArray& password, PumpFunction pump,
                     QSet<QByteArray>& uncommitted)
    : m_connection(profile.incoming, password, profile, std::move(pump))
    , m_client(m_connection)
    , m_uncommitted(uncommitted)
{}

void Pop3Store::setTranscript(CurlConnection::Transcript transcript)
{
    m_connection.setTranscript(std::move(transcript));
}

Outcome Pop3Store::open()
{
    return m_connection.open();
}

Outcome Pop3Store::list(QStringList& keys)
{
    keys.clear();
    Pop3Client::Listing listing;
    Outcome result = m_client.list(listing);
    if (!result.ok())
        return result;
    m_uniqueIds = listing.uniqueIds;
    // seen ends up holding every id the listing shows; it later trims uncommitted.
    QSet<QByteArray> seen;
    QSet<QByteArray> shared; // ids the server gives to more than one message
    for (const Pop3Response::Entry& entry : std::as_const(listing.messages)) {
        const QByteArray id = m_uniqueIds.value(entry.number);
        // An empty id means the server gave none for this number and is never counted as shared.
        if (!id.isEmpty() && seen.contains(id))
            shared.insert(id);
        seen.insert(id);
    }
    m_sharedIds = shared;
    for (const Pop3Response::Entry& entry : std::as_const(listing.messages)) {
        const QByteArray id = m_uniqueIds.value(entry.number);
        // POP3 keeps a marked message's number until QUIT, so numbers marked earlier this session
        // are left out.
        if (m_removed.contains(entry.number))
            continue;
        // An id that names two messages does not say which one was taken:
        // both are handed out rather than one deleted that never was.
        if (!id.isEmpty() && m_uncommitted.contains(id) && !shared.contains(id)) {
            // Taken and deleted in an earlier session whose end the server
            // did not confirm: deleted again, not taken twice.
            result = mark(entry.number);
            // If a mark fails, list fails too, and keys holds only what was gathered so far.
            if (!result.ok())
                return result;
            continue;
        }
        keys.append(QString::number(entry.number));
    }
    // An id the complete listing no longer shows was deleted after all.
    if (!listing.uniqueIds.isEmpty())
        m_uncommitted.intersect(seen);
    // Ids in uncommitted that this listing no longer shows have been dropped, since the server
    // must have deleted them after all. This is skipped when UIDL gave nothing, because then no id
    // can be shown to be gone.
    return Outcome::success();
}

Outcome Pop3Store::fetch(const QString& key, const QString& spoolPath)
{
    const quint32 number = messageNumber(key);
    // A marked message is reported as not found rather than fetched after its deletion was
    // requested.
    if (number == 0 || m_removed.contains(number))
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    return RefusedForTheMessage(ReceiveIntoSpool(spoolPath, u"Message not found: " + key,
                                                 [&](MessageSink& sink, bool& found) {
                                                     return m_client.retrieve(number, sink, found);
                                                 }),
                                m_connection.failure());
}

Outcome Pop3Store::mark(quint32 number)
{
    const Outcome result = m_client.remove(number);
    if (!result.ok())
        return result;
    // Recorded only after the server accepted DELE, so a refused deletion leaves the message
    // listable and fetchable.
    m_removed.insert(number);
    const QByteArray id = m_uniqueIds.value(number);
    if (!id.isEmpty())
        m_uncommitted.insert(id);
    return Outcome::success();
}

Outcome Pop3Store::remove(const QString& key)
{
    const quint32 number = messageNumber(key);
    if (number == 0 || m_removed.contains(number))
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    return RefusedForTheMessage(mark(number), m_connection.failure());
}

QList<QByteArray> Pop3Store::removalsWaiting() const
{
    QList<QByteArray> ids;
    for (const quint32 number : m_removed) {
        const QByteArray id = m_uniqueIds.value(number);
        // A shared id cannot say which of its messages was deleted, so it is left out.
        if (!id.isEmpty() && !m_sharedIds.contains(id))
            ids.append(id);
    }
    return ids;
}

QByteArray Pop3Store::lastingKey(const QString& key) const
{
    const QByteArray id = m_uniqueIds.value(messageNumber(key));
    return m_sharedIds.contains(id) ? QByteArray() : id;
}

Outcome Pop3Store::close()
{
    const Outcome result = m_client.quit();
    // With nothing marked, a failed QUIT loses no deletion and is not reported.
    if (m_removed.isEmpty())
        return Outcome::success();
    if (!result.ok()) {
        const qsizetype n = m_removed.size();
        // The text counts what may be lost: one marked message reads "the message", three read
        // "the 3 messages".
        return Outcome::failure(result.error,
                                u"The server may not have deleted the "_s +
                                    (n == 1 ? u"message"_s : QString::number(n) + u" messages"_s) +
                                    u" taken from it: " + result.description);
    }
    // Only a confirmed QUIT proves the deletions happened, so only then are their ids forgotten.
    for (const quint32 number : std::as_const(m_removed))
        m_uncommitted.remove(m_uniqueIds.value(number));
    return Outcome::success();
}
