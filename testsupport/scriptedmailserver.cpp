/*
 * A loopback mail server for tests that speaks a line-based IMAP or POP3 dialogue on its own
 * thread and serves one client at a time. The constructor binds a free port and starts serve,
 * which hands each accepted socket to serveConnection until that client leaves. serveConnection
 * splits input into lines and asks answer for each reply, which prefers the longest matching rule
 * added by on() and otherwise falls back to built-in capability, logon and logout handling. Rules,
 * capabilities, greeting and the logs of received bytes and commands are shared with the test
 * thread under m_mutex; a wake pipe lets the destructor interrupt any wait.
 */
#include "scriptedmailserver.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// State of one client connection; it lives only inside serveConnection.
struct ScriptedMailServer::Connection
{
    // Position of this connection's list in m_commands, counted in accept order from 0.
    int index = 0;
    // Commands are logged to m_commands only once this is set.
    bool loggedOn = false;
    // The client's credentials come on the next line (AUTHENTICATE PLAIN or
    // AUTH PLAIN without an initial response); IMAP: the tag to answer.
    bool awaitingCredentials = false;
    QByteArray credentialsTag;
    // Set after a Close or Silence answer: incoming bytes are still recorded in m_received but no
    // longer answered.
    bool silent = false;
};

ScriptedMailServer::ScriptedMailServer(Protocol protocol)
    : m_protocol(protocol)
{
    if (protocol == Protocol::Imap) {
        m_capabilities = {"IMAP4rev1"_ba, "AUTH=PLAIN"_ba};
        m_greeting = "* OK scripted IMAP server ready\r\n"_ba;
    } else {
        m_capabilities = {"USER"_ba, "UIDL"_ba};
        m_greeting = "+OK scripted POP3 server ready\r\n"_ba;
    }
    // The address is zeroed, so its port is 0 and the kernel picks a free one, read back by
    // getsockname.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On any failure the constructor returns without starting the thread, so the destructor has
    // nothing to join.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // The read end is polled beside every socket, so one byte written by the destructor wakes the
    // server thread from any wait.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Started last, once every member serve uses is set.
    m_thread = std::thread([this] { serve(); });
}

ScriptedMailServer::~ScriptedMailServer()
{
    // Set before the wake byte so the woken thread sees it and leaves its loops.
    m_stop = true;
    if (m_thread.joinable()) {
        (void)::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (const int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

QUrl ScriptedMailServer::url(const QString& user) const
{
    return QUrl((m_protocol == Protocol::Imap ? u"imap://"_s : u"pop3://"_s) + user +
                u"@127.0.0.1:" + QString::number(m_port));
}

void ScriptedMailServer::setCapabilities(const QList<QByteArray>& capabilities)
{
    QMutexLocker lock(&m_mutex);
    m_capabilities = capabilities;
}

void ScriptedMailServer::setGreeting(const QByteArray& greeting)
{
    QMutexLocker lock(&m_mutex);
    m_greeting = greeting;
}

void ScriptedMailServer::on(const QByteArray& command, const Answer& answer, int times)
{
    on(
        command, [answer](const QByteArray&) { return answer; }, times);
}

void ScriptedMailServer::on(const QByteArray& command, Responder responder, int times)
{
    QMutexLocker lock(&m_mutex);
    // Stored uppercased and compared with the uppercased command, so matching ignores case. times
    // counts down per use; 0 disables the rule and a negative value never runs out.
    m_rules.append({command.toUpper(), std::move(responder), times});
}

QByteArray ScriptedMailServer::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QList<QByteArray> ScriptedMailServer::commands(int connection) const
{
    QMutexLocker lock(&m_mutex);
    return m_commands.value(connection);
}

int ScriptedMailServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    // One entry per accepted connection, whether or not it logged on.
    return int(m_commands.size());
}

void ScriptedMailServer::serve()
{
    // Clients are served one after another; a second one waits in the listen backlog until the
    // first has finished.
    while (!m_stop) {
        // False when the wake pipe fired, so the loop goes back to check m_stop.
        if (!waitFor(m_listen, POLLIN))
            continue;
        // Non-blocking, so recv and send never hang and every wait goes through waitFor, where the
        // wake pipe can end it.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        serveConnection(fd);
        ::close(fd);
    }
}

bool ScriptedMailServer::waitFor(int fd, short events)
{
    pollfd fds[2] = {{fd, events, 0}, {m_wake[0], POLLIN, 0}};
    // Waits without a timeout and is true only when fd itself has events. Nothing reads the wake
    // byte, so after the destructor writes it every poll returns at once and the loops end on
    // m_stop.
    return ::poll(fds, 2, -1) > 0 && fds[0].revents != 0;
}

bool ScriptedMailServer::sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // Repeats partial sends and waits for POLLOUT on EAGAIN; if m_stop ends the loop early, the
    // result is false.
    while (done < bytes.size() && !m_stop) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false; // the client left
        waitFor(fd, POLLOUT);
    }
    return done == bytes.size();
}

