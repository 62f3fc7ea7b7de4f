#include "addressnesting.h"

#include "fileerrors.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <vector>

namespace {

// The field names the parser reads addresses from all end so; reading a
// few more than it does costs nothing.
bool isAddressField(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    for (const char* suffix : {"from", "to", "cc", "bcc", "sender"}) {
        if (lower.endsWith(suffix))
            return true;
    }
    return false;
}

// A character of a header field's name: printable, no blank, no colon.
bool isNameCharacter(char c)
{
    return c > ' ' && c < 127 && c != ':';
}

// Reads the file line by line in blocks and looks only at header blocks:
// the message's own and the header of each body part (after a line that
// begins with "--", as a boundary does). Bodies and attachments are never
// touched, and neither is a carried message: the parser does not read it,
// and it is kept as it came. A field's colons are counted over
// its folded lines, wherever they stand (in quotes and comments too): a
// count that follows the address grammar could be led astray by quotes the
// parser reads otherwise, and blanks in a display name of a field that
// absurd hurt nobody.
class Scanner
{
public:
    // Processes one block, rewriting it in place; true when it changed.
    bool feed(char* data, qsizetype size)
    {
        bool changed = false;
        for (qsizetype i = 0; i < size; ++i) {
            if (!m_inHeader && m_lineLength >= 2) {
                // The rest of a body line tells nothing: on to its end.
                const void* end = std::memchr(data + i, '\n', size_t(size - i));
                if (!end)
                    break;
                i = static_cast<const char*>(end) - data;
            }
            const char c = data[i];
            if (c == '\n') {
                endLine();
                continue;
            }
            if (c == '\r')
                continue;
            const bool lineStart = m_lineLength++ == 0;
            if (!m_inHeader) {
                // A boundary line begins with two dashes.
                if (m_lineLength <= 2)
                    m_dashes += c == '-' ? 1 : 0;
                continue;
            }
            if (lineStart) {
                if (c == ' ' || c == '\t')
                    continue; // a folded line: the same field goes on
                endField();
                m_inName = true;
                m_name.truncate(0);
            }
            if (m_inName) {
                nameCharacter(c);
                continue;
            }
            if (m_field == Field::Address && c == ':' && ++m_colons > MaxAddressColons) {
                data[i] = ' ';
                changed = true;
            }
        }
        return changed;
    }

private:
    enum class Field
    {
        Other,
        Address
    };
    static constexpr qsizetype MaxNameSize = 128;

    void nameCharacter(char c)
    {
        if (c == ':') {
            m_inName = false;
            m_colons = 0;
            m_field = !m_name.isEmpty() && isAddressField(m_name) ? Field::Address : Field::Other;
        } else if ((c == ' ' || c == '\t') && !m_name.isEmpty()) {
            m_nameEnded = true; // blanks may stand before the colon
        } else if (isNameCharacter(c) && !m_nameEnded && m_name.size() < MaxNameSize) {
            m_name += c;
        } else {
            m_inName = false; // not a header field
            m_field = Field::Other;
        }
    }

    void endField()
    {
        m_field = Field::Other;
        m_nameEnded = false;
    }

    void endLine()
    {
        if (m_inHeader && m_lineLength == 0) {
            // The end of a header block: a body follows.
            endField();
            m_inHeader = false;
        } else if (!m_inHeader && m_dashes == 2) {
            m_inHeader = true; // a part's header follows its boundary
        }
        m_lineLength = 0;
        m_dashes = 0;
        m_inName = false;
    }

    bool m_inHeader = true;
    bool m_inName = false;
    bool m_nameEnded = false;
    Field m_field = Field::Other;
    QByteArray m_name;
    qsizetype m_lineLength = 0;
    int m_dashes = 0;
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
