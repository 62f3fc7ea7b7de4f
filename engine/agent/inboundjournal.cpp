/*
 * Keeps the journal in three tables of the state store: intents split into numbered pieces, empty
 * "written" markers, and digest records holding digest, folder and recording time. addIntent,
 * addWritten and forget only stage changes for commit(), while settle, otherInboxesRecorded and
 * settleFromOtherInbox commit when they change something. After a crash each intent is judged with
 * IsPlaced: all files placed counts as written, otherwise the placed files are unlinked if the
 * message is still listed. Digest records let a message read under another inbox's key be
 * recognised by digest and folder.
 */
#include "inboundjournal.h"

#include "statestore.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace {

const QByteArray Intents = QByteArrayLiteral("inbox-intents");
const QByteArray Written = QByteArrayLiteral("written-messages");
// Per message recorded: its digest and the folder its files go to.
const QByteArray Digests = QByteArrayLiteral("message-digests");

// An intent may name thousands of files: it is kept in as many values as
// it takes, each under the message's key and a 4-byte piece number.
constexpr qsizetype PieceBudget = StateStore::MaxValueSize - 1024;
constexpr qsizetype PieceNumberSize = 4;

// The piece number is appended big-endian in four bytes: piece 1 of "k" is "k" followed by 00 00
// 00 01. The fixed width lets settle strip it with chopped(4).
QByteArray pieceKey(const QByteArray& key, quint32 piece)
{
    QByteArray number(PieceNumberSize, '\0');
    for (qsizetype i = PieceNumberSize - 1; i >= 0; --i, piece >>= 8)
        number[i] = char(piece & 0xff);
    return key + number;
}

// A count, then target, inode, size and modification time per file, with the stream version pinned
// to Qt_6_0 so the layout does not follow the running Qt.
QByteArray encoded(const QList<PlannedFile>& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(files.size());
    for (const PlannedFile& f : files)
        out << f.target << f.inode << f.size << f.modifiedNs;
    return bytes;
}

// False for a value this version did not write.
bool decode(const QByteArray& bytes, QList<PlannedFile>& files)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    in >> count;
    // Reading stops at the first failed read, so a damaged count cannot run the loop on.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PlannedFile f;
        in >> f.target >> f.inode >> f.size >> f.modifiedNs;
        files.append(f);
    }
    // atEnd rejects trailing bytes, so a value holding more than its counted files does not
    // decode.
    return in.status() == QDataStream::Ok && in.atEnd();
}

// What a record's digest value holds.
struct DigestRecord
{
    QByteArray digest;
    QByteArray folder;
    qint64 recordedAtSecs = 0;
};

QByteArray digestValue(const DigestRecord& record)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << record.digest << record.folder << record.recordedAtSecs;
    return bytes;
}

// False for a value this version did not write.
bool readDigestValue(const QByteArray& value, DigestRecord& record)
{
    QDataStream in(value);
    in.setVersion(QDataStream::Qt_6_0);
    in >> record.digest >> record.folder >> record.recordedAtSecs;
    return in.status() == QDataStream::Ok && in.atEnd();
}

void syncFoldersOf(const QList<QByteArray>& files)
{
    // Each distinct folder is synced once, however many taken-back files it holds.
    QSet<QString> folders;
    for (const QByteArray& file : files)
        folders.insert(QFileInfo(QFile::decodeName(file)).path());
    for (const QString& folder : std::as_const(folders))
        SyncFolder(folder);
}

} // namespace

InboundJournal::InboundJournal(StateStore* store, qint64 nowSecs)
    : m_store(store)
    , m_nowSecs(nowSecs)
{}

