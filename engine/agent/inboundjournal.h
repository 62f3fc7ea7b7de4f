#pragma once

#include "newfile.h"
#include "outcome.h"

#include <QByteArray>
#include <QList>
#include <QSet>

class StateStore;

// The inbox pass's record of a message while its files are placed and it
// leaves the inbox, kept in the state store so that no crash makes its
// files stand twice in the inbound folder:
// - an intent, durable before the first of its files is placed: their final
//   names and what tells each file itself;
// - "written", durable once they are all placed and flushed, before the
//   message is deleted: a later try only deletes it;
// - done: the record goes once the message left the inbox (with the next
//   commit; a record of a message no longer listed is dropped anyway).
// Messages are named by their lasting keys (SessionInbox::FirstLastingKey),
// and known by their digests too: a mailbox read one way (POP3) and then
// another (IMAP) names the same message anew, and a record made one way
// still keeps it from being written twice into the same folder.
// Without a store nothing is recorded and every message is written again
// after a crash, as it would have been without this record.
class InboundJournal
{
public:
    // `nowSecs`: the present moment (seconds since the epoch), for the age
    // of the records of other inboxes.
    InboundJournal(StateStore* store, qint64 nowSecs);

    // A record of another inbox older than this is forgotten: that mailbox
    // is no longer read that way, and an old record could only mistake a
    // later copy of its message (delivered again on purpose) for it.
    static constexpr qint64 OtherInboxRecordsKeptSecs = 7 * 24 * 3600;

    // Each change waits for commit(), which makes every change since the
    // last one durable with one flush and says whether it is on disk; should
    // the store refuse it, the files are placed all the same: a crash before
    // the message is deleted then has it written once more, which loses
    // nothing. `digest` (MessageDigest) and `folder` tell the message to a
    // later reader of the same mailbox under another key.
    void addIntent(const QByteArray& key, const QList<PlannedFile>& files, const QByteArray& digest,
                   const QString& folder);
    void addWritten(const QByteArray& key);
    Outcome commit();
    bool isWritten(const QByteArray& key) const;
    // The message left the inbox, or its files were not placed after all (a
    // failed placing takes back what it placed): its record goes with the
    // next commit.
    void forget(const QByteArray& key);
    // The keys of messages recorded as written.
    QList<QByteArray> writtenKeys() const;

    // What a crash left of the messages of the inbox whose keys begin with
    // `prefix`, `listed` being the keys of its messages now: an intent whose
    // files all stand placed counts as written; otherwise those of its files
    // that were placed are taken back (the message is written again whole),
    // unless the message left the inbox meanwhile (they are then all there
    // is of it). Returns the names of the files taken back.
    QList<QByteArray> settle(const QByteArray& prefix, const QSet<QByteArray>& listed);
    // Whether settle() has anything to do for the inbox `prefix`.
    bool hasIntents(const QByteArray& prefix) const;

    // What another inbox than `prefix`'s recorded of the message now read
    // under `key` with `digest`, its files going to `folder` too: written
    // (the record is now the message's under `key`, to be deleted only), an
    // intent cut short (what it placed is taken back and named in
    // `takenBack`, and the message is written again), or nothing.
    enum class FromOtherInbox
    {
        NothingKnown,
        Written,
        TakenBack
    };
    FromOtherInbox settleFromOtherInbox(const QByteArray& key, const QByteArray& prefix,
                                        const QByteArray& digest, const QString& folder,
                                        QList<QByteArray>& takenBack);
    // Whether messages of other inboxes than `prefix`'s are recorded, those
    // recorded too long ago being forgotten first.
    bool otherInboxesRecorded(const QByteArray& prefix);

private:
    QList<QByteArray> intentKeys(const QByteArray& key) const;
    void dropIntent(const QByteArray& key);
    // Settles one intent (see settle()); true when it counts as written.
    bool settleIntent(const QByteArray& key, const QList<PlannedFile>& files, bool readable,
                      bool listed, QList<QByteArray>& takenBack);
    // The intent of `key` as recorded; false when part of it is unreadable.
    bool readIntent(const QByteArray& key, QList<PlannedFile>& files) const;

    StateStore* m_store;
    qint64 m_nowSecs;
};
