#pragma once

#include "numberset.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// One complete response from an IMAP server, as ImapResponseParser read it.
// Which fields mean something depends on `kind`; keywords (status, code and
// item names) are upper case, everything else is as the server sent it.
struct ImapResponse
{
    enum class Kind
    {
        // "A1 OK [code] text": the end of command A1.
        Tagged,
        // "* OK/NO/BAD/PREAUTH/BYE [code] text".
        UntaggedStatus,
        // "* CAPABILITY IMAP4rev1 ...": `capabilities`.
        Capability,
        // "* n EXISTS", "* n EXPUNGE", "* n RECENT": `number` and `name`.
        MessageCount,
        // "* n FETCH (...)": `number` and the fetch fields below.
        Fetch,
        // "* SEARCH n n ...": `numbers`.
        Search,
        // "* ESEARCH (TAG "x") UID ALL set COUNT n MIN n MAX n".
        Esearch,
        // "* STATUS mailbox (MESSAGES n UIDNEXT n ...)": `mailbox`, `statusItems`.
        MailboxStatus,
        // "+ text": the server waits for the rest of a command.
        Continuation,
        // Any other untagged response (FLAGS, LIST, ...): `name` and `rawText`.
        Other,
    };
    enum class Status
    {
        None,
        Ok,
        No,
        Bad,
        Preauth,
        Bye,
    };
    enum class Body
    {
        // The FETCH carried no message body.
        Absent,
        // BODY[] NIL: the server has no such message body.
        Nil,
        // The body went to the sink: `bodyAnnouncedSize` bytes, all delivered.
        Delivered,
    };

    Kind kind = Kind::Other;

    // Tagged: the command's tag (also the ESEARCH correlator's tag).
    QByteArray tag;
    // Tagged and UntaggedStatus.
    Status status = Status::None;
    // The response code in brackets: its name ("UIDNEXT", "CAPABILITY") and
    // what follows the name up to "]", as sent.
    QByteArray code;
    QByteArray codeArguments;
    // The human-readable text of a status or continuation.
    QByteArray text;
    // Capability, or a status with a [CAPABILITY ...] code.
    QList<QByteArray> capabilities;

    // MessageCount, Fetch: the message sequence number.
    quint32 number = 0;
    // MessageCount: EXISTS, EXPUNGE or RECENT; Other: the response's name.
    QByteArray name;
    // Other: the rest of the response after its name, literals written out
    // as on the wire.
    QByteArray rawText;

    // Fetch.
    std::optional<quint32> uid;
    std::optional<quint32> rfc822Size;
    std::optional<QList<QByteArray>> flags;
    Body body = Body::Absent;
    qint64 bodyAnnouncedSize = 0;
    qint64 bodyDeliveredSize = 0;

    // Search, Esearch (ALL).
    NumberSet numbers;
    // Esearch.
    bool uidResults = false;
    std::optional<quint32> count;
    std::optional<quint32> min;
    std::optional<quint32> max;

    // MailboxStatus: the mailbox name and each item with its number, in order
    // ("MESSAGES", 12).
    QByteArray mailbox;
    QList<QPair<QByteArray, qint64>> statusItems;
};
