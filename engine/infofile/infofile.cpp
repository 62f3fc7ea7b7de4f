#include "infofile.h"

#include <QFile>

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

// Line `lineNo` of the file, at most MaxLineBytes of it, without its line
// end; `cut` when there was more. False when the file cannot be read or ends
// before that line.
bool readLine(const QString& fileName, int lineNo, QByteArray& line, bool& cut)
{
    cut = false;
    // The system would take the name only up to a NUL, opening another file.
    if (fileName.contains(QChar(u'\0')))
        return false;
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
    // refused below, and reads from a regular file never block anyway.
    const FileDescriptor fd(
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    int current = 1;      // the line the next byte belongs to
    bool afterCr = false; // the last block ended with a CR: an LF next is its pair
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return current == lineNo; // the last line needs no line end

        const char* p = buffer;
        const char* const end = buffer + n;
        if (afterCr && *p == '\n')
            ++p;
        afterCr = false;
        while (p < end) {
            const char* const stop = std::find_if(p, end, isLineEnd);
            if (current == lineNo) {
                const qsizetype room = MaxLineBytes - line.size();
                line.append(p, std::min<qsizetype>(room, stop - p));
                // Nothing further on can change what the line holds.
                if (stop - p > room) {
                    cut = true;
                    return true;
                }
                if (stop != end)
                    return true;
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

} // namespace

QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2)
{
    bool cut = false;
    return ReadField(FileName, LineNo, Sep1, Sep2, cut);
}

QString ReadField(const QString& FileName, qint16 LineNo, const QByteArray& Sep1,
                  const QByteArray& Sep2, bool& cut)
{
    cut = false;
    if (LineNo < 1)
        return {};
    QByteArray line;
    bool lineCut = false;
    if (!readLine(FileName, LineNo, line, lineCut))
        return {};

    // An empty line, a Sep1 that ends the line and an empty Sep2 all come
    // out as "" without a case of their own: the value between is empty or
    // Sep2 is not found.
    const QByteArray foldedLine = folded(line);
    const qsizetype at1 = foldedLine.indexOf(folded(Sep1));
    if (at1 < 0) {
        cut = lineCut;
        return {};
    }
    const qsizetype start = at1 + Sep1.size();
    const qsizetype at2 = foldedLine.indexOf(folded(Sep2), start);
    if (at2 < 0) {
        cut = lineCut;
        return {};
    }
    return QString::fromUtf8(line.constData() + start, at2 - start);
}

} // namespace InfoFile