bool ScriptedMailServer::sendSlowly(int fd, const QByteArray& bytes, int bytesPerSecond)
{
    // Sends one byte at a time with a pause of 1000 / bytesPerSecond ms, so 4 bytes per second
    // gives 250 ms, while above 1000 the pause is 0. Waiting on the wake pipe makes the pause
    // interruptible: any wake-up ends the send as a failure.
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if (!sendAll(fd, bytes.mid(k, 1)))
            return false;
        pollfd wake{m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, 1000 / bytesPerSecond) != 0)
            return false;
    }
    return true;
}

void ScriptedMailServer::serveConnection(int fd)
{
    Connection connection;
    QByteArray greeting;
    {
        QMutexLocker lock(&m_mutex);
        // The index and its empty command list are claimed together under the lock, so
        // connectionCount and commands see the new connection at once.
        connection.index = int(m_commands.size());
        m_commands.append(QList<QByteArray>());
        greeting = m_greeting;
    }
    if (!sendAll(fd, greeting))
        return;
    QByteArray pending;
    while (!m_stop) {
        if (!waitFor(fd, POLLIN))
            continue;
        char buffer[16 * 1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // 0 means the client closed; any other error also ends the connection.
        if (n <= 0)
            return; // the client closed the connection
        {
            QMutexLocker lock(&m_mutex);
            // Every byte is recorded, including bytes that arrive after the connection has gone
            // silent.
            m_received.append(buffer, n);
        }
        if (connection.silent)
            continue;
        pending.append(buffer, n);
        // Answers each complete line, leaving a partial one in pending for the next read. The
        // silent check stops answering further lines from the same read after a Close or Silence.
        for (qsizetype end; !connection.silent && (end = pending.indexOf('\n')) >= 0;) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            // Lines may end in CRLF or a bare LF.
            if (line.endsWith('\r'))
                line.chop(1);
            const Answer reply = answer(connection, line);
            if (!(reply.bytesPerSecond > 0 ? sendSlowly(fd, reply.bytes, reply.bytesPerSecond)
                                           : sendAll(fd, reply.bytes)))
                return;
            if (reply.then == Then::Close) {
                // Everything sent arrives before the end; what the client
                // still sends is read and kept, never answered.
                ::shutdown(fd, SHUT_WR);
                connection.silent = true;
            } else if (reply.then == Then::Silence) {
                connection.silent = true;
            }
        }
    }
}

