#include "agentlog.h"

#include "agentsettings.h"
#include "clock.h"
#include "fileerrors.h"
#include "filenamebytes.h"
#include "messageboxes.h"
#include "pumpevents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Appends one line; shows the file error box and returns false when the file
// cannot be opened, written or closed.
bool appendLine(const QString& path, const QString& line, mode_t mode)
{
    const QByteArray bytes = (line + u"\r\n").toUtf8();
    int error = 0;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        error = errno;
    } else {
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

bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

AgentLog::AgentLog(const AgentSettings& settings, const Clock& clock, QString& temporaryFileName)
    : m_settings(settings)
    , m_clock(clock)
    , m_temporaryFileName(temporaryFileName)
{}

QString AgentLog::datedLine(const QString& message) const
{
    return m_clock.now().toString(u"dd-MM-yyyy HH:mm:ss"_s) + u" \u00bb " + message;
}

void AgentLog::write(const QString& text) const
{
    // A file name that is not UTF-8 is shown by its bytes.
    const QString message = FileNameBytes::Shown(text);
    PumpEvents();
    const bool separator = message == Separator;
    // The permanent log gets the line whatever became of the temporary one
    // (a full or missing temporary folder): it is the record that stays.
    if (!separator) {
        if (m_temporaryFileName.isEmpty())
            m_temporaryFileName = MakeTemporaryFileName();
        if (m_temporaryFileName.isEmpty())
            MessageBoxes::Show(u"Error Creating Temporary File!!!"_s,
                               MessageBoxes::Icon::Exclamation);
        else if (appendLine(m_temporaryFileName, datedLine(message), 0600)) {
            boundTemporaryLog();
            PumpEvents();
        }
    }
    if (!m_settings.useLogFile)
        return;
    if (appendLine(m_settings.logFileName, separator ? message : datedLine(message), 0600))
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

void AgentLog::boundTemporaryLog() const
{
    const QByteArray path = QFile::encodeName(m_temporaryFileName);
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || st.st_size <= TemporaryLogLimit)
        return;
    QFile log(m_temporaryFileName);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(st.st_size - TemporaryLogLimit / 2))
        return;
    QByteArray kept = log.readAll();
    log.close();
    // From the first whole line on.
    kept.remove(0, kept.indexOf('\n') + 1);
    kept.prepend(
        (datedLine(Information + u"Older Lines Of This Log Were Dropped To Keep It Small") +
         u"\r\n")
            .toUtf8());

    // Written beside it and renamed over it: a reader sees the old file or
    // the new one, whole. Should that fail, the log stays as it is and the
    // next line tries again.
    QByteArray temporary =
        QFile::encodeName(QFileInfo(m_temporaryFileName).absolutePath() + u"/.PWQXXXXXX.TMP");
    const int fd = ::mkstemps(temporary.data(), 4);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, kept);
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), path.constData()) != 0)
        ::unlink(temporary.constData());
}

QString AgentLog::MakeTemporaryFileName()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return {};
    QByteArray name = QFile::encodeName(folder + u"/PWQXXXXXX.TMP");
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return QFile::decodeName(name);
}
