#include "inboundjournal.h"

#include "statestore.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMap>

#include <algorithm>
#include <unistd.h>

namespace {

const QByteArray Intents = QByteArrayLiteral("inbox-intents");
const QByteArray Written = QByteArrayLiteral("written-messages");

// An intent may name thousands of files: it is kept in as many values as
// it takes, each under the message's key and a 4-byte piece number.
constexpr qsizetype PieceBudget = StateStore::MaxValueSize - 1024;
constexpr qsizetype PieceNumberSize = 4;

QByteArray pieceKey(const QByteArray& key, quint32 piece)
{
    QByteArray number(PieceNumberSize, '\0');
    for (qsizetype i = PieceNumberSize - 1; i >= 0; --i, piece >>= 8)
        number[i] = char(piece & 0xff);
    return key + number;
}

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
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PlannedFile f;
        in >> f.target >> f.inode >> f.size >> f.modifiedNs;
        files.append(f);
    }
    return in.status() == QDataStream::Ok && in.atEnd();
}

} // namespace

InboundJournal::InboundJournal(StateStore* store)
    : m_store(store)
{}

Outcome InboundJournal::recordIntent(const QByteArray& key, const QList<PlannedFile>& files)
{
    if (!m_store)
        return Outcome::success();
    dropIntent(key);
    quint32 piece = 0;
    QList<PlannedFile> part;
    qsizetype size = 0;
    for (const PlannedFile& f : files) {
        const qsizetype cost = f.target.size() + 32;
        if (!part.isEmpty() && size + cost > PieceBudget) {
            m_store->put(Intents, pieceKey(key, piece++), encoded(part));
            part.clear();
            size = 0;
        }
        part.append(f);
        size += cost;
    }
    m_store->put(Intents, pieceKey(key, piece), encoded(part));
    return m_store->commit();
}

QList<QByteArray> InboundJournal::intentKeys(const QByteArray& key) const
{
    QList<QByteArray> keys;
    for (quint32 piece = 0; m_store && m_store->value(Intents, pieceKey(key, piece)); ++piece)
        keys.append(pieceKey(key, piece));
    return keys;
}

void InboundJournal::dropIntent(const QByteArray& key)
{
    for (const QByteArray& piece : intentKeys(key))
        m_store->remove(Intents, piece);
}

Outcome InboundJournal::recordWritten(const QByteArray& key)
{
    if (!m_store)
        return Outcome::success();
    dropIntent(key);
    m_store->put(Written, key, {});
    return m_store->commit();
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

QList<QByteArray> InboundJournal::settle(const QByteArray& prefix, const QSet<QByteArray>& listed)
{
    QList<QByteArray> takenBack;
    if (!m_store)
        return takenBack;
    QMap<QByteArray, QList<PlannedFile>> intents;
    QSet<QByteArray> unreadable;
    for (const QByteArray& piece : m_store->keys(Intents)) {
        if (!piece.startsWith(prefix) || piece.size() < PieceNumberSize)
            continue;
        const QByteArray key = piece.chopped(PieceNumberSize);
        if (!decode(*m_store->value(Intents, piece), intents[key]))
            unreadable.insert(key);
        m_store->remove(Intents, piece);
    }
    if (intents.isEmpty())
        return takenBack;
    for (auto it = intents.cbegin(); it != intents.cend(); ++it) {
        const QList<PlannedFile>& files = it.value();
        const bool all =
            !unreadable.contains(it.key()) && std::all_of(files.cbegin(), files.cend(), IsPlaced);
        if (all) {
            m_store->put(Written, it.key(), {});
            continue;
        }
        if (!listed.contains(it.key()))
            continue;
        for (const PlannedFile& f : files) {
            if (IsPlaced(f) && ::unlink(f.target.constData()) == 0)
                takenBack.append(f.target);
        }
    }
    // Gone for good before the intent is: a power cut must not bring them
    // back beside the message written anew.
    QSet<QString> folders;
    for (const QByteArray& target : std::as_const(takenBack))
        folders.insert(QFileInfo(QFile::decodeName(target)).path());
    for (const QString& folder : std::as_const(folders))
        SyncFolder(folder);
    m_store->commit();
    return takenBack;
}
