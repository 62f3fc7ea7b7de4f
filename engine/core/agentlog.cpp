/*
 * Writes each log line by opening, appending to and closing the temporary log and, when UseLogFile
 * is set, the permanent one, with events pumped around the writes. The temporary file is made on
 * the first non-separator line with mkstemps, and its name is kept in TempLogFileName. Separator
 * lines skip the temporary log and go undated to the permanent one; other lines are dated from
 * AgentClock. Any open, write or close failure is turned into an Outcome and shown in a message
 * box.
 */
#include "agentlog.h"

#include "agentclock.h"
#include "fileerrors.h"
#include "mdlagent.h"
#include "messageboxes.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace AgentLog {
namespace {

// Appends one line; shows the file error box and returns false when the file
// cannot be opened, written or closed.
bool appendLine(const QString& path, const QString& line, mode_t mode)
{
    const QByteArray bytes = (line + u"\r\n").toUtf8();
    int error = 0;
    // O_APPEND puts every write at the current end of the file; O_NONBLOCK keeps the open from
    // blocking on a FIFO; the mode applies only when the file is created.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        error = errno;
    } else {
        // One write per line: a reader sees whole lines, or none.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            // A write interrupted by a signal is retried; a short write carries on from `done`.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            done += n;
        }
        // A close error is kept only when the writes succeeded, so the first error is the one
        // shown.
        if (::close(fd) != 0 && error == 0)
            error = errno;
    }
    if (error == 0)
        return true;

    const Outcome status = FileErrorOutcome(error);
    QString text = u"Error :"_s + QString::number(status.number()) + u'\n' + status.description;
    if (status.error == ErrorCode::PathNotFound) {
        // Name the file that failed, temporary or permanent: that is the
        // one the user has to look at.
        MessageBoxes::Show(text + u": " + path, MessageBoxes::Icon::Critical);
    } else {
        MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
    }
    return false;
}

} // namespace

QString DatedLine(const QString& message)
{
    const QDateTime now = AgentClock::Now();
    return now.toString(u"dd-MM-yyyy HH:mm:ss"_s) + u" \u00bb " + message;
}

void WriteLog(const QString& message)
{
    MdlAgent::Pump();
    // The separator bypasses the temporary log and is written to the permanent log as it is.
    const bool separator = message == Separator;
    if (!separator) {
        if (TempLogFileName.isEmpty())
            TempLogFileName = MakeTempLogFileName();
        if (TempLogFileName.isEmpty()) {
            MessageBoxes::Show(u"Error Creating Temporary File!!!"_s,
                               MessageBoxes::Icon::Exclamation);
            return;
        }
        if (!appendLine(TempLogFileName, DatedLine(message), 0600))
            return;
        MdlAgent::Pump();
    }
    if (!MdlAgent::UseLogFile)
        return;
    if (appendLine(MdlAgent::LogFileName, separator ? message : DatedLine(message), 0600))
        MdlAgent::Pump();
}

void LogAgentStart()
{
    WriteLog(Separator);
    WriteLog(Information + u"Starting Postwick Agent");
}

void LogAgentStop()
{
    WriteLog(Information + u"Postwick Agent Stopped");
}

QString MakeTempLogFileName()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return {};
    QByteArray name = QFile::encodeName(folder + u"/PWQXXXXXX.TMP");
    // mkstemps fills in the six X's, keeps the four-character ".TMP" suffix and creates the file
    // for the owner only; the descriptor is closed because every line reopens the file.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return QFile::decodeName(name);
}

} // namespace AgentLog
