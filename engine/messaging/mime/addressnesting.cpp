#include "addressnesting.h"

#include "fileerrors.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

#include <vector>

namespace {

// The field names the parser reads addresses from all end so; reading a
// few more than it does costs nothing.
bool isAddressField(QByteArray name)
{
    name = name.trimmed().toLower();
    for (const char* suffix : {"from", "to", "cc", "bcc", "sender"}) {
        if (name.endsWith(suffix))
            return true;
    }
    return false;
}

// Reads the file line by line in blocks; a field's colons are counted over
// its folded lines. Colons are counted wherever they stand (in quotes and
// comments too): a count that follows the address grammar could be led
// astray by quotes the parser reads otherwise, and blanks in a display name
// of a field that absurd hurt nobody.
class Scanner
{
public:
    // Processes one block, rewriting it in place; true when it changed.
    bool feed(char* data, qsizetype size)
    {
        bool changed = false;
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                m_atLineStart = true;
                m_inName = false;
                continue;
            }
            if (m_atLineStart) {
                m_atLineStart = false;
                if (c == ' ' || c == '\t')
                    continue; // a folded line: the same field goes on
                m_inAddressField = false;
                m_inName = true;
                m_name.clear();
            }
            if (m_inName) {
                if (c == ':') {
                    m_inName = false;
                    m_inAddressField = isAddressField(m_name);
                    m_colons = 0;
                } else if (m_name.size() < MaxNameSize) {
                    m_name += c;
                } else {
                    m_inName = false; // no field name is that long
                }
                continue;
            }
            if (m_inAddressField && c == ':' && ++m_colons > MaxAddressColons) {
                data[i] = ' ';
                changed = true;
            }
        }
        return changed;
    }

private:
    static constexpr qsizetype MaxNameSize = 128;

    bool m_atLineStart = true;
    bool m_inName = false;
    bool m_inAddressField = false;
    QByteArray m_name;
    int m_colons = 0;
};

} // namespace

bool BoundAddressNesting(int fd, QString& error)
{
    Scanner scanner;
    std::vector<char> block(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = SystemErrorText(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (scanner.feed(block.data(), n)) {
            for (ssize_t written = 0; written < n;) {
                const ssize_t w =
                    ::pwrite(fd, block.data() + written, size_t(n - written), offset + written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    error = SystemErrorText(w < 0 ? errno : EIO);
                    return false;
                }
                written += w;
            }
        }
        offset += n;
    }
}
