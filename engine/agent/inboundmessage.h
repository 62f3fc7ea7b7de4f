#pragma once

#include <QString>
#include <QStringList>

// What the inbox pass learns of one message, for its result file.
struct InboundMessage
{
    QString SenderText; // "name - address", or "???"
    QString SubjectText;
    QString BodyText;
    qint16 AttachmentCount = 0;
    // Per attachment, in order: the file written, or UnsupportedAttachment.
    QStringList AttachmentFiles;
};

inline const QString UnsupportedAttachment =
    QStringLiteral("ERROR: The Message Contains an Attachment Type Not Supported");
