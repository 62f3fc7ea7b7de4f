#pragma once

#include <QByteArray>
#include <QString>

// Follows the engine's temporary log for pwctl. The engine appends whole
// lines, but it also makes the file anew under the same name: it drops the
// log's older half once the log grows large, and deletes it when its agent is
// unloaded. A follower that only kept an offset would then wait for ever past
// the end, or print lines again; this one remembers the last line it handed
// out and carries on after it wherever it now is (from the top when it is
// gone).
class LogFollower
{
public:
    explicit LogFollower(const QString& path)
        : m_path(path)
    {}

    // Carries on after what the file holds now: only later lines are new.
    void skipPresent();
    // The whole lines added since the last call (with their line ends); an
    // unfinished last line waits for its end.
    QByteArray newLines();

private:
    // What follows the last line handed out; false when the file cannot be
    // read.
    bool readUnread(QByteArray& bytes);

    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_lastLine; // the last line handed out, line end included
};
