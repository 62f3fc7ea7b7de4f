/*
 * Drives POP3 commands over a logged-on CurlConnection by sending each batch at once and turning
 * the reader's parsed answers into Outcomes. Each public call builds its commands, each paired
 * with the kind of answer it expects, and hands them to exchange. exchange registers those kinds
 * with m_reader in the same order, sends the lines, then feeds received bytes to the reader until
 * there is one answer per command. The connection's failure is checked before anything is sent, so
 * once it is set, every later call returns it. retrieve lends the reader a message sink for one
 * exchange only.
 */
#include "pop3client.h"

#include "messagesink.h"

using namespace Qt::StringLiterals;

Pop3Client::Pop3Client(CurlConnection& connection)
    : m_connection(connection)
{
    // Lets the reader quote server lines in its error texts with the password taken out.
    m_reader.setQuotedTextFilter(
        [&connection](const QByteArray& line) { return connection.withoutPassword(line); });
}

Outcome Pop3Client::exchange(const QList<QPair<QByteArray, Pop3Response::Kind>>& commands,
                             QList<Pop3Response>& answers)
{
    answers.clear();
    if (!m_connection.failure().ok())
        return m_connection.failure();
    QList<QByteArray> lines;
    for (const auto& [command, kind] : commands) {
        lines.append(command);
        // The reader pairs answers with kinds in the order registered, which is the order the
        // lines go out.
        m_reader.expect(kind);
    }
    Outcome result = m_connection.sendCommands(lines);
    while (result.ok() && answers.size() < commands.size()) {
        // One read may carry several answers, so parsed ones are drained before waiting for more
        // bytes.
        if (m_reader.hasResponses()) {
            answers.append(m_reader.takeResponses());
            continue;
        }
        QByteArray bytes;
        bool closed = false;
        result = m_connection.receive(bytes, closed);
        if (!result.ok())
            break;
        // On close, finish lets the reader end or reject a half-read answer. Fewer answers than
        // commands is a failure even when everything read parsed cleanly.
        if (closed) {
            result = m_reader.finish();
            answers.append(m_reader.takeResponses());
            if (answers.size() < commands.size())
                result = result.ok() ? m_connection.failWith(u"The server closed the connection"_s)
                                     : m_connection.failReading(result);
            break;
        }
        result = m_reader.feed(bytes);
        // A grammar error goes through the connection so that later calls return it too.
        if (!result.ok())
            result = m_connection.failReading(result);
    }
    return result;
}

Outcome Pop3Client::list(Listing& listing)
{
    listing = {};
    QList<Pop3Response> answers;
    const Outcome result = exchange(
        {{"LIST"_ba, Pop3Response::Kind::Listing}, {"UIDL"_ba, Pop3Response::Kind::UniqueIds}},
        answers);
    if (!result.ok())
        return result;
    // exchange succeeded only with at least one answer per command, so both indexes exist.
    if (!answers.at(0).ok)
        return m_connection.refusal("LIST"_ba, answers.at(0).text);
    listing.messages = answers.at(0).entries;
    // UIDL is optional: without it the messages are known by number only.
    if (answers.at(1).ok) {
        for (const Pop3Response::Entry& entry : std::as_const(answers.at(1).entries))
            listing.uniqueIds.insert(entry.number, entry.uniqueId);
    }
    return Outcome::success();
}

Outcome Pop3Client::retrieve(quint32 number, MessageSink& sink, bool& found)
{
    found = false;
    m_reader.setMessageSink(&sink);
    QList<Pop3Response> answers;
    const Outcome result =
        exchange({{"RETR " + QByteArray::number(number), Pop3Response::Kind::Message}}, answers);
    // Cleared on every path, so the sink is not used after this call returns.
    m_reader.setMessageSink(nullptr);
    if (!result.ok())
        return result;
    // A refused RETR is not a session failure: the call succeeds with found false.
    found = answers.at(0).ok;
    return Outcome::success();
}

Outcome Pop3Client::remove(quint32 number)
{
    const QByteArray command = "DELE " + QByteArray::number(number);
    QList<Pop3Response> answers;
    const Outcome result = exchange({{command, Pop3Response::Kind::Status}}, answers);
    if (!result.ok())
        return result;
    return answers.at(0).ok ? Outcome::success()
                            : m_connection.refusal(command, answers.at(0).text);
}

Outcome Pop3Client::quit()
{
    QList<Pop3Response> answers;
    const Outcome result = exchange({{"QUIT"_ba, Pop3Response::Kind::Status}}, answers);
    if (!result.ok())
        return result;
    return answers.at(0).ok ? Outcome::success()
                            : m_connection.refusal("QUIT"_ba, answers.at(0).text);
}
