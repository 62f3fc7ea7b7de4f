#include "logfollower.h"

#include "regularfile.h"

#include <QFile>

namespace {

// The last line of `lines`, which end with a line end.
QByteArray lastLineOf(const QByteArray& lines)
{
    return lines.mid(lines.lastIndexOf('\n', lines.size() - 2) + 1);
}

} // namespace

bool LogFollower::readUnread(QByteArray& bytes)
{
    // The temporary log's name is in a folder every user may write to.
    QFile file;
    if (!OpenRegularFile(file, m_path, false))
        return false;
    // Still the file read before: the last line handed out ends where we
    // stopped.
    const qint64 mark = m_offset - m_lastLine.size();
    if (m_offset <= file.size() && mark >= 0 && file.seek(mark) &&
        file.read(m_lastLine.size()) == m_lastLine) {
        bytes = file.readAll();
        return true;
    }
    // Made anew: after that line if it was kept, else from the top.
    if (!file.seek(0))
        return false;
    const QByteArray content = file.readAll();
    const qsizetype at = m_lastLine.isEmpty() ? -1 : content.lastIndexOf(m_lastLine);
    m_offset = at < 0 ? 0 : at + m_lastLine.size();
    bytes = content.mid(m_offset);
    return true;
}

QByteArray LogFollower::newLines()
{
    QByteArray bytes;
    if (!readUnread(bytes))
        return {};
    const qsizetype end = bytes.lastIndexOf('\n') + 1;
    if (end == 0)
        return {};
    bytes.truncate(end);
    m_lastLine = lastLineOf(bytes);
    m_offset += end;
    return bytes;
}

void LogFollower::skipPresent()
{
    newLines();
}
