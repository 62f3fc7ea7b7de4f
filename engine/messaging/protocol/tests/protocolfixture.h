#pragma once

#include "messagesink.h"

#include <QByteArray>
#include <QList>
#include <QTest>

// A sink that keeps what it was given, and each message's start.
class RecordingSink : public MessageSink
{
public:
    Outcome beginMessage(quint32 sequenceNumber, qint64 announcedSize) override
    {
        begun.append({sequenceNumber, announcedSize});
        return Outcome::success();
    }
    Outcome write(const char* data, qsizetype size) override
    {
        bytes.append(data, size);
        return Outcome::success();
    }

    QList<QPair<quint32, qint64>> begun;
    QByteArray bytes;
};

// Feeds `bytes` to a parser or reader in pieces of `pieceSize` bytes (all at
// once for 0), stopping at the first error, which it returns.
template <typename Parser>
Outcome FeedInPieces(Parser& parser, const QByteArray& bytes, qsizetype pieceSize)
{
    const qsizetype step = pieceSize > 0 ? pieceSize : qMax<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const Outcome fed = parser.feed(bytes.constData() + at, qMin(step, bytes.size() - at));
        if (!fed.ok())
            return fed;
    }
    return Outcome::success();
}

// The ways the same server bytes are cut into reads.
inline void AddPieceSizes()
{
    QTest::addColumn<qsizetype>("pieceSize");
    QTest::newRow("whole") << qsizetype(0);
    QTest::newRow("byte by byte") << qsizetype(1);
    QTest::newRow("pieces of 7 bytes") << qsizetype(7);
}
