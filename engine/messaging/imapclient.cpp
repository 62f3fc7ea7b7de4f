#include "imapclient.h"

#include "messagesink.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QByteArray uidText(quint32 uid)
{
    return QByteArray::number(uid);
}

// "1:3,7" for the numbers (ascending).
QByteArray setText(const QList<quint32>& numbers)
{
    QByteArray text;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype j = i;
        while (j + 1 < numbers.size() && numbers.at(j + 1) == numbers.at(j) + 1)
            ++j;
        if (!text.isEmpty())
            text += ',';
        text += QByteArray::number(numbers.at(i));
        if (j > i)
            text += ':' + QByteArray::number(numbers.at(j));
        i = j + 1;
    }
    return text;
}

bool isStatus(const ImapResponse& response, ImapResponse::Status status)
{
    return response.kind == ImapResponse::Kind::UntaggedStatus && response.status == status;
}

// Passes one FETCH's bodies on to its sink and counts what reached it. A
// body that began before the FETCH was sent (the server sent it unasked)
// was read with no sink, or only its tail with this one, even though its
// response says it arrived whole.
class CountingSink final : public MessageSink
{
public:
    explicit CountingSink(MessageSink& sink)
        : m_sink(sink)
    {}
    Outcome beginMessage(quint32 sequenceNumber, qint64 announcedSize) override
    {
        ++bodies;
        written = 0;
        return m_sink.beginMessage(sequenceNumber, announcedSize);
    }
    Outcome write(const char* data, qsizetype size) override
    {
        written += size;
        return m_sink.write(data, size);
    }

    int bodies = 0;
    qint64 written = 0; // of the last body begun

private:
    MessageSink& m_sink;
};

} // namespace

ImapClient::ImapClient(CurlConnection& connection)
    : m_connection(connection)
{
    m_parser.setQuotedTextFilter(
        [&connection](const QByteArray& line) { return connection.withoutPassword(line); });
}

Outcome ImapClient::refused(const QByteArray& command, const ImapResponse& status) const
{
    // The command's name, not its arguments.
    const QByteArray name = command.left(command.indexOf(' ', command.startsWith("UID ") ? 4 : 0));
    return m_connection.refusal(name, status.text);
}

Outcome ImapClient::sendCommand(const QByteArray& command, QByteArray& tag)
{
    tag = 'W' + QByteArray::number(m_nextTag++);
    const Outcome sent = m_connection.sendCommands({tag + ' ' + command});
    if (sent.ok())
        m_inFlight.insert(tag, command);
    return sent;
}

Outcome ImapClient::readMore()
{
    QByteArray bytes;
    bool closed = false;
    Outcome result = m_connection.receive(bytes, closed);
    if (!result.ok())
        return result;
    if (closed) {
        result = m_parser.finish();
        for (const ImapResponse& response : m_parser.takeResponses())
            remember(response);
        // A BYE says why the server left (it usually comes in a piece of its
        // own before the end); otherwise the parser's finding.
        if (!m_farewell.isEmpty())
            return m_connection.failWith(u"The server closed the connection: "_s +
                                         m_connection.serverWords(m_farewell));
        if (!result.ok())
            return m_connection.failReading(result);
        return m_connection.failWith(u"The server closed the connection"_s);
    }
    result = m_parser.feed(bytes);
    if (!result.ok())
        return m_connection.failReading(result);
    m_pending.append(m_parser.takeResponses());
    return Outcome::success();
}

void ImapClient::remember(const ImapResponse& response)
{
    if (!response.capabilities.isEmpty())
        m_capabilities = response.capabilities;
    if (isStatus(response, ImapResponse::Status::Bye))
        m_farewell = response.text;
}

