/*
 * Sends and receives raw bytes on a libcurl connect-only transfer, waiting on its socket with poll
 * in slices of at most PumpEveryMs so that the engine's pump keeps running during long waits. The
 * first failure is kept in m_failure: once it is set, send and receive return it unchanged, and
 * later failures do not replace it. open makes the connection before any send or receive. Texts
 * from the server and from error messages pass through withoutPassword before they reach an
 * Outcome. A pump that reports a stop abandons the wait and records AbandonedOnStop.
 */
#include "curlconnection.h"

#include <QStringDecoder>

#include <chrono>
#include <curl/curl.h>
#include <poll.h>

using namespace Qt::StringLiterals;

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How often the engine's events are served during a long wait.
constexpr qint64 PumpEveryMs = 50;

constexpr qsizetype ReceiveChunk = 64 * 1024;

} // namespace

// A profile timeout of zero or less falls back to DefaultTimeoutSeconds; the value is kept in
// milliseconds, e.g. 30 seconds gives 30000.
CurlConnection::CurlConnection(const QUrl& url, const QByteArray& password,
                               const MailProfile& profile, PumpFunction pump)
    : m_transfer(url, password, profile, pump)
    , m_pump(std::move(pump))
    , m_timeoutMs(1000LL *
                  (profile.timeoutSeconds > 0 ? profile.timeoutSeconds : DefaultTimeoutSeconds))
{}

Outcome CurlConnection::open()
{
    const Outcome result = m_transfer.connectOnly();
    if (!result.ok())
        m_failure = result;
    return result;
}

// Only the first failure is kept and returned, so callers see the original cause even after a
// later error.
Outcome CurlConnection::fail(const Outcome& failure)
{
    if (m_failure.ok())
        m_failure = failure;
    return m_failure;
}

Outcome CurlConnection::failWith(const QString& what)
{
    return fail(Outcome::failure(ErrorCode::NetworkError,
                                 withoutPassword(what + u" (" + serverName() + u')')));
}

// Network errors get the server name and the password mask; errors of any other code are kept as
// they are.
Outcome CurlConnection::failReading(const Outcome& failure)
{
    if (failure.error != ErrorCode::NetworkError)
        return fail(failure);
    return failWith(failure.description);
}

Outcome CurlConnection::refusal(const QByteArray& command, const QByteArray& serverText) const
{
    return Outcome::failure(ErrorCode::NetworkError,
                            u"The server refused "_s + QString::fromLatin1(command) + u" (" +
                                serverName() + u"): " + serverWords(serverText));
}

QByteArray CurlConnection::withoutPassword(const QByteArray& bytes) const
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // Bytes that are valid UTF-8 are masked as UTF-8; any others are read as Latin-1, one
    // character per byte, so masking can turn them back into bytes.
    if (!utf8.hasError())
        return withoutPassword(text).toUtf8();
    return withoutPassword(QString::fromLatin1(bytes)).toLatin1();
}

QString CurlConnection::serverWords(const QByteArray& text) const
{
    // Blotted out before it is cut, which could leave part of an echoed
    // credential that the mask no longer recognises.
    return withoutPassword(QString::fromUtf8(text)).left(400).trimmed();
}

CurlConnection::Waited CurlConnection::waitFor(Wait what, qint64 deadline)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_transfer.handle(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD)
        return Waited::Ready; // the next call says what is wrong
    for (;;) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return Waited::TimedOut;
        pollfd p{socket, short(what == Wait::Readable ? POLLIN : POLLOUT), 0};
        // Each poll lasts at most PumpEveryMs, or less when the deadline is nearer; the pump runs
        // after every poll, even one that found the socket ready.
        const int ready = ::poll(&p, 1, int(std::min(left, PumpEveryMs)));
        if (!pumpNowAndThen())
            return Waited::Abandoned;
        // A poll error returns -1, which also counts as Ready; the next send or receive call then
        // reports the problem.
        if (ready != 0)
            return Waited::Ready;
    }
}

bool CurlConnection::pumpNowAndThen()
{
    const qint64 now = nowMs();
    // m_lastPumpMs limits the pump to once per PumpEveryMs however often this is called; a pump
    // that returns false records the stop as the failure.
    if (m_pump && now - m_lastPumpMs >= PumpEveryMs) {
        m_lastPumpMs = now;
        if (!m_pump()) {
            fail(AbandonedOnStop(serverName()));
            return false;
        }
    }
    return true;
}