ScriptedMailServer::Answer ScriptedMailServer::answer(Connection& connection,
                                                      const QByteArray& line)
{
    QByteArray tag;
    QByteArray command = line;
    // IMAP lines begin with a tag: "a1 LOGIN u p" gives tag "a1" and command "LOGIN u p", while a
    // line without a space is all tag with an empty command. The credentials line has no tag,
    // hence the check.
    if (m_protocol == Protocol::Imap && !connection.awaitingCredentials) {
        const qsizetype space = line.indexOf(' ');
        tag = space < 0 ? line : line.left(space);
        command = space < 0 ? QByteArray() : line.mid(space + 1);
    }

    Answer reply;
    if (connection.awaitingCredentials) {
        // The base64 credentials that follow "+ ": accepted, whatever they say.
        connection.awaitingCredentials = false;
        connection.loggedOn = true;
        reply.bytes = m_protocol == Protocol::Imap ? connection.credentialsTag + " OK logged on\r\n"
                                                   : "+OK logged on\r\n"_ba;
        return reply;
    }

    Responder responder;
    {
        QMutexLocker lock(&m_mutex);
        // Logon commands arrive before loggedOn is set, so they are not logged; a scripted
        // responder cannot set loggedOn, so scripting the logon command leaves it unset.
        if (connection.loggedOn)
            m_commands[connection.index].append(command);
        const QByteArray upper = command.toUpper();
        // Longest matching prefix wins, and among rules of equal length the first added: for
        // "fetch 1 body", rules "FETCH" and "FETCH 1" both match and "FETCH 1" is chosen.
        Rule* best = nullptr;
        for (Rule& rule : m_rules) {
            if (rule.times == 0 || !upper.startsWith(rule.command))
                continue;
            if (!best || rule.command.size() > best->command.size())
                best = &rule;
        }
        if (best) {
            if (best->times > 0)
                --best->times;
            // Copied out and called after the lock is released, so a responder may call the
            // server's locking methods without deadlock.
            responder = best->responder;
        }
    }
    if (responder)
        reply = responder(command);
    else if (m_protocol == Protocol::Imap)
        reply = builtInImap(connection, tag, command);
    else
        reply = builtInPop3(connection, command);
    // Each "$tag" in any IMAP reply, scripted or built-in, becomes the tag of this line.
    if (m_protocol == Protocol::Imap)
        reply.bytes.replace("$tag", tag);
    return reply;
}

ScriptedMailServer::Answer ScriptedMailServer::builtInImap(Connection& connection,
                                                           const QByteArray& tag,
                                                           const QByteArray& command)
{
    const QList<QByteArray> words = command.split(' ');
    const QByteArray name = words.value(0).toUpper();
    if (name == "CAPABILITY") {
        QMutexLocker lock(&m_mutex);
        return {"* CAPABILITY " + m_capabilities.join(' ') + "\r\n$tag OK done\r\n"};
    }
    if (name == "LOGIN") {
        connection.loggedOn = true;
        return {"$tag OK logged on\r\n"_ba};
    }
    if (name == "AUTHENTICATE" && words.value(1).toUpper() == "PLAIN") {
        if (words.size() > 2) { // SASL-IR: the credentials came with the command
            connection.loggedOn = true;
            return {"$tag OK logged on\r\n"_ba};
        }
        // The next line is taken as credentials; its tag is kept here because that line carries
        // none.
        connection.awaitingCredentials = true;
        connection.credentialsTag = tag;
        return {"+ \r\n"_ba};
    }
    if (name == "LOGOUT")
        return {"* BYE logging out\r\n$tag OK done\r\n"_ba, Then::Close};
    // Any other command gets a BAD reply rather than an error, so the connection stays open.
    return {"$tag BAD nothing scripted for this command\r\n"_ba};
}

ScriptedMailServer::Answer ScriptedMailServer::builtInPop3(Connection& connection,
                                                           const QByteArray& command)
{
    const QList<QByteArray> words = command.split(' ');
    const QByteArray name = words.value(0).toUpper();
    if (name == "CAPA") {
        QMutexLocker lock(&m_mutex);
        QByteArray lines = "+OK capabilities follow\r\n"_ba;
        for (const QByteArray& capability : std::as_const(m_capabilities))
            lines += capability + "\r\n";
        return {lines + ".\r\n"};
    }
    // USER alone does not log on; PASS completes it.
    if (name == "USER")
        return {"+OK\r\n"_ba};
    if (name == "PASS") {
        connection.loggedOn = true;
        return {"+OK logged on\r\n"_ba};
    }
    if (name == "AUTH" && words.value(1).toUpper() == "PLAIN") {
        if (words.size() > 2) {
            connection.loggedOn = true;
            return {"+OK logged on\r\n"_ba};
        }
        // The next line is taken as credentials; POP3 replies need no tag.
        connection.awaitingCredentials = true;
        return {"+ \r\n"_ba};
    }
    if (name == "QUIT")
        return {"+OK bye\r\n"_ba, Then::Close};
    return {"-ERR nothing scripted for this command\r\n"_ba};
}