void InboundJournal::addIntent(const QByteArray& key, const QList<PlannedFile>& files,
                               const QByteArray& digest, const QString& folder)
{
    if (!m_store)
        return;
    // Any earlier intent under the key goes first, so a shorter new one leaves no stale higher
    // pieces behind.
    dropIntent(key);
    // With no digest the digest record is removed, and another inbox cannot recognise this
    // message.
    if (digest.isEmpty())
        m_store->remove(Digests, key);
    else
        m_store->put(Digests, key, digestValue({digest, QFile::encodeName(folder), m_nowSecs}));
    quint32 piece = 0;
    QList<PlannedFile> part;
    qsizetype size = 0;
    for (const PlannedFile& f : files) {
        // Each file is counted at its name's length plus a fixed 32; a piece is closed when the
        // next file would pass PieceBudget, but a file always joins an empty piece even when it
        // alone exceeds the budget.
        const qsizetype cost = f.target.size() + 32;
        if (!part.isEmpty() && size + cost > PieceBudget) {
            m_store->put(Intents, pieceKey(key, piece++), encoded(part));
            part.clear();
            size = 0;
        }
        part.append(f);
        size += cost;
    }
    // The last piece is written even when empty, so an intent naming no file still has piece 0 for
    // settle to find.
    m_store->put(Intents, pieceKey(key, piece), encoded(part));
}

Outcome InboundJournal::commit()
{
    return m_store ? m_store->commit() : Outcome::success();
}

QList<QByteArray> InboundJournal::intentKeys(const QByteArray& key) const
{
    QList<QByteArray> keys;
    // Counts up from piece 0 and stops at the first number with no value.
    for (quint32 piece = 0; m_store && m_store->value(Intents, pieceKey(key, piece)); ++piece)
        keys.append(pieceKey(key, piece));
    return keys;
}

void InboundJournal::dropIntent(const QByteArray& key)
{
    for (const QByteArray& piece : intentKeys(key))
        m_store->remove(Intents, piece);
}

void InboundJournal::addWritten(const QByteArray& key)
{
    if (!m_store)
        return;
    dropIntent(key);
    // The intent is removed in the same pending commit, so the marker replaces it.
    m_store->put(Written, key, {});
}

bool InboundJournal::isWritten(const QByteArray& key) const
{
    return m_store && m_store->value(Written, key).has_value();
}

void InboundJournal::forget(const QByteArray& key)
{
    if (!m_store)
        return;
    dropIntent(key);
    m_store->remove(Written, key);
    m_store->remove(Digests, key);
}

QList<QByteArray> InboundJournal::writtenKeys() const
{
    return m_store ? m_store->keys(Written) : QList<QByteArray>();
}

bool InboundJournal::hasIntents(const QByteArray& prefix) const
{
    if (!m_store)
        return false;
    const QList<QByteArray> keys = m_store->keys(Intents);
    return std::any_of(keys.cbegin(), keys.cend(),
                       [&](const QByteArray& key) { return key.startsWith(prefix); });
}

bool InboundJournal::settleIntent(const QByteArray& key, const QList<PlannedFile>& files,
                                  bool readable, bool listed, QList<QByteArray>& takenBack)
{
    // The intent goes whatever the outcome; what remains is either a Written marker or no record
    // at all.
    dropIntent(key);
    // An intent that names no file proves nothing was placed.
    if (readable && !files.isEmpty() && std::all_of(files.cbegin(), files.cend(), IsPlaced)) {
        m_store->put(Written, key, {});
        return true;
    }
    // Without a full placing the digest record goes too, so no other inbox takes the message for
    // written.
    m_store->remove(Digests, key);
    if (!listed)
        return false;
    for (const PlannedFile& f : files) {
        // Only files IsPlaced reports are unlinked, and only those unlink actually removed are
        // returned.
        if (IsPlaced(f) && ::unlink(f.target.constData()) == 0)
            takenBack.append(f.target);
    }
    return false;
}

bool InboundJournal::readIntent(const QByteArray& key, QList<PlannedFile>& files) const
{
    bool readable = true;
    for (const QByteArray& piece : intentKeys(key)) {
        // A bad piece marks the whole intent unreadable, but the other pieces are still decoded,
        // so their placed files can still be taken back.
        if (!decode(*m_store->value(Intents, piece), files))
            readable = false;
    }
    return readable;
}

