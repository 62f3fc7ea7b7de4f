#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <thread>

// An IMAP or POP3 server for tests that answers each command line as the
// test scripted it, on 127.0.0.1 (clear text, which loopback allows) and on
// its own thread, since the client under test blocks the thread that calls
// it. It does the logon itself, as libcurl asks for it (greeting,
// CAPABILITY or CAPA, LOGIN, USER and PASS, AUTHENTICATE or AUTH PLAIN with
// or without an initial response), and keeps everything it was sent.
//
// Connections are served one after the other, each from the greeting on;
// the script holds across them.
class ScriptedMailServer
{
public:
    enum class Protocol
    {
        Imap,
        Pop3
    };
    // What the server does once an answer's bytes are out.
    enum class Then
    {
        Continue,
        // Ends the connection: the client reads every byte sent, then its end.
        Close,
        // Answers nothing more on this connection, though it keeps reading.
        Silence,
    };
    struct Answer
    {
        // Sent as they are, except that "$tag" becomes the command's tag
        // (IMAP).
        QByteArray bytes;
        Then then = Then::Continue;
        // 0: all at once; else a byte at a time, this many a second (a
        // server that drags a transfer out).
        int bytesPerSecond = 0;
    };
    // Makes the answer from the command line (without tag and line end).
    using Responder = std::function<Answer(const QByteArray& command)>;

    explicit ScriptedMailServer(Protocol protocol);
    ~ScriptedMailServer();
    ScriptedMailServer(const ScriptedMailServer&) = delete;
    ScriptedMailServer& operator=(const ScriptedMailServer&) = delete;

    // The port it listens on; 0 when it could not listen.
    int port() const { return m_port; }
    // "imap://user@127.0.0.1:port" or "pop3://...".
    QUrl url(const QString& user = QStringLiteral("user1")) const;

    // IMAP: the CAPABILITY list, before and after the logon (AUTH=PLAIN and
    // SASL-IR decide how libcurl logs on; without AUTH= it uses LOGIN).
    // POP3: the lines of the CAPA answer (SASL PLAIN for AUTH, USER for
    // USER and PASS).
    void setCapabilities(const QList<QByteArray>& capabilities);
    void setGreeting(const QByteArray& greeting);

    // Answers the commands that begin with `command` (after the tag, case
    // aside) the next `times` times, or always (-1). The longest `command`
    // that matches wins; of equal ones, the first scripted that is not used
    // up. Commands nothing matches get the built-in logon and logoff
    // answers, or else a refusal (BAD, -ERR).
    void on(const QByteArray& command, const Answer& answer, int times = -1);
    void on(const QByteArray& command, Responder responder, int times = -1);

    // Every byte received, all connections together.
    QByteArray received() const;
    // The command lines of connection `connection` (from 0) after the logon,
    // without tags and line ends, in order.
    QList<QByteArray> commands(int connection = 0) const;
    int connectionCount() const;

private:
    struct Rule
    {
        QByteArray command;
        Responder responder;
        int times = -1;
    };
    struct Connection;

    void serve();
    void serveConnection(int fd);
    // The answer to one line the client sent.
    Answer answer(Connection& connection, const QByteArray& line);
    Answer builtInImap(Connection& connection, const QByteArray& tag, const QByteArray& command);
    Answer builtInPop3(Connection& connection, const QByteArray& command);
    // Waits until `fd` is ready for `events` (or closed); false when the
    // server is to stop.
    bool waitFor(int fd, short events);
    bool sendAll(int fd, const QByteArray& bytes);
    // A byte at a time, `bytesPerSecond` a second; false when the client left
    // or the server is to stop.
    bool sendSlowly(int fd, const QByteArray& bytes, int bytesPerSecond);

    Protocol m_protocol;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1}; // written to when the server is to stop
    std::thread m_thread;
    std::atomic<bool> m_stop = false;

    mutable QMutex m_mutex;
    QList<QByteArray> m_capabilities;
    QByteArray m_greeting;
    QList<Rule> m_rules;
    QByteArray m_received;
    QList<QList<QByteArray>> m_commands;
};