Outcome ImapClient::readUntilCompleted(ImapResponse& status, QList<ImapResponse>& untagged)
{
    if (!m_connection.failure().ok())
        return m_connection.failure();
    if (m_inFlight.isEmpty())
        return m_connection.failWith(u"No command waits for an answer"_s);
    const bool idling = m_inFlight.size() == 1 && m_inFlight.cbegin().value() == "IDLE";
    for (;;) {
        while (!m_pending.isEmpty()) {
            ImapResponse response = m_pending.takeFirst();
            remember(response);
            if (response.kind == ImapResponse::Kind::Tagged) {
                // A tag we never sent means we are out of step with the
                // server: nothing it says can be matched to a command now.
                if (!m_inFlight.remove(response.tag))
                    return m_connection.failWith(
                        u"The server answered a command it was not sent ("_s +
                        QString::fromLatin1(response.tag.left(40)) + u')');
                status = std::move(response);
                return Outcome::success();
            }
            if (response.kind == ImapResponse::Kind::Continuation) {
                if (!idling)
                    return m_connection.failWith(
                        u"The server waits for more of a complete command"_s);
                status = std::move(response); // idle() takes it from here
                return Outcome::success();
            }
            // Each is kept until the commands end: a server that keeps
            // sending them must not cost memory without end.
            if (untagged.size() >= MaxUntagged)
                return m_connection.failWith(
                    u"The server sent more than %1 responses to one command"_s.arg(MaxUntagged));
            untagged.append(std::move(response));
        }
        const Outcome more = readMore();
        if (!more.ok())
            return more;
    }
}

Outcome ImapClient::run(const QList<QByteArray>& commands, Replies& replies)
{
    replies = {};
    QList<QByteArray> tags;
    QHash<QByteArray, ImapResponse> completed;
    Outcome firstRefusal;
    for (qsizetype answered = 0; answered < commands.size(); ++answered) {
        while (tags.size() < commands.size() && tags.size() - answered < Window) {
            QByteArray tag;
            const Outcome result = sendCommand(commands.at(tags.size()), tag);
            if (!result.ok())
                return result;
            tags.append(tag);
        }
        ImapResponse status;
        const Outcome result = readUntilCompleted(status, replies.untagged);
        if (!result.ok())
            return result;
        completed.insert(status.tag, status);
    }
    for (qsizetype i = 0; i < tags.size(); ++i) {
        replies.statuses.append(completed.take(tags.at(i)));
        if (replies.statuses.last().status != ImapResponse::Status::Ok && firstRefusal.ok())
            firstRefusal = refused(commands.at(i), replies.statuses.last());
    }
    return firstRefusal;
}

Outcome ImapClient::start()
{
    Replies replies;
    const Outcome result = run({"CAPABILITY"_ba}, replies);
    if (result.ok() && m_capabilities.isEmpty())
        return m_connection.failWith(u"The server announced no capabilities"_s);
    return result;
}

bool ImapClient::hasCapability(const QByteArray& name) const
{
    return std::any_of(m_capabilities.cbegin(), m_capabilities.cend(), [&](const QByteArray& c) {
        return c.compare(name, Qt::CaseInsensitive) == 0;
    });
}

Outcome ImapClient::select(const QByteArray& mailbox, quint32& exists, quint32* uidValidity)
{
    Replies replies;
    const Outcome result = run({"SELECT " + mailbox}, replies);
    if (!result.ok())
        return result;
    bool counted = false;
    if (uidValidity)
        *uidValidity = 0;
    for (const ImapResponse& response : std::as_const(replies.untagged)) {
        if (response.kind == ImapResponse::Kind::MessageCount && response.name == "EXISTS") {
            exists = response.number;
            counted = true;
        }
        if (uidValidity && response.kind == ImapResponse::Kind::UntaggedStatus &&
            response.code == "UIDVALIDITY")
            *uidValidity = response.codeArguments.trimmed().toUInt();
    }
    if (!counted)
        return m_connection.failWith(u"The server did not say how many messages "_s +
                                     QString::fromLatin1(mailbox) + u" holds");
    return Outcome::success();
}

