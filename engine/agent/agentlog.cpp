#include "agentlog.h"

#include "agentsettings.h"
#include "clock.h"
#include "fileerrors.h"
#include "filenamebytes.h"
#include "messageboxes.h"
#include "pumpevents.h"
#include "temporarylogfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Writes one line to the open file; 0, or the errno of what failed.
int writeLine(int fd, const QString& line)
{
    const QByteArray bytes = (line + u"\r\n").toUtf8();
    int error = 0;
    // One write per line: a reader sees whole lines, or none.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += n;
    }
    return error;
}

// Closes the file that `error` (0 or an errno) was about; the error, or that
// of the close.
int closeAfter(int fd, int error)
{
    if (::close(fd) != 0 && error == 0)
        return errno;
    return error;
}

// Shows the file error box for `path`; false when there was an error.
bool reportFileError(int error, const QString& path)
{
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

// Appends one line; shows the file error box and returns false when the file
// cannot be opened, written or closed.
bool appendLine(const QString& path, const QString& line, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    return reportFileError(fd < 0 ? errno : closeAfter(fd, writeLine(fd, line)), path);
}

} // namespace

AgentLog::AgentLog(const AgentSettings& settings, const Clock& clock, QString& temporaryFileName)
    : m_settings(settings)
    , m_clock(clock)
    , m_temporaryFileName(temporaryFileName)
{}

QString AgentLog::datedLine(const QString& message) const
{
    return m_clock.now().toString(u"dd-MM-yyyy HH:mm:ss"_s) + u" \u00bb " + Escaped(message);
}

QString AgentLog::Escaped(const QString& message)
{
    const auto hex = [](quint8 byte) -> QString {
        return u"\\x"_s + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
    };
    QString line;
    line.reserve(message.size());
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char16_t c = message[i].unicode();
        if (const int byte = FileNameBytes::StoodInByte(message, i); byte >= 0) {
            // A byte of a file name that is not UTF-8: shown as that byte.
            line += hex(quint8(byte));
        } else if ((c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f) ||
                   (c == u'\\' && i + 1 < message.size() && message[i + 1] == u'x')) {
            for (const char byte : QString(message[i]).toUtf8())
                line += hex(quint8(byte));
        } else {
            line += message[i];
        }
    }
    return line;
}

void AgentLog::write(const QString& message) const
{
    PumpEvents();
    const QString line = message == Separator ? message : datedLine(message);
    if (m_heldLines) {
        m_heldLines->append(line);
        return;
    }
    writeToLogs(line);
}

void AgentLog::writeHeld(const QStringList& lines) const
{
    for (const QString& line : lines)
        writeToLogs(line);
}

void AgentLog::writeToLogs(const QString& line) const
{
    const bool separator = line == Separator;
    // The permanent log gets the line whatever became of the temporary one
    // (a full or missing temporary folder): it is the record that stays.
    if (!separator) {
        if (m_temporaryFileName.isEmpty())
            m_temporaryFileName = MakeTemporaryFileName();
        if (m_temporaryFileName.isEmpty())
            MessageBoxes::Show(u"Error Creating Temporary File!!!"_s,
                               MessageBoxes::Icon::Exclamation);
        else if (appendTemporaryLine(line))
            PumpEvents();
    }
    if (!m_settings.useLogFile)
        return;
    if (appendLine(m_settings.logFileName, line, 0600))
        PumpEvents();
}

void AgentLog::writeAgentStart() const
{
    write(Separator);
    write(Information + u"Starting Postwick Agent");
}

void AgentLog::writeAgentStop() const
{
    write(Information + u"Postwick Agent Stopped");
}

void AgentLog::box(const QString& text) const
{
    if (m_settings.showErrorBoxes)
        MessageBoxes::Show(FileNameBytes::Shown(text), MessageBoxes::Icon::Exclamation);
}

void AgentLog::reportError(const QString& text) const
{
    write(Error + text);
    box(text);
}

void AgentLog::reportOutcome(const Outcome& status) const
{
    const QString number = QString::number(status.number());
    write(Error + number + u' ' + status.description);
    box(u"Error :" + number + u'\n' + status.description);
}

bool AgentLog::appendTemporaryLine(const QString& line) const
{
    TemporaryLogFile::Opened log = TemporaryLogFile::OpenToAppend(m_temporaryFileName);
    if (log.refused) {
        // Another file has the name (a link, another user's file): it is
        // neither written nor read; the log goes on under a new name, which
        // GetTempLogFileName gives from now on.
        const QString taken = m_temporaryFileName;
        TemporaryLogFile::Remove(taken); // lets go of its lock
        m_temporaryFileName = MakeTemporaryFileName();
        if (m_temporaryFileName.isEmpty()) {
            MessageBoxes::Show(u"Error Creating Temporary File!!!"_s,
                               MessageBoxes::Icon::Exclamation);
            return false;
        }
        log = TemporaryLogFile::OpenToAppend(m_temporaryFileName);
        if (log.fd >= 0) {
            const QString moved = Error + u"Another File Took The Place Of The Temporary Log " +
                                  taken + u"; It Goes On Here";
            const int error = writeLine(log.fd, datedLine(moved));
            if (error != 0)
                return reportFileError(closeAfter(log.fd, error), m_temporaryFileName);
        }
    }
    if (log.fd < 0)
        return reportFileError(log.error != 0 ? log.error : EEXIST, m_temporaryFileName);

    const int error = writeLine(log.fd, line);
    struct stat written;
    if (error == 0 && ::fstat(log.fd, &written) == 0 && written.st_size > TemporaryLogLimit)
        boundTemporaryLog(log.fd, written.st_size);
    return reportFileError(closeAfter(log.fd, error), m_temporaryFileName);
}

void AgentLog::boundTemporaryLog(int fd, qint64 size) const
{
    const qint64 from = size - TemporaryLogLimit / 2;
    QByteArray kept(size - from, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, kept.data(), size_t(kept.size()), from);
    if (n <= 0)
        return;
    kept.truncate(n);
    // From the first whole line on.
    kept.remove(0, kept.indexOf('\n') + 1);
    kept.prepend(
        (datedLine(Information + u"Older Lines Of This Log Were Dropped To Keep It Small") +
         u"\r\n")
            .toUtf8());
    // Should that fail, the log stays as it is and the next line tries again.
    TemporaryLogFile::Replace(m_temporaryFileName, kept);
}

QString AgentLog::MakeTemporaryFileName()
{
    return TemporaryLogFile::Make();
}
