#include "messagedigest.h"

#include <QFile>

#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace {

// SHA-256 through OpenSSL, which uses the processor's SHA instructions:
// about four times the speed of Qt's BLAKE2b here, and the digest is taken of
// every message read.
class Sha256
{
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }
    void addData(const char* data, qsizetype size)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, size_t(size)) == 1;
    }
    // Empty when OpenSSL failed.
    QByteArray result()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int size = 0;
        if (!m_ok ||
            EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                               &size) != 1)
            return {};
        digest.resize(size);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_ok = false;
};

} // namespace

QByteArray MessageDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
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
        hash.addData(kept.constData(), out - kept.constData());
    }
    if (crHeld)
        hash.addData("\r", 1);
    return hash.result();
}