Outcome ImapClient::listUids(quint32 exists, QList<quint32>& uids)
{
    uids.clear();
    const quint32 wanted = std::min(exists, MaxListed);
    if (wanted == 0)
        return Outcome::success();

    // Ask by message number, so that the answer can be checked against the
    // count: each number names one message, which has one UID.
    QList<QByteArray> commands;
    const bool extended = hasCapability("ESEARCH");
    if (extended) {
        commands.append("UID SEARCH RETURN (ALL COUNT) 1:" + QByteArray::number(wanted));
    } else {
        for (quint32 first = 1; first <= wanted; first += SearchPiece) {
            const quint32 last = std::min(wanted, first + SearchPiece - 1);
            commands.append("UID SEARCH " + QByteArray::number(first) + ':' +
                            QByteArray::number(last));
        }
    }
    m_parser.setNumberLimit(extended ? qint64(wanted) : qint64(SearchPiece));
    Replies replies;
    const Outcome result = run(commands, replies);
    m_parser.setNumberLimit(ImapResponseParser::DefaultNumberLimit);
    if (!result.ok())
        return result;

    // The pieces' answers may come in any order: together they are the
    // listing. An ESEARCH answer names the command it answers.
    NumberSet found;
    bool expunged = false;
    for (const ImapResponse& response : std::as_const(replies.untagged)) {
        if (response.kind == ImapResponse::Kind::MessageCount && response.name == "EXPUNGE")
            expunged = true;
        const bool ours = response.kind == ImapResponse::Kind::Search ||
                          (response.kind == ImapResponse::Kind::Esearch && response.uidResults &&
                           response.tag == replies.statuses.first().tag);
        if (ours)
            for (const NumberSet::Range& range : response.numbers.ranges())
                found.add(range.first, range.last);
    }
    const Outcome expanded = found.expand(wanted, uids);
    if (!expanded.ok())
        return m_connection.failWith(u"The server listed more messages than it holds"_s);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // Fewer UIDs than messages asked for: only another client expunging
    // meanwhile explains that; otherwise the listing was cut off and must
    // not pass for complete.
    if (quint32(uids.size()) < wanted && !expunged)
        return m_connection.failWith(
            u"Incomplete message listing: %1 of %2 messages"_s.arg(uids.size()).arg(wanted));
    return Outcome::success();
}

namespace {

QByteArray fetchCommand(quint32 uid)
{
    return "UID FETCH " + uidText(uid) + " (UID BODY.PEEK[])";
}

} // namespace

Outcome ImapClient::fetchAhead(quint32 uid)
{
    if (!m_inFlight.isEmpty())
        return m_connection.failWith(u"A FETCH was to go ahead of others in flight"_s);
    const Outcome sent = sendCommand(fetchCommand(uid), m_aheadTag);
    m_aheadUid = sent.ok() ? uid : 0;
    if (!sent.ok())
        m_aheadTag.clear();
    return sent;
}

Outcome ImapClient::fetchMessage(quint32 uid, MessageSink& sink, bool& found)
{
    found = false;
    const bool sentAhead = !m_aheadTag.isEmpty();
    m_aheadTag.clear();
    if (sentAhead && std::exchange(m_aheadUid, 0) != uid)
        return m_connection.failWith(u"The FETCH sent ahead was of another message than UID "_s +
                                     QString::number(uid));
    CountingSink counted(sink);
    m_parser.setMessageSink(&counted);
    Replies replies;
    Outcome result;
    if (sentAhead) {
        // The one command in flight: what completes is its answer.
        ImapResponse status;
        result = readUntilCompleted(status, replies.untagged);
        if (result.ok() && status.status != ImapResponse::Status::Ok)
            result = refused(fetchCommand(uid), status);
    } else {
        result = run({fetchCommand(uid)}, replies);
    }
    m_parser.setMessageSink(nullptr);
    if (!result.ok())
        return result;

    // The message counts only when exactly one body came, for the UID asked
    // for, and all the bytes its literal announced arrived. Anything else
    // (another message's body, a second body) means this connection cannot
    // be trusted with deletions. (RFC822.SIZE is no check: some servers
    // announce an estimate there.)
    const ImapResponse* body = nullptr;
    for (const ImapResponse& response : std::as_const(replies.untagged)) {
        if (response.kind != ImapResponse::Kind::Fetch ||
            response.body == ImapResponse::Body::Absent)
            continue;
        if (body)
            return m_connection.failWith(u"The server sent two messages for the FETCH of UID "_s +
                                         QString::number(uid));
        body = &response;
    }
    if (!body)
        return Outcome::success(); // expunged meanwhile
    if (!body->uid || *body->uid != uid)
        return m_connection.failWith(
            u"The server answered the FETCH of UID %1 with the message of UID %2"_s.arg(uid).arg(
                body->uid ? QString::number(*body->uid) : u"(none)"_s));
    if (body->body == ImapResponse::Body::Nil)
        return Outcome::success();
    if (counted.bodies != 1 || counted.written != body->bodyDeliveredSize)
        return m_connection.failWith(
            u"The server sent the message of UID %1 before it was asked for"_s.arg(uid));
    if (body->bodyDeliveredSize != body->bodyAnnouncedSize)
        return m_connection.failWith(u"Message UID %1 arrived cut off (%2 of %3 octets)"_s.arg(uid)
                                         .arg(body->bodyDeliveredSize)
                                         .arg(body->bodyAnnouncedSize));
    found = true;
    return Outcome::success();
}

