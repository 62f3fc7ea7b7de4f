#include "outboundpass.h"

#include "agentlog.h"
#include "clock.h"
#include "filefunctions.h"
#include "filetype.h"
#include "infofile.h"
#include "mailsession.h"
#include "passcontrol.h"
#include "pumpevents.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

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

qint64 ageMs(const FileState& state, const Clock& clock)
{
    return (clock.fileTimeNowNs() - state.mtimeNs) / 1000000;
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

OutboundPass::OutboundPass(PassControl& agent, MailSession& session, const AgentLog& log,
                           Clock& clock)
    : m_agent(agent)
    , m_session(session)
    , m_log(log)
    , m_clock(clock)
{}

bool OutboundPass::fileReady(const QString& path)
{
    const FileState before = stateOf(path);
    if (!before.exists)
        return true; // a missing file is the pass's own business
    const qint64 age = ageMs(before, m_clock);
    if (age < 0) {
        // Dated ahead of the clock (a writer's clock, an NFS server, cp -p):
        // its time says nothing about when it last changed, and waiting for
        // it to age would last as long as the skew. It is judged by whether
        // it changes during one settling wait of its own.
        m_agent.enterProfileLogSection();
        m_log.write(AgentLog::Information + u"File Dated Ahead Of The Clock: " + path);
        if (!m_clock.wait(SettleMs, [this] { return m_agent.stopPending(); }))
            return false;
        const FileState after = stateOf(path);
        if (after.size != before.size || after.mtimeNs != before.mtimeNs)
            return false;
    } else if (age < SettleMs) {
        if (m_waitedThisPass)
            return false;
        m_waitedThisPass = true;
        if (!m_clock.wait(SettleMs - age, [this] { return m_agent.stopPending(); }))
            return false;
        const FileState after = stateOf(path);
        if (after.size != before.size || after.mtimeNs != before.mtimeNs)
            return false;
    }
    return !lockedByOthers(path);
}

bool OutboundPass::run(const ProfileRecord& entry, const QString& folder, const QStringList& files)
{
    // A relative attachment name is taken from the outbound folder.
    const auto resolved = [&folder](const QString& item) -> QString {
        if (item.isEmpty() || item.startsWith(FileFunctions::PathSeparator))
            return item;
        return folder + FileFunctions::PathSeparator + item;
    };
    m_waitedThisPass = false;
    for (const QString& name : files) {
        const QString path = folder + FileFunctions::PathSeparator + name;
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

        m_agent.enterProfileLogSection();
        if (m_agent.stopPending()) {
            m_agent.stopNow();
            return false;
        }
        m_log.write(AgentLog::Information + u"Processing File: " + path);

        const auto toBad = [&](const QString& text) {
            m_log.write(AgentLog::Error + text);
            const QString renamed = ChangeFileType(path, u"BAD"_s, m_log);
            m_log.write(AgentLog::Information + u"Changing File Name To: " + renamed);
            m_log.box(text);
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
        m_log.write(AgentLog::Information + u"Destination Address: " + address);
        m_log.write(AgentLog::Information + u"Attachment File: " + attachmentItem);

        const QString fileToSend = resolved(attachmentItem);
        if (!send(address, fileToSend, subject, text)) {
            if (m_sendDeferred)
                return true; // the file stays as it is; the next cycle tries again
            const QString renamed = ChangeFileType(path, u"BAD"_s, m_log);
            m_log.write(AgentLog::Information + u"Changing File Name To: " + renamed);
            PumpEvents();
            continue;
        }

        // Only now that the server took the message is the file let go.
        if (entry.RenamedFileType.isEmpty()) {
            if (!QFile::remove(path)) {
                const QString text = u"Cannot Delete The File: " + path;
                m_log.write(AgentLog::Error + text);
                m_log.box(u"Error: " + text);
            }
        } else {
            ChangeFileType(path, QString::fromUtf8(entry.RenamedFileType), m_log);
        }
        if (entry.DeleteAttachment && !QFile::remove(fileToSend)) {
            const QString text = u"Cannot Delete The File: " + attachmentItem;
            m_log.write(AgentLog::Error + text);
            m_log.box(u"Error: " + text);
        }
    }
    return true;
}

bool OutboundPass::send(const QString& address, const QString& fileToSend, const QString& subject,
                        const QString& messageText)
{
    m_sendDeferred = false;
    const QString text = messageText + u"\r ";
    const FileFunctions ff;
    auto message = m_session.Outbox().Add();

    const auto report = [&](const Outcome& status) {
        if (status.error == ErrorCode::NotFound) {
            const QString line = u"Attachment File Not Found: " + fileToSend;
            m_log.reportError(line);
        } else if (status.error == ErrorCode::RecipientInvalid) {
            const QString line = u"Destination Address Not Found or Invalid: \"" + address + u'"';
            m_log.reportError(line);
        } else {
            // Not the file's fault (the server is away or busy, or refused the
            // profile's credentials or sender): it stays for a later cycle,
            // logged but without a box each time.
            m_sendDeferred = status.isTransient() || status.error == ErrorCode::LogonFailed;
            if (m_sendDeferred)
                m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' +
                            status.description);
            else
                m_log.reportOutcome(status);
        }
        return false;
    };

    if (!ff.FileExists(fileToSend))
        return report(Outcome::failure(ErrorCode::NotFound, fileToSend));
    const QString name = ff.FileNameOf(fileToSend);
    const QStringList parts = address.split(u';');
    for (const QString& part : parts) {
        Recipient& recipient = message->Recipients().Add();
        recipient.Name = part;
        recipient.Type = Recipient::PrimaryRecipient;
        const Outcome resolved = recipient.Resolve();
        if (!resolved.ok())
            return report(resolved);
    }
    message->Subject = subject;
    message->Text = text;
    if (!fileToSend.isEmpty())
        message->Attachments().Add(name, fileToSend);
    Outcome status = message->Update();
    if (status.ok())
        status = message->Send();
    if (!status.ok())
        return report(status);
    m_log.write(AgentLog::Information + u"Message Successfully Sent");
    return true;
}
