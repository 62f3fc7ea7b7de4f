// The inbox pass: every message of the profile's inbox to files.
//
// Nothing received may be lost, not even to a crash or a power cut: every
// file is complete and on disk (file and folder flushed) before the message
// leaves the inbox, and no file already in the inbound folder is ever
// replaced. At worst a crash makes the next cycle write a message again.

#include "inboxpass.h"

#include "agentlog.h"
#include "clock.h"
#include "fileerrors.h"
#include "filefunctions.h"
#include "filetype.h"
#include "inboundmessage.h"
#include "mailsession.h"
#include "newfile.h"
#include "passcontrol.h"
#include "pumpevents.h"
#include "repeatedfailures.h"
#include "statestore.h"
#include "uniquename.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A sender or subject is one line of the log and of the result file: a line
// break in it (an encoded one can arrive in any header) would forge log lines
// and shift every later line of the result file.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
            c == QChar(0x2028) || c == QChar(0x2029))
            c = u' ';
    }
    return text;
}

bool isDirectory(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The result file's name for an attachment file.
QString resultNameOf(const QString& attachmentFile, const QString& resultFileType)
{
    return WithFileType(attachmentFile, resultFileType);
}

// The result file's contents: UTF-8, every line ended by CR LF.
QByteArray resultFileBytes(const InboundMessage& message)
{
    const QString hashes(75, u'#');
    QStringList lines{u"From: "_s, message.SenderText, hashes, u"Subject: "_s, message.SubjectText,
                      hashes,      u"Message: "_s};
    QString body = message.BodyText;
    body.replace(u"\r\n"_s, u"\n"_s);
    body.replace(u'\r', u'\n');
    QStringList bodyLines = body.split(u'\n');
    // A text that ends with its last line's break has no empty line after it.
    if (bodyLines.size() > 1 && bodyLines.constLast().isEmpty())
        bodyLines.removeLast();
    lines += bodyLines;
    lines << hashes << u"Attachment(s) File(s): "_s;
    lines += message.AttachmentFiles;

    QByteArray bytes;
    for (const QString& line : std::as_const(lines))
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

// Why a result file could not be written at `name`: the folder is missing
// (76) or may not be written (70), else what the writer said. The writer
// reports every failure alike, so the folder itself is asked.
Outcome resultFileFailure(const QString& name, const Outcome& written)
{
    const FileFunctions ff;
    const QString folder = ff.FolderOf(name);
    const QByteArray encoded = QFile::encodeName(folder.isEmpty() ? u"."_s : folder);
    struct stat st;
    if (::stat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Outcome status = FileErrorOutcome(ENOENT);
        status.description += u": " + name;
        return status;
    }
    // With the effective rights, as the write itself had them.
    if (::faccessat(AT_FDCWD, encoded.constData(), W_OK | X_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return FileErrorOutcome(EACCES);
    return written;
}

// The name of an attachment's file in the inbound folder: inboundFolder + "/" +
// name made unique. With result files on, the result file's name that goes
// with it must be free as well, so that writing it never takes the place of
// another message's result file (MSG.RES of a message without attachments,
// say, for an attachment named MSG.pdf).
QString inboundFileName(const QString& inboundFolder, const QString& name, bool withResultFile,
                        const QString& resultFileType)
{
    const QString first = inboundFolder + FileFunctions::PathSeparator + name;
    if (!withResultFile)
        return UniqueFileName(first);
    const auto free = [&](const QString& path) {
        return !NameTaken(path) && !NameTaken(resultNameOf(path, resultFileType));
    };
    if (free(first))
        return first;
    const qint64 n = FirstFreeNumber([&](qint64 k) {
        return free(inboundFolder + FileFunctions::PathSeparator + QString::number(k) + u'-' +
                    name);
    });
    // None free: the first name, whose write then fails and says so.
    return n < 0 ? first
                 : inboundFolder + FileFunctions::PathSeparator + QString::number(n) + u'-' + name;
}

// Up to this many attachments, each gets a result file of its own.
constexpr qsizetype SeparateResultFiles = 16;

// The agent's memory of the inboxes (keyed by the messages' lasting keys):
// the messages that keep failing. (What is written and not yet deleted is
// the InboundJournal's.) And in a note per inbox, the message being
// processed, so that one that takes the engine down counts as failing: a
// note outlives the process unflushed, where a commit would cost a flush of
// the disk's cache for every message read.
const QByteArray FailedMessages = "failed-messages"_ba;

// Whether the folder itself can take new files: when it cannot (gone, not
// writable, or its disk full), no message can be written, and none of them
// is to blame.
bool folderUsable(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct statvfs disk;
    constexpr quint64 SomeRoom = 64 * 1024;
    return isDirectory(folder) &&
           ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0 &&
           ::statvfs(path.constData(), &disk) == 0 &&
           quint64(disk.f_bavail) * disk.f_frsize >= SomeRoom;
}

} // namespace

InboxPass::InboxPass(PassControl& agent, MailSession& session, const AgentLog& log, Clock& clock)
    : m_agent(agent)
    , m_session(session)
    , m_log(log)
    , m_clock(clock)
    , m_journal(agent.stateStore(), clock.now().toSecsSinceEpoch())
{}

bool InboxPass::run(const QString& inboundFolder, const QString& fileType, bool withResultFiles,
                    const QString& resultFileType)
{
    SessionInbox& inbox = m_session.Inbox();
    Outcome status = m_session.DeliverNow();
    if (status.ok())
        status = inbox.LoadMessages();
    if (!status.ok()) {
        m_log.reportOutcome(status);
        return false;
    }
    StateStore* store = m_agent.stateStore();
    RepeatedFailures failures(store, FailedMessages);
    m_storeKey = inbox.LastingKeyPrefix();
    settleInterruptedMessages();
    forgetMessagesGone(failures);
    m_otherInboxesRecorded = m_journal.otherInboxesRecorded(m_storeKey);
    const qint32 n = inbox.Count();
    if (n <= 0) {
        // What it was busy with when the engine ended has left the inbox.
        if (currentMessageNoted())
            noteCurrentMessage({});
        failures.commit();
        return true;
    }
    // What an earlier engine was writing when it was killed is of no use:
    // its message is still in the inbox and comes again now.
    RemoveAbandonedNewFiles(inboundFolder);
    m_agent.enterProfileLogSection();
    countEngineEnd(failures);

    // The pass's lines are held while messages wait in a batch, so that each
    // message's closing line follows its own lines, as if each had gone
    // alone.
    m_log.holdLines(&m_heldLines);
    const auto finish = [&](bool result) {
        if (!placeBatch(inboundFolder, failures))
            result = false;
        m_log.holdLines(nullptr);
        failures.commit();
        return result;
    };
    for (qint32 i = 0; i < n && inbox.Count() > 0; ++i) {
        if (m_agent.stopPending()) {
            // Stopping closes the state store.
            finish(true);
            m_agent.stopNow();
            return true;
        }
        PumpEvents();

        const QByteArray key = inbox.FirstLastingKey();
        if (!key.isEmpty() && failures.isSetAside(key, m_clock.now())) {
            m_log.write(AgentLog::Error + u"Message Set Aside After Repeated Failures: " +
                        QString::fromUtf8(key));
            inbox.PassOver();
            continue;
        }
        Step step = Step::Processed;
        if (!key.isEmpty() && m_journal.isWritten(key)) {
            step = removeWrittenFirst(key);
        } else {
            // Known before the message is read, so that one that takes the
            // engine down counts as failing when the next engine starts.
            if (!key.isEmpty())
                noteCurrentMessage(key);
            // A message without a lasting key has no record to keep it from
            // being written twice: it goes alone, deleted right after its
            // files are placed.
            if (key.isEmpty() && !placeBatch(inboundFolder, failures))
                return finish(false);
            if (!m_batchFiles)
                m_batchFiles = std::make_unique<NewFileGroup>();
            step = processFirst(inboundFolder, fileType, withResultFiles, resultFileType);
            if (!key.isEmpty())
                noteCurrentMessage({});
        }
        switch (step) {
        case Step::Waiting:
            break;
        case Step::Processed:
        case Step::Gone:
            if (!key.isEmpty())
                failures.forget(key);
            break;
        case Step::MessageFailed:
            countFailure(failures, key);
            inbox.PassOver();
            break;
        case Step::PassFailed:
            return finish(false);
        }
        if (batchFull() && !placeBatch(inboundFolder, failures))
            return finish(false);
        writeHeldLines();
    }
    return finish(true);
}

void InboxPass::forgetMessagesGone(RepeatedFailures& failures)
{
    // A message that failed, or was written but not deleted, and was then
    // taken out of the inbox by someone else would otherwise stay in the
    // agent's memory for good.
    const QList<QByteArray> failed = failures.keys();
    const QList<QByteArray> written = m_journal.writtenKeys();
    if (failed.isEmpty() && written.isEmpty())
        return;
    const QSet<QByteArray> listed = m_session.Inbox().LastingKeys();
    const auto gone = [&](const QByteArray& key) {
        return key.startsWith(m_storeKey) && !listed.contains(key);
    };
    for (const QByteArray& key : failed) {
        if (gone(key))
            failures.forget(key);
    }
    for (const QByteArray& key : written) {
        if (gone(key))
            m_journal.forget(key);
    }
}

void InboxPass::settleInterruptedMessages()
{
    if (!m_journal.hasIntents(m_storeKey))
        return;
    logTakenBack(m_journal.settle(m_storeKey, m_session.Inbox().LastingKeys()));
}

void InboxPass::logTakenBack(const QList<QByteArray>& files)
{
    for (const QByteArray& file : files)
        m_log.write(AgentLog::Information + u"Removing File Of A Message Written Again: " +
                    QFile::decodeName(file));
}

void InboxPass::countEngineEnd(RepeatedFailures& failures)
{
    const std::optional<QByteArray> key = currentMessageNoted();
    if (!key)
        return;
    m_log.write(AgentLog::Error + u"The Engine Ended While Processing The Message: " +
                QString::fromUtf8(*key));
    noteCurrentMessage({});
    countFailure(failures, *key);
}

QByteArray InboxPass::CurrentMessageNote(const QByteArray& inbox)
{
    return "inbox-current-" +
           QCryptographicHash::hash(inbox, QCryptographicHash::Sha256).toHex().left(32);
}

void InboxPass::noteCurrentMessage(const QByteArray& key)
{
    if (StateStore* store = m_agent.stateStore())
        store->putNote(CurrentMessageNote(m_storeKey), key);
}

std::optional<QByteArray> InboxPass::currentMessageNoted() const
{
    const StateStore* store = m_agent.stateStore();
    return store ? store->note(CurrentMessageNote(m_storeKey)) : std::nullopt;
}

void InboxPass::countFailure(RepeatedFailures& failures, const QByteArray& key)
{
    // Without a lasting name it cannot be set aside; it no longer holds up
    // the messages behind it all the same.
    if (key.isEmpty())
        return;
    if (failures.recordFailure(key, m_clock.now()))
        m_log.write(
            AgentLog::Error +
            u"Message Set Aside After %1 Failures In A Row: "_s.arg(failures.failures(key)) +
            QString::fromUtf8(key));
    failures.commit();
}

InboxPass::Step InboxPass::removeWrittenFirst(const QByteArray& key)
{
    // Its files were placed in an earlier cycle, whose deletion failed:
    // written again, they would stand twice in the inbound folder.
    m_log.write(AgentLog::Information + u"Removing Message Already Written: " +
                QString::fromUtf8(key));
    const Outcome status = m_session.Inbox().RemoveFirst();
    if (!status.ok() && status.error != ErrorCode::NotFound) {
        m_log.reportOutcome(status);
        return status.isTransient() ? Step::PassFailed : Step::MessageFailed;
    }
    forgetDeleted(key);
    m_log.write(AgentLog::Information + u"Message Successfully Processed");
    return Step::Processed;
}

void InboxPass::reportStoreFailure(const Outcome& status)
{
    // The message goes on all the same; without the record a crash may have
    // it written twice, never lost.
    if (!status.ok())
        m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' + status.description);
}

void InboxPass::forgetDeleted(const QByteArray& key)
{
    // A POP3 deletion takes effect only at the session's orderly end: until
    // then a crash leaves the message in the inbox, and it must not be
    // written again (the agent forgets it after the logoff).
    if (!key.isEmpty() && !m_session.Inbox().RemovalsWaitForLogoff())
        m_journal.forget(key);
}

InboxPass::Step InboxPass::processFirst(const QString& inboundFolder, const QString& fileType,
                                        bool withResultFiles, const QString& resultFileType)
{
    const FileFunctions ff;
    InboundMessage message;
    std::unique_ptr<ReceivedMessage> current;
    Outcome status = m_session.Inbox().GetListedFirst(current);
    if (status.error == ErrorCode::NotFound)
        return Step::Gone; // taken meanwhile by another reader
    if (!status.ok()) {
        m_log.reportOutcome(status); // the message stays for a later cycle
        // One the store holds but cannot hand over, the others behind it go
        // on; a server or folder out of reach ends the pass.
        return status.error == ErrorCode::MessageRefused ? Step::MessageFailed : Step::PassFailed;
    }

    // A copy: the message goes before the key is done with.
    const QByteArray key = current->LastingKey();
    const QByteArray digest = key.isEmpty() ? QByteArray() : current->ContentDigest();
    if (m_otherInboxesRecorded) {
        // The same mailbox read another way before (POP3, then IMAP) names
        // its messages anew: what was written then is not written twice.
        QList<QByteArray> takenBack;
        const auto known =
            m_journal.settleFromOtherInbox(key, m_storeKey, digest, inboundFolder, takenBack);
        logTakenBack(takenBack);
        if (known == InboundJournal::FromOtherInbox::Written) {
            current.reset();
            return removeWrittenFirst(key);
        }
    }

    if (const auto& sender = current->Sender())
        message.SenderText = oneLine(sender->Name + u" - " + sender->Address);
    else
        message.SenderText = u"???"_s;
    message.SubjectText = oneLine(current->Subject());
    message.BodyText = current->Text();
    m_log.write(AgentLog::Information + u"Processing New Message From: " + message.SenderText);
    // The message's files go to disk together, before it leaves the inbox,
    // and none of them when it cannot be processed whole: written again by
    // the next try, they would stand twice in the inbound folder.
    NewFileGroup files;
    const auto failed = [&] {
        files.discard();
        return folderUsable(inboundFolder) ? Step::MessageFailed : Step::PassFailed;
    };

    // Writes one attachment at `path`, saying so first; false, with the
    // failure reported, when it cannot.
    const auto writeFile = [&](const ReceivedAttachment& attachment, const QString& path) {
        m_log.write(AgentLog::Information + u"Creating File: " + path);
        status = attachment.WriteToFile(path);
        if (status.ok())
            return true;
        if (status.error != ErrorCode::CallFailed)
            m_log.reportOutcome(status);
        else if (!isDirectory(inboundFolder))
            m_log.reportError(u"Inbound Directory Not Found: " + inboundFolder);
        else
            m_log.reportError(u"Cannot Create The File: " + path);
        return false;
    };
    const ReceivedAttachmentList& attachments = current->Attachments();
    const qsizetype count = attachments.Count();
    message.AttachmentCount = qint16(std::min<qsizetype>(count, 32767));
    for (qsizetype k = 1; k <= count; ++k) {
        const ReceivedAttachment& attachment = attachments.Item(k);
        QString name = attachment.LongFileName();
        if (name.isEmpty())
            name = u"NO_NAME"_s;
        if (attachment.Type() != ReceivedAttachment::FileContents) {
            m_log.reportError(u"The Message Contains an Attachment Type Not Supported"_s);
            message.AttachmentFiles.append(UnsupportedAttachment);
            // Reported as the kind no program here reads, and kept all the
            // same: deleting the message would lose it, and the files it
            // carries, for good. It gets no result file of its own.
            QString type = u"*.eml"_s;
            const QString path =
                inboundFileName(inboundFolder, ff.WithExtension(name, type), false, {});
            if (!writeFile(attachment, path))
                return failed();
            continue;
        }
        QString type = fileType;
        name = ff.WithExtension(name, type);
        const QString path = inboundFileName(inboundFolder, name, withResultFiles, resultFileType);
        if (!writeFile(attachment, path))
            return failed();
        message.AttachmentFiles.append(path);
    }

    if (withResultFiles) {
        PumpEvents();
        if (!writeResultFiles(inboundFolder, message, resultFileType))
            return failed();
        PumpEvents();
    }

    // Its files wait, hidden, for the others of its batch: they are placed
    // and flushed together, then the messages leave the inbox.
    WaitingMessage waiting;
    waiting.key = key;
    waiting.digest = digest;
    const bool plannedKnown = files.planned(waiting.planned);
    waiting.journaled = !key.isEmpty() && plannedKnown && !waiting.planned.isEmpty();
    if (m_batch.empty())
        m_batchStartMs = m_clock.elapsedMs();
    m_batchBytes += current->Size();
    files.handToOuter();
    m_session.Inbox().PassOver();
    waiting.message = std::move(current);
    waiting.linesEnd = m_heldLines.size();
    m_batch.push_back(std::move(waiting));
    return Step::Waiting;
}

bool InboxPass::batchFull() const
{
    return qsizetype(m_batch.size()) >= MaxBatchMessages || m_batchBytes >= MaxBatchBytes ||
           (!m_batch.empty() &&
            (m_batch.back().key.isEmpty() || m_clock.elapsedMs() - m_batchStartMs >= MaxBatchMs));
}

bool InboxPass::placeBatch(const QString& inboundFolder, RepeatedFailures& failures)
{
    // From here on lines are written as they come: a kill in the middle
    // must not take the lines of messages already placed with it.
    m_log.holdLines(nullptr);
    bool goesOn = true;
    bool placed = true;
    std::optional<std::size_t> failedOne;
    if (!m_batch.empty()) {
        // Its files are placed and flushed before it leaves the inbox, and
        // the journal knows of it at every step: a crash anywhere from here
        // on never has it written twice.
        for (const WaitingMessage& w : m_batch) {
            if (w.journaled)
                m_journal.addIntent(w.key, w.planned, w.digest, inboundFolder);
        }
        reportStoreFailure(m_journal.commit());
        placed = m_batchFiles->commit().ok();
        for (std::size_t i = 0; i < m_batch.size(); ++i) {
            const WaitingMessage& w = m_batch[i];
            if (placed && !w.key.isEmpty())
                m_journal.addWritten(w.key); // the next try only deletes it
            else if (!placed && w.journaled)
                m_journal.forget(w.key);
            const auto failedHere = [&](const PlannedFile& f) {
                return QFile::decodeName(f.target) == m_batchFiles->failedTarget();
            };
            if (!placed && std::any_of(w.planned.cbegin(), w.planned.cend(), failedHere))
                failedOne = i;
        }
        reportStoreFailure(m_journal.commit());
    }
    // Each message's own lines, then what became of it. The batch's
    // removals are prepared together (one command for all, where the store
    // can) once the first message's lines are out.
    qsizetype from = 0;
    for (std::size_t i = 0; i < m_batch.size(); ++i) {
        m_log.writeHeld(m_heldLines.mid(from, m_batch[i].linesEnd - from));
        from = m_batch[i].linesEnd;
        if (placed && goesOn && i == 0) {
            QList<const ReceivedMessage*> written;
            for (const WaitingMessage& w : m_batch)
                written.append(w.message.get());
            m_session.Inbox().DeletingNext(written);
        }
        if (placed && goesOn) {
            goesOn = removeWritten(m_batch[i], failures);
        } else if (!placed && failedOne == i) {
            // Nothing of the batch was placed: the message whose file could
            // not be placed fails, the others come again next cycle.
            m_log.reportError(u"Cannot Create The File: " + m_batchFiles->failedTarget());
            if (folderUsable(inboundFolder))
                countFailure(failures, m_batch[i].key);
            else
                goesOn = false;
        }
    }
    if (!placed && !failedOne) {
        m_log.reportError(u"Cannot Create The File: " + m_batchFiles->failedTarget());
        goesOn = folderUsable(inboundFolder);
    }
    m_log.writeHeld(m_heldLines.mid(from));
    m_heldLines.clear();
    m_log.holdLines(&m_heldLines);
    m_batchFiles.reset();
    m_batch.clear();
    m_batchBytes = 0;
    return goesOn;
}

bool InboxPass::removeWritten(WaitingMessage& w, RepeatedFailures& failures)
{
    const Outcome status = w.message->Delete();
    // Gone already (0x8004010F): as good as deleted.
    if (!status.ok() && status.error != ErrorCode::NotFound) {
        m_log.reportOutcome(status);
        if (status.isTransient())
            return false;
        countFailure(failures, w.key);
        return true;
    }
    forgetDeleted(w.key);
    if (!w.key.isEmpty())
        failures.forget(w.key);
    m_log.write(AgentLog::Information + u"Message Successfully Processed");
    return true;
}

void InboxPass::writeHeldLines()
{
    if (!m_batch.empty())
        return;
    m_log.writeHeld(m_heldLines);
    m_heldLines.clear();
}

bool InboxPass::writeResultFiles(const QString& inboundFolder, const InboundMessage& message,
                                 const QString& resultFileType)
{
    QStringList names;
    for (const QString& entry : message.AttachmentFiles) {
        if (entry != UnsupportedAttachment)
            names.append(resultNameOf(entry, resultFileType));
    }
    // A message without attachment files has one result file of its own,
    // also when all it carries are attached messages: its text would
    // otherwise be written nowhere.
    if (names.isEmpty()) {
        names.append(UniqueFileName(
            resultNameOf(inboundFolder + FileFunctions::PathSeparator + u"MSG", resultFileType)));
    }

    const QByteArray bytes = resultFileBytes(message);
    // Every result file of a message holds the same lines, one per
    // attachment: a message of thousands of attachments would write as many
    // copies of a list as long, filling the disk with the square of its
    // size. Past a handful, the copies are further names of the first file.
    const bool shared = names.size() > SeparateResultFiles;
    QString first;
    for (QString name : std::as_const(names)) {
        // The attachment's name was chosen so that this one is free. Taken
        // all the same (by a file that came meanwhile, or by the attachment
        // itself when both types are alike), the result file takes a name of
        // its own: a file in the inbound folder is never replaced.
        if (NameTaken(name))
            name = UniqueFileName(name);
        if (shared && !first.isEmpty() && LinkNewFile(first, name).ok())
            continue;
        Outcome status = WriteNewFile(name, [&bytes](int fd, QString& error) {
            if (WriteAll(fd, bytes.constData(), bytes.size()))
                return true;
            error = SystemErrorText(errno);
            return false;
        });
        if (status.ok()) {
            first = name;
            continue;
        }
        status = resultFileFailure(name, status);
        if (status.error == ErrorCode::PermissionDenied)
            m_log.reportError(u"Cannot Create The File: " + name);
        else
            m_log.reportOutcome(status);
        return false;
    }
    // The further names, on disk before the message may leave the inbox.
    if (shared && !SyncFolder(inboundFolder)) {
        m_log.reportOutcome(FileErrorOutcome(errno));
        return false;
    }
    return true;
}