Outcome CurlConnection::send(const QByteArray& bytes)
{
    if (!m_failure.ok())
        return m_failure;
    if (m_transcript)
        m_transcript(false, bytes);
    if (!pumpNowAndThen())
        return m_failure;
    qsizetype done = 0;
    while (done < bytes.size()) {
        size_t sent = 0;
        const CURLcode code = curl_easy_send(m_transfer.handle(), bytes.constData() + done,
                                             size_t(bytes.size() - done), &sent);
        // Each wait for a writable socket starts a fresh full timeout, so the limit is on time
        // without progress, not on the whole send; partial sends advance `done`.
        if (code == CURLE_AGAIN) {
            const Waited waited = waitFor(Wait::Writable, nowMs() + m_timeoutMs);
            if (waited == Waited::Abandoned)
                return m_failure;
            if (waited == Waited::TimedOut)
                return failWith(
                    u"The server took nothing for %1 seconds"_s.arg(m_timeoutMs / 1000));
            continue;
        }
        if (code != CURLE_OK)
            return failWith(u"The connection was lost while sending: "_s +
                            QString::fromUtf8(curl_easy_strerror(code)));
        done += qsizetype(sent);
    }
    return Outcome::success();
}

Outcome CurlConnection::sendCommands(const QList<QByteArray>& lines)
{
    QByteArray text;
    for (const QByteArray& line : lines) {
        // Every line is checked before anything is sent, so one bad line sends none of the batch.
        if (HoldsLineBreakOrNul(line))
            return fail(Outcome::failure(ErrorCode::CallFailed,
                                         u"A command holding a line break or NUL was not sent ("_s +
                                             serverName() + u')'));
        text += line + "\r\n";
    }
    return send(text);
}

Outcome CurlConnection::receive(QByteArray& bytes, bool& closed)
{
    return receiveUntil(nowMs() + m_timeoutMs, true, bytes, closed);
}

Outcome CurlConnection::receiveWithin(qint64 milliseconds, QByteArray& bytes, bool& closed)
{
    return receiveUntil(nowMs() + milliseconds, false, bytes, closed);
}

Outcome CurlConnection::receiveUntil(qint64 deadline, bool quietIsError, QByteArray& bytes,
                                     bool& closed)
{
    closed = false;
    if (!m_failure.ok())
        return m_failure;
    // Also while bytes keep coming: a long message must not keep the
    // engine's clients waiting, nor a server that sends a byte at a time
    // hold off a stop.
    if (!pumpNowAndThen())
        return m_failure;
    // New bytes are appended after what `bytes` already holds.
    const qsizetype start = bytes.size();
    // The buffer grows by one chunk to receive into directly; each exit trims it back to what was
    // received.
    bytes.resize(start + ReceiveChunk);
    for (;;) {
        size_t got = 0;
        // Read first: TLS may hold decrypted bytes that the socket no longer
        // shows as readable.
        const CURLcode code =
            curl_easy_recv(m_transfer.handle(), bytes.data() + start, size_t(ReceiveChunk), &got);
        if (code == CURLE_AGAIN) {
            const Waited waited = waitFor(Wait::Readable, deadline);
            if (waited == Waited::Ready)
                continue;
            bytes.resize(start);
            if (waited == Waited::Abandoned)
                return m_failure;
            // receiveWithin takes a quiet deadline as success with no new bytes; receive takes it
            // as a failure.
            if (!quietIsError)
                return Outcome::success();
            return failWith(u"The server sent nothing for %1 seconds"_s.arg(m_timeoutMs / 1000));
        }
        bytes.resize(start + qsizetype(got));
        if (code != CURLE_OK)
            return failWith(u"The connection was lost: "_s +
                            QString::fromUtf8(curl_easy_strerror(code)));
        // A successful read of zero bytes means the server closed the connection; the transcript
        // gets only the newly received bytes.
        if (got == 0)
            closed = true;
        else if (m_transcript)
            m_transcript(true, bytes.mid(start));
        return Outcome::success();
    }
}
