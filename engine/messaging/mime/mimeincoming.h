#pragma once

#include "outcome.h"

#include <QString>

#include <memory>
#include <optional>

// What an attachment of a received message holds.
enum class AttachmentKind
{
    // A file: any part with a file name or marked as an attachment, and any
    // other part that is neither the message text nor another version of it
    // (an inline image without a name, an unnamed application part).
    FileContents = 1,
    // An embedded message (message/rfc822 and any other message/* part),
    // kept whole. Its own parts are not attachments of the message that
    // carries it.
    Other = 2,
};

struct IncomingSender
{
    QString name; // display name, decoded; empty when the address has none
    QString address;
};

// A received message, read from the file it was spooled into. The file stays
// open for the object's lifetime and parts are read from it when asked for,
// so that a message of any size costs little memory; it must not change
// meanwhile. Use it on one thread.
//
// All texts are decoded to Unicode. A text in an unknown or wrongly declared
// charset reads as UTF-8 when its bytes are UTF-8 and as Latin-1 otherwise.
class IncomingMessage
{
public:
    // Parses the message in `spoolPath`. Address fields nested past reason
    // are first defused in the file itself (BoundAddressNesting): it is a
    // copy of the message that only this reader uses. On failure, returns
    // null with `status` telling why: NotFound when the file cannot be
    // opened or is no regular file, CallFailed when it holds no mail message
    // at all (no header can be read from it) or has to be defused and cannot
    // be written.
    static std::unique_ptr<IncomingMessage> Parse(const QString& spoolPath, Outcome& status);
    ~IncomingMessage();
    IncomingMessage(const IncomingMessage&) = delete;
    IncomingMessage& operator=(const IncomingMessage&) = delete;

    // The first mailbox of From; none when the message has no From or no
    // mailbox in it.
    std::optional<IncomingSender> sender() const;
    QString subject() const;
    // The message text: its first text/plain part that is not an attachment,
    // else the text of its first such text/html part with the markup
    // removed. Lines end in LF. The other text parts of the multipart/
    // alternative that holds it are other versions of it, not attachments.
    QString text() const;

    // Whether some of the message could not be told apart into parts (no
    // boundary found where one was declared, nesting past what the parser
    // follows, a kind of part it does not know): the attachments then leave
    // something out, and the message is to be kept whole.
    bool partsUnclear() const;

    // Attachments in the order they appear in the message; `index` from 0.
    // Every part of the message is the text, another version of it, blank
    // text, or one of these: none is dropped unseen.
    qsizetype attachmentCount() const;
    // Other for an index out of range.
    AttachmentKind attachmentKind(qsizetype index) const;
    // The attachment's file name, cleaned so that it names one file in a
    // folder: its last path component without leading dots or blanks, at
    // most 200 bytes of UTF-8 (a short extension kept). Empty when it has
    // none, or none that can be used (control characters, nothing left). An
    // embedded message without a file name is named after its subject, with
    // ".eml".
    QString attachmentLongFileName(qsizetype index) const;
    // Decodes the attachment into a new file at `targetPath`: complete and
    // flushed to disk under that name, or not there at all. An existing file
    // is never replaced. An embedded message is written byte for byte as it
    // came (a transfer encoding around it undone).
    // NotFound for an index out of range; CallFailed with the path and the
    // system's reason when the file cannot be written or exists already.
    Outcome writeAttachment(qsizetype index, const QString& targetPath) const;

private:
    struct Private;
    explicit IncomingMessage(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
