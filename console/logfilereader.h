#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Follows the engine's temporary log while the engine appends to it.
//
// The engine opens, appends one whole line and closes for every message, so
// the file only grows, except that it is deleted when the engine unloads its
// agent and made again, under the same name, by the next line. Reading it
// whole at every refresh would cost a second of work per second once the log
// is large; instead the reader remembers how far it has read and takes only
// what was added since. A line is handed out only once its line end has
// arrived: a line caught half written is read again, complete, next time.
//
// Memory and time stay bounded however large the log grows: when more than
// MaxReadBytes wait to be read (a long log met for the first time, or a
// flood of lines between two refreshes), only the last MaxReadBytes are
// read, from the first line that starts inside them.
class LogFileReader
{
public:
    static constexpr qint64 MaxReadBytes = 4 * 1024 * 1024;

    enum class Result
    {
        // Lines (maybe none) follow what was read before.
        Appended,
        // The file is not the one read before (it was made anew, or the
        // reader skipped ahead): the lines replace everything read before.
        Restarted,
        // The file cannot be opened or read (deleted between two agent runs):
        // nothing changes; the next read tries again.
        Unreadable
    };

    void setFileName(const QString& fileName);
    const QString& fileName() const { return m_fileName; }

    // The complete lines added since the last read, without their line ends.
    // A line ends at CR, CR LF or LF.
    Result read(QStringList& lines);

private:
    QString m_fileName;
    // Bytes of the file handed out as lines so far.
    qint64 m_offset = 0;
    // The file's first line, which tells whether the file is still the one
    // read before once the engine has made it anew and it grew past m_offset.
    QByteArray m_firstLine;
};
