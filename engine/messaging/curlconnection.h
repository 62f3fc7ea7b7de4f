#pragma once

#include "curltransfer.h"

#include <QByteArray>
#include <QString>

#include <functional>

// A connection to an IMAP or POP3 server that our own client speaks on.
// libcurl makes it (connect-only mode): it connects, upgrades with STARTTLS
// or starts with TLS, verifies the certificate with SNI, keeps the clear-text
// rule and logs on, exactly as the URL transfers did; from then on the bytes
// are ours. Each wait for the server lasts at most the profile's time-out and
// pumps the engine's events meanwhile.
//
// After the first failure (time-out, lost connection, or one the client
// reports with fail()) the connection is dead: every later call returns that
// failure, so that nothing is read from a connection out of step.
class CurlConnection
{
public:
    // Sees every command sent and every piece received (for tests and
    // diagnosis). Nothing secret passes: the logon is libcurl's.
    using Transcript = std::function<void(bool fromServer, const QByteArray& bytes)>;

    CurlConnection(const QUrl& url, const QByteArray& password, const MailProfile& profile,
                   PumpFunction pump);

    Outcome open();
    Outcome send(const QByteArray& bytes);
    // Sends command lines together, each ended with CRLF. A line holding CR,
    // LF or NUL would carry a command of someone else's (a user name could
    // log on and then delete): then nothing is sent, and the connection is
    // dead, since the caller expects answers to every line.
    Outcome sendCommands(const QList<QByteArray>& lines);
    // Appends what the server sent next to `bytes`, waiting for it up to the
    // time-out. `closed` says that the server ended the connection.
    Outcome receive(QByteArray& bytes, bool& closed);
    // As receive(), but waits at most `milliseconds` and is content with
    // nothing (`bytes` unchanged) when the server stayed silent.
    Outcome receiveWithin(qint64 milliseconds, QByteArray& bytes, bool& closed);

    // Marks the connection dead with `failure`, which is returned.
    Outcome fail(const Outcome& failure);
    // Marks it dead with a NetworkError saying `what`, naming the server.
    Outcome failWith(const QString& what);
    // Marks it dead after its answers could not be read: what the server
    // sent is named with the server; another failure (a spool file that
    // cannot be written) is this machine's and keeps its own words.
    Outcome failReading(const Outcome& failure);
    // A command the server refused (the connection lives on): its name and
    // the server's words.
    Outcome refusal(const QByteArray& command, const QByteArray& serverText) const;
    const Outcome& failure() const { return m_failure; }
    // What the server said, as an error text may quote it: without the
    // password, and not too long.
    QString serverWords(const QByteArray& text) const;

    // "host:port", and a description without the password, for error texts.
    QString serverName() const { return m_transfer.serverName(); }
    QString withoutPassword(const QString& text) const { return m_transfer.withoutPassword(text); }
    // The same for a server's bytes as they came: read as UTF-8 where they
    // are, else byte for byte.
    QByteArray withoutPassword(const QByteArray& bytes) const;

    void setTranscript(Transcript transcript) { m_transcript = std::move(transcript); }

private:
    enum class Wait
    {
        Readable,
        Writable
    };
    enum class Waited
    {
        Ready, // or closed, or an error the next call reports
        TimedOut,
        Abandoned // the pump asked for it: the connection is dead
    };
    // Waits until the socket is ready or `deadline` (steady milliseconds)
    // passes.
    Waited waitFor(Wait what, qint64 deadline);
    Outcome receiveUntil(qint64 deadline, bool quietIsError, QByteArray& bytes, bool& closed);
    // Serves the engine's events if it has not for a while; false (and the
    // connection dead) when the pump asks to abandon the connection.
    bool pumpNowAndThen();

    CurlTransfer m_transfer;
    PumpFunction m_pump;
    qint64 m_timeoutMs;
    qint64 m_lastPumpMs = 0;
    Outcome m_failure;
    Transcript m_transcript;
};
