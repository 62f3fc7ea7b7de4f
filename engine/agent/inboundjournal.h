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
// Messages are named by their lasting keys (SessionInbox::FirstLastingKey).
// Without a store nothing is recorded and every message is written again
// after a crash, as it would have been without this record.
class InboundJournal
{
public:
    explicit InboundJournal(StateStore* store);

    // Both say whether the record is on disk; should the store refuse it,
    // the files are placed all the same: a crash before the message is
    // deleted then has it written once more, which loses nothing.
    Outcome recordIntent(const QByteArray& key, const QList<PlannedFile>& files);
    // The files were not placed after all (a failed placing takes back what
    // it placed): the intent goes with the next commit.
    void dropIntent(const QByteArray& key);
    Outcome recordWritten(const QByteArray& key);
    bool isWritten(const QByteArray& key) const;
    // The message left the inbox.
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

private:
    QList<QByteArray> intentKeys(const QByteArray& key) const;

    StateStore* m_store;
};
