#include "messagedigest.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>

QByteArray MessageDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    constexpr qsizetype ChunkSize = 256 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    // The bytes to hash are gathered first: hashed line by line, a message
    // costs a call per line, several times the hashing itself.
    QByteArray kept(ChunkSize + 1, Qt::Uninitialized);
    // A CR at the end of one read is known to end a line only by the next.
    bool crHeld = false;
    for (;;) {
        const qint64 got = file.read(chunk.data(), ChunkSize);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        const char* p = chunk.constData();
        const char* const end = p + got;
        char* out = kept.data();
        if (crHeld && *p != '\n')
            *out++ = '\r';
        crHeld = false;
        while (p < end) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
            const char* const upTo = cr ? cr : end;
            std::memcpy(out, p, size_t(upTo - p));
            out += upTo - p;
            if (!cr)
                break;
            if (cr + 1 == end)
                crHeld = true;
            else if (cr[1] != '\n')
                *out++ = '\r';
            p = cr + 1;
        }
        hash.addData(QByteArrayView(kept.constData(), out - kept.constData()));
    }
    if (crHeld)
        hash.addData(QByteArrayView("\r", 1));
    return hash.result();
}
