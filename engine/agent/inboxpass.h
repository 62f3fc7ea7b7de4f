#pragma once

#include "inboundjournal.h"
#include "mailsession.h"
#include "newfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class AgentLog;
class Clock;
class MailSession;
class PassControl;
class RepeatedFailures;
struct InboundMessage;

// The inbox pass of one profile: every message of the inbox to files in the
// inbound folder (its attachments and, when asked for, its result files),
// and out of the inbox only once they are all on disk.
//
// A message that cannot be processed (the inbound folder has no room for
// it, the file system refuses a name, the inbox refuses its deletion, it
// takes the engine down) stays in the inbox and the messages behind it go
// on; none of its files is placed. After three failures in a row it is set
// aside for a pause (RepeatedFailures) and named in an error line each cycle
// until it goes through. A fault of the inbound folder itself (missing, not
// writable) ends the pass, as no message could be written.
//
// No crash makes a message's files stand twice: the InboundJournal knows
// which messages were written but not yet deleted, and what became of the
// files of one whose placing was cut short.
class InboxPass
{
public:
    InboxPass(PassControl& agent, MailSession& session, const AgentLog& log, Clock& clock);

    // `fileType` is given to the attachment files, `resultFileType` to the
    // result files. False when the pass ended on an error.
    bool run(const QString& inboundFolder, const QString& fileType, bool withResultFiles,
             const QString& resultFileType);

    // Messages are written in batches: their files are flushed together,
    // their records made durable together and they leave the inbox together;
    // a batch ends after this many messages, this many bytes of them, or
    // this long after the first began.
    static constexpr qsizetype MaxBatchMessages = 32;
    static constexpr qint64 MaxBatchBytes = 2 * 1024 * 1024;
    static constexpr qint64 MaxBatchMs = 50;

    // The name of the state store's note of the message of inbox `inbox`
    // (SessionInbox::LastingKeyPrefix()) being processed.
    static QByteArray CurrentMessageNote(const QByteArray& inbox);

private:
    enum class Step
    {
        Waiting,       // its files wait to be placed with its batch
        Processed,     // written and out of the inbox
        Gone,          // left the inbox meanwhile
        MessageFailed, // stays in the inbox; the next message goes on
        PassFailed,    // stays, and so do all behind it
    };

    Step processFirst(const QString& inboundFolder, const QString& fileType, bool withResultFiles,
                      const QString& resultFileType);
    Step removeWrittenFirst(const QByteArray& key);

    // A message whose files wait, hidden, to be placed with those of the
    // other messages of its batch.
    struct WaitingMessage
    {
        std::unique_ptr<ReceivedMessage> message;
        QByteArray key;
        QByteArray digest;
        QList<PlannedFile> planned;
        bool journaled = false; // its intent is to be recorded
        qsizetype linesEnd = 0; // where its held lines end
    };
    bool batchFull() const;
    // Places the batch's files, records the messages as written and removes
    // them from the inbox, writing each message's held lines before its
    // removal; false when the pass is to end.
    bool placeBatch(const QString& inboundFolder, RepeatedFailures& failures);
    bool removeWritten(WaitingMessage& w, RepeatedFailures& failures);
    // Writes the held lines when no message of a batch waits.
    void writeHeldLines();
    void countFailure(RepeatedFailures& failures, const QByteArray& key);
    // Notes `key` as the message of this inbox being processed (none when
    // empty), for countEngineEnd() after a crash.
    void noteCurrentMessage(const QByteArray& key);
    // The message of this inbox noted as being processed, if any.
    std::optional<QByteArray> currentMessageNoted() const;
    void countEngineEnd(RepeatedFailures& failures);
    void forgetMessagesGone(RepeatedFailures& failures);
    void settleInterruptedMessages();
    void logTakenBack(const QList<QByteArray>& files);
    void forgetDeleted(const QByteArray& key);
    void reportStoreFailure(const Outcome& status);
    bool writeResultFiles(const QString& inboundFolder, const InboundMessage& message,
                          const QString& resultFileType);

    PassControl& m_agent;
    MailSession& m_session;
    const AgentLog& m_log;
    Clock& m_clock;
    InboundJournal m_journal;
    QByteArray m_storeKey; // the inbox's own name in the state store
    // Whether messages read another way (another inbox on the same
    // mailbox) are recorded: only then is each message looked up by digest.
    bool m_otherInboxesRecorded = false;
    std::vector<WaitingMessage> m_batch;
    std::unique_ptr<NewFileGroup> m_batchFiles; // the batch's files, hidden until placed
    qint64 m_batchBytes = 0;
    qint64 m_batchStartMs = 0;
    QStringList m_heldLines;
};
