// The outbound pass: every waiting information file of the profile.

#include "agentlog.h"
#include "filefunctions.h"
#include "frmagent.h"
#include "mdlagent.h"
#include "infofile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using AgentLog::Error;
using AgentLog::Information;
using AgentLog::WriteLog;

namespace {

// Younger than this, a file may still be being written.
constexpr qint64 SettleMs = 1000;

struct FileState
{
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
};

FileState stateOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

qint64 ageMs(const FileState& state)
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (qint64(now.tv_sec) * 1000000000 + now.tv_nsec - state.mtimeNs) / 1000000;
}

// True when another process holds a lock on the file (flock or fcntl).
bool lockedByOthers(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // not readable: the reader will find out
    bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!locked) {
        ::flock(fd, LOCK_UN);
        struct flock query
        {
        };
        query.l_type = F_RDLCK;
        query.l_whence = SEEK_SET;
        locked = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    }
    ::close(fd);
    return locked;
}

QString itemOf(const QString& path, qint16 line, const QByteArray& sep1, const QByteArray& sep2)
{
    return InfoFile::ReadField(path, line, sep1, sep2);
}

} // namespace

bool FrmAgent::fileReady(const QString& path)
{
    const FileState before = stateOf(path);
    if (!before.exists)
        return true; // a missing file is the pass's own business
    if (ageMs(before) < SettleMs) {
        if (m_waitedThisPass)
            return false;
        m_waitedThisPass = true;
        const QDeadlineTimer settled(SettleMs - ageMs(before));
        while (!settled.hasExpired()) {
            MdlAgent::Pump();
            QThread::msleep(20);
        }
        const FileState after = stateOf(path);
        if (after.size != before.size || after.mtimeNs != before.mtimeNs)
            return false;
    }
    return !lockedByOthers(path);
}

bool FrmAgent::ProcessOutboundFiles(qint32 k)
{
    const ProfileRecord& entry = MdlAgent::ProfileTable[size_t(k - 1)];
    // A relative attachment name is taken from the outbound folder.
    const auto resolved = [this](const QString& item) -> QString {
        if (item.isEmpty() || item.startsWith(FileFunctions::PathSeparator))
            return item;
        return m_infFilesPath + FileFunctions::PathSeparator + item;
    };
    m_waitedThisPass = false;
    for (const QString& name : std::as_const(m_infFiles)) {
        const QString path = m_infFilesPath + FileFunctions::PathSeparator + name;
        // Taken away by another program since the folder was listed: it no
        // longer waits, and there is nothing to read, send or mark BAD.
        if (!stateOf(path).exists)
            continue;

        // A file that its writer has not finished, or holds locked, waits
        // for the next cycle: it must be neither sent half nor made BAD.
        const QString attachment =
            resolved(itemOf(path, entry.FileLine, entry.FileSep1, entry.FileSep2));
        if (!fileReady(path) || (!attachment.isEmpty() && !fileReady(attachment)))
            continue;

        switchProfileLogSection();
        if (stopPending()) {
            ProccessStopAgent();
            return false;
        }
        writelogInitProcessMsg(path);

        const auto toBad = [&](const QString& text) {
            WriteLog(Error + text);
            const QString renamed = ChangeFileType(path, u"BAD"_s);
            WriteLog(Information + u"Changing File Name To: " + renamed);
            MdlAgent::AgentBox(text);
        };
        const QString address =
            itemOf(path, entry.AddressLine, entry.AddressSep1, entry.AddressSep2);
        if (address.isEmpty()) {
            toBad(u"Invalid Destination Address In File: " + path);
            continue;
        }
        const QString attachmentItem = itemOf(path, entry.FileLine, entry.FileSep1, entry.FileSep2);
        if (attachmentItem.isEmpty()) {
            toBad(u"Invalid Attachment Name In File: " + path);
            continue;
        }
        const QString subject = entry.SubjectLine ? itemOf(path, entry.SubjectLine,
                                                           entry.SubjectSep1, entry.SubjectSep2)
                                                  : QString();
        const QString text =
            entry.MsgLine ? itemOf(path, entry.MsgLine, entry.MsgSep1, entry.MsgSep2) : QString();
        WriteLog(Information + u"Destination Address: " + address);
        WriteLog(Information + u"Attachment File: " + attachmentItem);

        const QString fileToSend = resolved(attachmentItem);
        if (!ExecSendMail(address, fileToSend, subject, text)) {
            if (m_sendDeferred)
                return true; // the file stays as it is; the next cycle tries again
            const QString renamed = ChangeFileType(path, u"BAD"_s);
            WriteLog(Information + u"Changing File Name To: " + renamed);
            MdlAgent::Pump();
            continue;
        }

        // Only now that the server took the message is the file let go.
        if (entry.RenamedFileType.isEmpty()) {
            if (!QFile::remove(path)) {
                const QString text = u"Cannot Delete The File: " + path;
                WriteLog(Error + text);
                MdlAgent::AgentBox(u"Error: " + text);
            }
        } else {
            ChangeFileType(path, QString::fromUtf8(entry.RenamedFileType));
        }
        if (entry.DeleteAttachment && !QFile::remove(fileToSend)) {
            const QString text = u"Cannot Delete The File: " + attachmentItem;
            WriteLog(Error + text);
            MdlAgent::AgentBox(u"Error: " + text);
        }
    }
    return true;
}

bool FrmAgent::ExecSendMail(const QString& DestAdreess, const QString& FileToSend,
                            const QString& MsgSubject, const QString& MsgText)
{
    m_sendDeferred = false;
    const QString text = MsgText + u"\r ";
    const FileFunctions ff;
    auto message = m_mapiSession.Outbox().Add();

    const auto report = [&](const Outcome& status) {
        if (status.error == ErrorCode::NotFound) {
            const QString line = u"Attachment File Not Found: " + FileToSend;
            MdlAgent::ReportError(line);
        } else if (status.error == ErrorCode::RecipientInvalid) {
            const QString line =
                u"Destination Address Not Found or Invalid: \"" + DestAdreess + u'"';
            MdlAgent::ReportError(line);
        } else {
            // Not the file's fault (the server is away or busy, or refused the
            // profile's credentials or sender): it stays for a later cycle,
            // logged but without a box each time.
            m_sendDeferred = status.isTransient() || status.error == ErrorCode::LogonFailed;
            if (m_sendDeferred)
                WriteLog(Error + QString::number(status.number()) + u' ' + status.description);
            else
                MdlAgent::ReportStatus(status);
        }
        return false;
    };

    if (!ff.FileExists(FileToSend))
        return report(Outcome::failure(ErrorCode::NotFound, FileToSend));
    const QString name = ff.FileNameOf(FileToSend);
    const QStringList parts = DestAdreess.split(u';');
    for (const QString& part : parts) {
        Recipient& recipient = message->Recipients().Add();
        recipient.Name = part;
        recipient.Type = Recipient::PrimaryRecipient;
        const Outcome resolved = recipient.Resolve();
        if (!resolved.ok())
            return report(resolved);
    }
    message->Subject = MsgSubject;
    message->Text = text;
    if (!FileToSend.isEmpty())
        message->Attachments().Add(name, FileToSend);
    Outcome status = message->Update();
    if (status.ok())
        status = message->Send();
    if (!status.ok())
        return report(status);
    WriteLog(Information + u"Message Successfully Sent");
    return true;
}
