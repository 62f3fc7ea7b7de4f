#include "logfilereader.h"

#include "regularfile.h"

#include <QFile>

namespace {

// The first line end at or after `from`: its start and the index just past
// it; -1 when none has arrived. A CR at the very end of what was read may be
// the first half of CR LF, so the line counts as unfinished until the next
// byte shows.
struct LineEnd
{
    qsizetype at = -1;
    qsizetype next = -1;
};

LineEnd findLineEnd(const QByteArray& data, qsizetype from)
{
    for (qsizetype i = from; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\n')
            return {i, i + 1};
        if (c == '\r') {
            if (i + 1 == data.size())
                return {};
            return {i, data[i + 1] == '\n' ? i + 2 : i + 1};
        }
    }
    return {};
}

// The file's first line with its line end, as far as it has been written.
QByteArray firstLine(QFile& file)
{
    if (!file.seek(0))
        return {};
    const QByteArray head = file.read(1024);
    const LineEnd end = findLineEnd(head, 0);
    if (end.next < 0)
        return head.size() == 1024 ? head : QByteArray();
    return head.left(end.next);
}

} // namespace

void LogFileReader::setFileName(const QString& fileName)
{
    m_fileName = fileName;
    m_offset = 0;
    m_firstLine.clear();
}

LogFileReader::Result LogFileReader::read(QStringList& lines)
{
    lines.clear();
    // The permanent log may be a link the user made; never a pipe.
    QFile file;
    if (m_fileName.isEmpty() || !OpenRegularFile(file, m_fileName, true))
        return Result::Unreadable;
    const qint64 size = file.size();

    bool restarted = false;
    if (m_offset > 0) {
        bool same = size >= m_offset;
        if (same && !m_firstLine.isEmpty()) {
            if (!file.seek(0))
                return Result::Unreadable;
            same = file.read(m_firstLine.size()) == m_firstLine;
        }
        if (!same) {
            m_offset = 0;
            m_firstLine.clear();
            restarted = true;
        }
    }

    // Past the limit only the tail is read. The byte before the tail is read
    // too, so that a tail that begins right after a line end keeps its first
    // line, while one that begins inside a line drops that line's remains.
    qint64 start = m_offset;
    bool skipped = false;
    if (size - start > MaxReadBytes) {
        start = size - MaxReadBytes - 1;
        skipped = true;
    }
    if (!file.seek(start))
        return Result::Unreadable;
    const QByteArray data = file.read(size - start);
    if (data.size() < size - start)
        return Result::Unreadable;

    qsizetype pos = 0;
    if (skipped) {
        const LineEnd end = findLineEnd(data, 0);
        if (end.next < 0) {
            // One line longer than the limit, still unfinished: nothing to
            // show yet; the next read starts over from its end.
            m_offset = 0;
            return restarted ? Result::Restarted : Result::Appended;
        }
        pos = end.next;
    }
    for (;;) {
        const LineEnd end = findLineEnd(data, pos);
        if (end.next < 0)
            break;
        lines.append(QString::fromUtf8(data.constData() + pos, end.at - pos));
        pos = end.next;
    }
    m_offset = start + pos;
    if (m_firstLine.isEmpty() && m_offset > 0)
        m_firstLine = firstLine(file);
    return restarted || skipped ? Result::Restarted : Result::Appended;
}
