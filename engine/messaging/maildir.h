#pragma once

#include "outcome.h"

#include <QHash>
#include <QString>
#include <QStringList>

// A maildir (tmp/, new/, cur/) as Postfix writes and Dovecot serves them. A
// message is known by its key: its file name up to the ":2," flags that a
// reader may add when it moves the file from new/ to cur/.
class Maildir
{
public:
    explicit Maildir(const QString& path);

    const QString& path() const { return m_path; }

    // True when the folder and its three subfolders exist.
    bool exists() const;

    // Copies `sourceFile` in as a new message: written under tmp/, flushed to
    // disk, then linked into new/ and the folder flushed, so that a crash
    // leaves either no message or a whole one.
    Outcome Deliver(const QString& sourceFile);

    // The keys of the messages in new/ and cur/, oldest delivery first.
    // Where each one lies is kept for FileOf.
    Outcome List(QStringList& keys);

    // The message file of `key`, wherever it is now; empty when it is gone.
    // Where List (or the last look) found it, while it is still there: a
    // pass over thousands of messages lists each folder once. Only when a
    // reader moved it meanwhile (new/ to cur/, or new flags) or it vanished
    // is cur/ listed again.
    QString FileOf(const QString& key);

    // Removes the message of `key` for good. A message that is already gone
    // counts as removed.
    Outcome Remove(const QString& key);

private:
    // Lists cur/ again, and checks what was in new/: a reader moves messages
    // at any moment.
    void lookAgain();

    QString m_path;
    // Per key, "new/NAME" or "cur/NAME" where it was last seen; empty when it
    // was gone at the last look.
    QHash<QString, QString> m_places;
};
