#pragma once

#include "outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

struct OutgoingAttachment
{
    QString name;       // the file name the receiver sees; the source's own name when empty
    QString sourcePath; // the file whose contents are sent
};

struct OutgoingMessage
{
    QString fromName;    // From: display name (may be empty)
    QString fromAddress; // From: address, local@domain
    QStringList to;      // recipient addresses, in order
    QString subject;
    QString text; // any line ends
    QList<OutgoingAttachment> attachments;
    // The left-hand side of its Message-ID (the part before "@"), letters,
    // digits and dots, chosen by the sender so that a message sent again
    // carries the same one; empty: a new one.
    QByteArray messageIdLeft;
};

// Builds the message as MIME and writes it to `spoolPath` (created with mode
// 0600, or truncated), every line ending in CRLF as SMTP wants it; `size`
// receives the number of bytes written. Attachment contents are streamed
// from their files, never held in memory.
//
// The text goes as a text/plain part in UTF-8, alone when there are no
// attachments; each attachment as its own base64 part, its type guessed from
// its name. A text that does not end in a line break gets one. Header texts
// are encoded in UTF-8; control characters in the subject, the display name
// and attachment names become blanks, and blanks around them are dropped.
//
// Failures: NotFound (with the path) when an attachment source cannot be
// read, CallFailed when the spool file cannot be written (it is then left
// empty), RecipientInvalid or MessageRefused when a recipient or the sender
// address cannot stand in a header as one address.
//
// GMime is used from one thread only: call this on the thread that reads
// messages (IncomingMessage) as well.
//
// `spoolName` names the spool file in error texts; `spoolPath` when empty.
Outcome WriteMimeMessage(const OutgoingMessage& message, const QString& spoolPath, qint64& size,
                         const QString& spoolName = {});