Outcome ImapClient::flagDeleted(QList<quint32> uids)
{
    Replies replies;
    std::sort(uids.begin(), uids.end());
    return run({"UID STORE " + setText(uids) + " +FLAGS.SILENT (\\Deleted)"}, replies);
}

Outcome ImapClient::expunge(QList<quint32> uids)
{
    // One command after the other: each depends on what the one before did
    // (the server may run commands in flight together in any order).
    Replies replies;
    std::sort(uids.begin(), uids.end());
    if (hasCapability("UIDPLUS"))
        return run({"UID EXPUNGE " + setText(uids)}, replies);

    // Without UIDPLUS an EXPUNGE removes every message flagged \Deleted, also
    // those another client flagged and still means to look at: they lose the
    // flag while ours are expunged and get it back at once.
    Outcome result = run({"UID SEARCH DELETED"_ba}, replies);
    if (!result.ok())
        return result;
    QList<quint32> others;
    for (const ImapResponse& response : std::as_const(replies.untagged)) {
        if (response.kind != ImapResponse::Kind::Search)
            continue;
        QList<quint32> flagged;
        if (!response.numbers.expand(MaxListed, flagged).ok())
            return m_connection.failWith(u"Too many messages flagged \\Deleted"_s);
        for (const quint32 n : std::as_const(flagged))
            if (!std::binary_search(uids.cbegin(), uids.cend(), n))
                others.append(n);
    }
    std::sort(others.begin(), others.end());
    if (others.isEmpty())
        return run({"EXPUNGE"_ba}, replies);
    const QByteArray set = setText(others);
    // The EXPUNGE waits for the unflagging's answer: sent along with it, it
    // would remove every message whose flag the server refused to take off.
    result = run({"UID STORE " + set + " -FLAGS.SILENT (\\Deleted)"}, replies);
    if (result.ok())
        result = run({"EXPUNGE"_ba}, replies);
    // Their flags come back whatever happened to ours.
    const Outcome restored = run({"UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"}, replies);
    return result.ok() ? restored : result;
}

Outcome ImapClient::idle(qint64 milliseconds, bool& newMail)
{
    newMail = false;
    if (!hasCapability("IDLE"))
        return Outcome::failure(ErrorCode::NetworkError, u"The server "_s +
                                                             m_connection.serverName() +
                                                             u" does not offer IDLE");
    QByteArray tag;
    ImapResponse status;
    QList<ImapResponse> untagged;
    Outcome result = sendCommand("IDLE"_ba, tag);
    if (result.ok())
        result = readUntilCompleted(status, untagged);
    if (!result.ok())
        return result;
    if (status.kind == ImapResponse::Kind::Tagged)
        return refused("IDLE"_ba, status);

    auto sawNews = [&](const QList<ImapResponse>& responses) {
        for (const ImapResponse& response : responses) {
            remember(response);
            if (response.kind == ImapResponse::Kind::MessageCount && response.name == "EXISTS")
                newMail = true;
            if (isStatus(response, ImapResponse::Status::Bye))
                return true;
        }
        return newMail;
    };
    const QDeadlineTimer deadline(milliseconds);
    while (!sawNews(std::exchange(m_pending, {}))) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        QByteArray bytes;
        bool closed = false;
        result = m_connection.receiveWithin(left, bytes, closed);
        if (!result.ok())
            return result;
        if (closed)
            return m_connection.failWith(u"The server closed the connection during IDLE"_s);
        result = m_parser.feed(bytes);
        if (!result.ok())
            return m_connection.failReading(result);
        m_pending.append(m_parser.takeResponses());
    }
    result = m_connection.send("DONE\r\n"_ba);
    untagged.clear();
    if (result.ok())
        result = readUntilCompleted(status, untagged);
    if (result.ok() && status.status != ImapResponse::Status::Ok)
        result = refused("IDLE"_ba, status);
    sawNews(untagged);
    return result;
}

Outcome ImapClient::logout()
{
    Replies replies;
    return run({"LOGOUT"_ba}, replies);
}
