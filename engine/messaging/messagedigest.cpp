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
        if (crHeld) {
            if (*p != '\n')
                hash.addData(QByteArrayView("\r", 1));
            crHeld = false;
        }
        while (p < end) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr) {
                hash.addData(QByteArrayView(p, end - p));
                break;
            }
            hash.addData(QByteArrayView(p, cr - p));
            if (cr + 1 == end) {
                crHeld = true;
            } else if (cr[1] != '\n') {
                hash.addData(QByteArrayView(cr, 1));
            }
            p = cr + 1;
        }
    }
    if (crHeld)
        hash.addData(QByteArrayView("\r", 1));
    return hash.result();
}