QList<QByteArray> InboundJournal::settle(const QByteArray& prefix, const QSet<QByteArray>& listed)
{
    QList<QByteArray> takenBack;
    if (!m_store)
        return takenBack;
    QSet<QByteArray> keys;
    for (const QByteArray& piece : m_store->keys(Intents)) {
        // Keys shorter than the piece number cannot be pieces; chopping the number gathers every
        // piece of a message under one key, once.
        if (piece.startsWith(prefix) && piece.size() >= PieceNumberSize)
            keys.insert(piece.chopped(PieceNumberSize));
    }
    // Nothing to settle: returns without syncing or committing.
    if (keys.isEmpty())
        return takenBack;
    for (const QByteArray& key : std::as_const(keys)) {
        QList<PlannedFile> files;
        const bool readable = readIntent(key, files);
        settleIntent(key, files, readable, listed.contains(key), takenBack);
    }
    // Gone for good before the intent is: a power cut must not bring them
    // back beside the message written anew.
    syncFoldersOf(takenBack);
    m_store->commit();
    return takenBack;
}

bool InboundJournal::otherInboxesRecorded(const QByteArray& prefix)
{
    if (!m_store)
        return false;
    bool recorded = false;
    bool dropped = false;
    // This inbox's own records are skipped. Every other record stays if readable and young enough:
    // at now 1,000,000 a record made at 300,000 is 700,000 s old, past 604,800, so it is
    // forgotten.
    for (const QByteArray& key : m_store->keys(Digests)) {
        if (key.startsWith(prefix))
            continue;
        DigestRecord record;
        // A clock stepped back makes a record look younger, never gone.
        if (readDigestValue(*m_store->value(Digests, key), record) &&
            m_nowSecs - record.recordedAtSecs <= OtherInboxRecordsKeptSecs) {
            recorded = true;
        } else {
            forget(key);
            dropped = true;
        }
    }
    if (dropped)
        m_store->commit();
    return recorded;
}

InboundJournal::FromOtherInbox InboundJournal::settleFromOtherInbox(const QByteArray& key,
                                                                    const QByteArray& prefix,
                                                                    const QByteArray& digest,
                                                                    const QString& folder,
                                                                    QList<QByteArray>& takenBack)
{
    if (!m_store || digest.isEmpty())
        return FromOtherInbox::NothingKnown;
    const QByteArray folderName = QFile::encodeName(folder);
    QByteArray other;
    // The first other-inbox record whose digest and folder both match is taken; the same digest
    // bound for another folder does not count.
    for (const QByteArray& candidate : m_store->keys(Digests)) {
        DigestRecord record;
        if (!candidate.startsWith(prefix) &&
            readDigestValue(*m_store->value(Digests, candidate), record) &&
            record.digest == digest && record.folder == folderName) {
            other = candidate;
            break;
        }
    }
    if (other.isEmpty())
        return FromOtherInbox::NothingKnown;
    // Already written by the other inbox: nothing to take back.
    bool written = isWritten(other);
    if (!written) {
        // The message is in the mailbox (it was just read): what the other
        // inbox placed of it goes, unless it placed it all.
        QList<PlannedFile> files;
        const bool readable = readIntent(other, files);
        written = settleIntent(other, files, readable, true, takenBack);
        syncFoldersOf(takenBack);
    }
    // The record passes to the key the message is read under now, in one
    // commit: it is deleted from here, and forgotten once it is.
    forget(other);
    // After a take-back nothing is recorded under `key`.
    if (written) {
        m_store->put(Written, key, {});
        m_store->put(Digests, key, digestValue({digest, QFile::encodeName(folder), m_nowSecs}));
    }
    m_store->commit();
    return written ? FromOtherInbox::Written : FromOtherInbox::TakenBack;
}
