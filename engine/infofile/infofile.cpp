#include "infofile.h"

#include "filenamebytes.h"
#include "windows1252.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InfoFile {
namespace {

// Closes the descriptor on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Whether bytes given block by block are valid UTF-8 throughout.
class Utf8Check
{
public:
    void add(QByteArrayView block)
    {
        if (!m_possible)
            return;
        QByteArray joined;
        if (!m_carry.isEmpty()) {
            joined = m_carry + block;
            block = joined;
        }
        const qsizetype valid = FileNameBytes::ValidUtf8Prefix(block);
        // A character cut by the block's end is whole with the next block;
        // anything longer than a character is invalid already.
        m_possible = block.size() - valid < 4;
        m_carry = block.sliced(valid).toByteArray();
    }
    // Whether the bytes so far may still be the start of valid UTF-8.
    bool possible() const { return m_possible; }
    // Whether they are valid UTF-8, once the last block has been added.
    bool valid() const { return m_possible && m_carry.isEmpty(); }

private:
    bool m_possible = true;
    QByteArray m_carry;
};

struct Line
{
    QByteArray bytes; // at most MaxLineBytes, without its line end
    bool cut = false; // the line had more
    bool utf8 = false;
};

// Line `lineNo` of the file, and whether the whole file is valid UTF-8.
// False when the file cannot be read or ends before that line.
bool readLine(const QString& fileName, int lineNo, Line& line)
{
    // The system would take the name only up to a NUL, opening another file.
    if (fileName.contains(QChar(u'\0')))
        return false;
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
    // refused below, and reads from a regular file never block anyway.
    const FileDescriptor fd(
        ::open(FileNameBytes::Encode(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    int current = 1;      // the line the next byte belongs to
    bool afterCr = false; // the last block ended with a CR: an LF next is its pair
    bool found = false;   // the line is whole (or cut): the rest is read for the check
    Utf8Check check;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            line.utf8 = check.valid();
            return found || current == lineNo; // the last line needs no line end
        }
        check.add({buffer, n});
        if (found) {
            if (!check.possible())
                return true;
            continue;
        }

        const char* p = buffer;
        const char* const end = buffer + n;
        if (afterCr && *p == '\n')
            ++p;
        afterCr = false;
        while (p < end && !found) {
            const char* const stop = std::find_if(p, end, isLineEnd);
            if (current == lineNo) {
                const qsizetype room = MaxLineBytes - line.bytes.size();
                line.bytes.append(p, std::min<qsizetype>(room, stop - p));
                // Nothing further on can change what the line holds.
                line.cut = stop - p > room;
                found = line.cut || stop != end;
                if (found)
                    break;
            }
            if (stop == end)
                break;
            ++current;
            p = stop + 1;
            if (*stop == '\r') {
                if (p == end)
                    afterCr = true;
                else if (*p == '\n')
                    ++p;
            }
        }
        if (found && !check.possible())
            return true;
    }
}

// ASCII letters in upper case, every other byte as it is: two texts match
// with A-Z compared case-blind exactly when their folded forms are equal.
QByteArray folded(QByteArrayView bytes)
{
    QByteArray out(bytes.data(), bytes.size());
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// `bytes` as text: UTF-8 when valid, else Windows-1252.
QString textOf(QByteArrayView bytes)
{
    return FileNameBytes::ValidUtf8Prefix(bytes) == bytes.size() ? QString::fromUtf8(bytes)
                                                                 : Windows1252::Decode(bytes);
}

// A separator as a file in that code page writes it; false when it cannot.
bool separatorIn(const QByteArray& separator, bool windows1252, QByteArray& bytes)
{
    const QString text = textOf(separator);
    if (windows1252)
        return Windows1252::Encode(text, bytes);
    bytes = text.toUtf8();
    return true;
}

} // namespace

Item ReadItem(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
              const QByteArray& Sep2)
{
    Item item;
    if (LineNo < 1)
        return item;
    Line line;
    if (!readLine(FileName, LineNo, line))
        return item;
    item.windows1252 = !line.utf8;
    QByteArray sep1, sep2;
    if (!separatorIn(Sep1, item.windows1252, sep1) || !separatorIn(Sep2, item.windows1252, sep2)) {
        item.cut = line.cut;
        return item;
    }

    // An empty line, a Sep1 that ends the line and an empty Sep2 all come
    // out as "" without a case of their own: the value between is empty or
    // Sep2 is not found.
    const QByteArray foldedLine = folded(line.bytes);
    const qsizetype at1 = foldedLine.indexOf(folded(sep1));
    if (at1 < 0) {
        item.cut = line.cut;
        return item;
    }
    const qsizetype start = at1 + sep1.size();
    const qsizetype at2 = foldedLine.indexOf(folded(sep2), start);
    if (at2 < 0) {
        item.cut = line.cut;
        return item;
    }
    item.bytes = line.bytes.mid(start, at2 - start);
    item.text = line.utf8 ? QString::fromUtf8(item.bytes) : Windows1252::Decode(item.bytes);
    return item;
}

QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2)
{
    return ReadItem(FileName, LineNo, Sep1, Sep2).text;
}

QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2, bool& cut)
{
    const Item item = ReadItem(FileName, LineNo, Sep1, Sep2);
    cut = item.cut;
    return item.text;
}

} // namespace InfoFile
