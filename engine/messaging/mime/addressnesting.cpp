#include "addressnesting.h"

#include "fileerrors.h"

#include <QByteArray>

#include <cerrno>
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
// the message's own, the header of each body part (after a line that
// begins with "--", as a boundary does) and the header of a carried
// message (the block after a part header that says "message/"). Bodies
// and attachments are never touched. A field's colons are counted over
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
            if (m_field == Field::ContentType && m_value.size() < 8 && c != ' ' && c != '\t')
                m_value += char(c | 0x20);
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
        Address,
        ContentType
    };
    static constexpr qsizetype MaxNameSize = 128;

    void nameCharacter(char c)
    {
        if (c == ':') {
            m_inName = false;
            m_colons = 0;
            m_value.truncate(0);
            if (m_name.isEmpty())
                m_field = Field::Other;
            else if (m_name.compare("content-type", Qt::CaseInsensitive) == 0)
                m_field = Field::ContentType;
            else
                m_field = isAddressField(m_name) ? Field::Address : Field::Other;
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
        if (m_field == Field::ContentType && m_value.startsWith("message/"))
            m_carriesMessage = true;
        m_field = Field::Other;
        m_nameEnded = false;
    }

    void endLine()
    {
        if (m_inHeader && m_lineLength == 0) {
            // The end of a header block: the body that follows is a header
            // again only when the block announced a carried message.
            endField();
            m_inHeader = m_carriesMessage;
            m_carriesMessage = false;
        } else if (!m_inHeader && m_dashes == 2) {
            m_inHeader = true; // a part's header follows its boundary
        }
        m_lineLength = 0;
        m_dashes = 0;
        m_inName = false;
    }

    bool m_inHeader = true;
    bool m_carriesMessage = false;
    bool m_inName = false;
    bool m_nameEnded = false;
    Field m_field = Field::Other;
    QByteArray m_name;
    QByteArray m_value;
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
