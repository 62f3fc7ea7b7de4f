#include "outboundpass.h"

#include "agentlog.h"
#include "attachmentfile.h"
#include "clock.h"
#include "filefunctions.h"
#include "filenamebytes.h"
#include "filetype.h"
#include "infofile.h"
#include "mailsession.h"
#include "passcontrol.h"
#include "privatefiles.h"
#include "pumpevents.h"
#include "repeatedfailures.h"
#include "statestore.h"
#include "windows1252.h"

#include <QRandomGenerator>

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
    if (::stat(FileNameBytes::Encode(path).constData(), &st) != 0)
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
    const int fd =
        ::open(FileNameBytes::Encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// The names the attachment item may stand for, the first to try first: its
// bytes as the information file holds them, then the same text in the other
// code page (a Latin-1 program may have named the file in UTF-8, a UTF-8 one
// in Latin-1). Without letters beyond ASCII there is one.
QStringList namesOf(const InfoFile::Item& item)
{
    QStringList names{FileNameBytes::Decode(item.bytes)};
    QByteArray other;
    if (item.windows1252)
        other = item.text.toUtf8();
    else if (!Windows1252::Encode(item.text, other))
        other = item.bytes;
    names.append(FileNameBytes::Decode(other));
    names.removeDuplicates();
    return names;
}

// The name the receiver sees: a file name that is not UTF-8 is most likely
// Latin-1.
QString shownName(const QString& fileName)
{
    const QByteArray bytes = FileNameBytes::Encode(fileName);
    return FileNameBytes::ValidUtf8Prefix(bytes) == bytes.size() ? fileName
                                                                 : Windows1252::Decode(bytes);
}

// The information files that were sent but could not be let go (deleted or
// renamed): path, and what the file was then.
const QByteArray SentSpace = "sent-files"_ba;
// The information files whose message the server keeps putting off.
const QByteArray DeferredSpace = "deferred-files"_ba;
// The information files whose message is on its way: what the file was and
// what its attachment was, each ended by a line break, and the left-hand
// side of the message's Message-ID. Durable
// before the message goes, so that the same message sent again (after a
// crash between the server's acceptance and the record that it was sent,
// or after a deferral) carries the same Message-ID, by which a receiver can
// tell it is the same.
const QByteArray SendingSpace = "sending-files"_ba;

// The Message-ID a "sending" record holds, if the record is of the files as
// they are now (`identities`: the information file's, and its attachment's
// after a line break); empty otherwise.
QByteArray messageIdLeftIn(const std::optional<QByteArray>& record, const QByteArray& identities)
{
    const QByteArray head = identities + '\n';
    return record && record->startsWith(head) ? record->mid(head.size()) : QByteArray();
}

const QString SetAsideText = u"File Set Aside After Repeated Deferrals, Tried Again Later: "_s;

// Tells the file at a path from a later file of the same name: a file
// written anew, even in place, has another time or size.
QByteArray identityOf(const QString& path)
{
    struct stat st;
    if (::stat(FileNameBytes::Encode(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) +
           ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
           QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

// Forgets the files of `folder` that are gone, or (sent ones) were written
// anew since.
void forgetGoneFiles(StateStore* store, RepeatedFailures& deferrals, const QString& folder)
{
    if (!store)
        return;
    const QByteArray prefix = FileNameBytes::Encode(folder + FileFunctions::PathSeparator);
    const auto inFolder = [&prefix](const QByteArray& key) {
        return key.startsWith(prefix) && key.indexOf('/', prefix.size()) < 0;
    };
    for (const QByteArray& key : store->keys(SentSpace)) {
        if (inFolder(key) && store->value(SentSpace, key) != identityOf(FileNameBytes::Decode(key)))
            store->remove(SentSpace, key);
    }
    for (const QByteArray& key : store->keys(SendingSpace)) {
        const QByteArray now = identityOf(FileNameBytes::Decode(key)) + '\n';
        if (inFolder(key) && !store->value(SendingSpace, key)->startsWith(now))
            store->remove(SendingSpace, key);
    }
    for (const QByteArray& key : deferrals.keys()) {
        if (inFolder(key) && !stateOf(FileNameBytes::Decode(key)).exists)
            deferrals.forget(key);
    }
}

} // namespace

OutboundPass::OutboundPass(PassControl& agent, MailSession& session, const AgentLog& log,
                           Clock& clock, const PrivateFiles& own)
    : m_agent(agent)
    , m_session(session)
    , m_log(log)
    , m_clock(clock)
    , m_own(own)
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
    const auto attachmentNamesOf = [&resolved](const InfoFile::Item& item) {
        QStringList names;
        if (!item.bytes.isEmpty()) {
            for (const QString& name : namesOf(item))
                names.append(resolved(name));
        }
        return names;
    };
    StateStore* const store = m_agent.stateStore();
    RepeatedFailures deferrals(store, DeferredSpace);
    forgetGoneFiles(store, deferrals, folder);
    // What the pass changed in the store is kept however the pass ends.
    const auto commit = [&] {
        const Outcome status = deferrals.commit();
        if (!status.ok())
            m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' +
                        status.description);
    };

    m_waitedThisPass = false;
    for (const QString& name : files) {
        const QString path = folder + FileFunctions::PathSeparator + name;
        // Taken away by another program since the folder was listed: it no
        // longer waits, and there is nothing to read, send or mark BAD.
        if (!stateOf(path).exists)
            continue;
        const QByteArray key = FileNameBytes::Encode(path);

        // A file that its writer has not finished, or holds locked, waits
        // for the next cycle: it must be neither sent half nor made BAD.
        const QStringList waiting = attachmentNamesOf(
            InfoFile::ReadItem(path, entry.FileLine, entry.FileSep1, entry.FileSep2));
        if (!fileReady(path) ||
            !std::all_of(waiting.cbegin(), waiting.cend(),
                         [this](const QString& name) { return fileReady(name); }))
            continue;

        m_agent.enterProfileLogSection();
        if (m_agent.stopPending()) {
            commit();
            m_agent.stopNow();
            return false;
        }

        // Sent in an earlier cycle, but it could not be let go: never sent
        // twice.
        if (store && store->value(SentSpace, key) == identityOf(path)) {
            m_log.write(AgentLog::Information + u"File Sent Already, Not Sent Again: " + path);
            if (dispose(entry, path))
                store->remove(SentSpace, key);
            continue;
        }
        if (deferrals.isSetAside(key, m_clock.now())) {
            m_log.write(AgentLog::Error + SetAsideText + path);
            continue;
        }
        m_log.write(AgentLog::Information + u"Processing File: " + path);

        const auto toBad = [&](const QString& text) {
            deferrals.forget(key);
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
        const InfoFile::Item fileItem =
            InfoFile::ReadItem(path, entry.FileLine, entry.FileSep1, entry.FileSep2);
        const QString& attachmentItem = fileItem.text;
        if (attachmentItem.isEmpty()) {
            toBad(u"Invalid Attachment Name In File: " + path);
            continue;
        }
        // A subject or text on a line longer than the reader keeps would go
        // out cut, or empty: the file is refused instead.
        bool subjectCut = false, textCut = false;
        const QString subject =
            entry.SubjectLine ? InfoFile::ReadField(path, entry.SubjectLine, entry.SubjectSep1,
                                                    entry.SubjectSep2, subjectCut)
                              : QString();
        const QString text = entry.MsgLine ? InfoFile::ReadField(path, entry.MsgLine, entry.MsgSep1,
                                                                 entry.MsgSep2, textCut)
                                           : QString();
        if (subjectCut || textCut) {
            toBad((subjectCut ? u"Subject Too Long In File: "_s
                              : u"Message Text Too Long In File: "_s) +
                  path);
            continue;
        }
        m_log.write(AgentLog::Information + u"Destination Address: " + address);
        m_log.write(AgentLog::Information + u"Attachment File: " + attachmentItem);

        // A file that could not be let go after sending would be sent again
        // at every cycle: it is not sent until it can be.
        if (!canDispose(entry, path)) {
            m_log.write(AgentLog::Error + u"File Not Sent, It Cannot Be Deleted Or Renamed: " +
                        path);
            continue;
        }
        const QByteArray identity = identityOf(path);
        // Opened here and sent from what was opened: the check of what it is
        // holds for what goes out.
        AttachmentFile attachment;
        const QStringList attachmentNames = attachmentNamesOf(fileItem);
        const AttachmentFile::Status opened = attachment.open(attachmentNames, m_own);
        if (opened == AttachmentFile::Status::Refused) {
            toBad(u"Attachment File Not Sent, "_s + attachment.refusal() + u": " +
                  attachment.path());
            continue;
        }
        if (opened == AttachmentFile::Status::NotFound) {
            // The name as it reads, and the other bytes it was looked for
            // under, if any: the name in the other code page.
            const QString asRead = resolved(attachmentItem);
            QString line = u"Attachment File Not Found: " + asRead;
            for (const QString& other : attachmentNames) {
                if (other != asRead)
                    line += u" (Nor As " + other + u')';
            }
            toBad(line);
            continue;
        }
        // The Message-ID it went with before, if it is the same file.
        QByteArray messageIdLeft;
        if (store) {
            // The attachment rewritten under the same information file is
            // another message.
            const QByteArray identities = identity + '\n' + identityOf(attachment.path());
            messageIdLeft = messageIdLeftIn(store->value(SendingSpace, key), identities);
            if (messageIdLeft.isEmpty()) {
                messageIdLeft =
                    "pw." + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + '.' +
                    QByteArray::number(QRandomGenerator::system()->generate64(), 36);
                store->put(SendingSpace, key, QByteArray(identities + '\n' + messageIdLeft));
                commit();
            }
        }
        if (!send(address, attachment, subject, text, messageIdLeft)) {
            if (m_sendDeferred) {
                // The file stays as it is. Put off too often in a row, it is
                // set aside and the files behind it go; else the next cycle
                // tries again, from this file on.
                if (m_messageDeferred && deferrals.recordFailure(key, m_clock.now())) {
                    m_log.write(AgentLog::Error + SetAsideText + path);
                    continue;
                }
                commit();
                return true;
            }
            deferrals.forget(key);
            if (store)
                store->remove(SendingSpace, key);
            const QString renamed = ChangeFileType(path, u"BAD"_s, m_log);
            m_log.write(AgentLog::Information + u"Changing File Name To: " + renamed);
            PumpEvents();
            continue;
        }
        deferrals.forget(key);

        // Only now that the server took the message is the file let go; it
        // is remembered as sent first, so that it is never sent again if it
        // cannot be.
        if (store) {
            store->put(SentSpace, key, identity);
            store->remove(SendingSpace, key);
            commit();
        }
        if (dispose(entry, path) && store)
            store->remove(SentSpace, key);
        if (entry.DeleteAttachment && !attachment.remove(m_own)) {
            const QString text = u"Cannot Delete The File: " + attachmentItem;
            m_log.write(AgentLog::Error + text);
            m_log.box(u"Error: " + text);
        }
    }
    commit();
    return true;
}

bool OutboundPass::canDispose(const ProfileRecord& entry, const QString& path)
{
    const bool deleting = entry.RenamedFileType.isEmpty();
    const QString failed =
        (deleting ? u"Cannot Delete The File: "_s : u"Cannot Rename The File: "_s) + path;
    const FileFunctions ff;
    const QByteArray folder = FileNameBytes::Encode(ff.FolderOf(path));
    struct stat folderState, fileState;
    bool ok = ::access(folder.constData(), W_OK | X_OK) == 0 &&
              ::stat(folder.constData(), &folderState) == 0 &&
              ::stat(FileNameBytes::Encode(path).constData(), &fileState) == 0;
    // In a folder with the sticky bit (as /tmp) only the owner of the file
    // or of the folder may take its name away.
    const uid_t me = ::geteuid();
    if (ok && (folderState.st_mode & S_ISVTX) && me != 0 && fileState.st_uid != me &&
        folderState.st_uid != me)
        ok = false;
    if (!ok)
        m_log.write(AgentLog::Error + failed);
    return ok;
}

bool OutboundPass::dispose(const ProfileRecord& entry, const QString& path)
{
    if (!entry.RenamedFileType.isEmpty())
        return !ChangeFileType(path, QString::fromUtf8(entry.RenamedFileType), m_log).isEmpty();
    if (::unlink(FileNameBytes::Encode(path).constData()) == 0)
        return true;
    const QString text = u"Cannot Delete The File: " + path;
    m_log.write(AgentLog::Error + text);
    m_log.box(u"Error: " + text);
    return false;
}

bool OutboundPass::send(const QString& address, const AttachmentFile& attachment,
                        const QString& subject, const QString& messageText,
                        const QByteArray& messageIdLeft)
{
    m_sendDeferred = false;
    m_messageDeferred = false;
    const QString text = messageText + u"\r ";
    const FileFunctions ff;
    auto message = m_session.Outbox().Add();

    const auto report = [&](const Outcome& status) {
        if (status.error == ErrorCode::NotFound) {
            // The file held open could not be read after all.
            m_log.reportError(u"Attachment File Not Found: " + attachment.path());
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
    message->MessageIdLeft = messageIdLeft;
    message->Attachments().Add(shownName(ff.FileNameOf(attachment.path())), attachment.source());
    Outcome status = message->Update();
    if (!status.ok())
        return report(status);
    status = message->Send();
    // A server's "not now" to this message, not to every message (a
    // greeting that refuses, a server away, a full temporary folder).
    m_messageDeferred = status.error == ErrorCode::Busy;
    if (!status.ok())
        return report(status);
    m_log.write(AgentLog::Information + u"Message Successfully Sent");
    return true;
}
