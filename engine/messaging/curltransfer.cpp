#include "curltransfer.h"

#include "fileerrors.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void initialiseOnce()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(done);
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The reply code at the start of a server line ("550 5.1.1 ..."), or 0.
int replyCode(const QString& line)
{
    if (line.size() < 3)
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : 0;
}

constexpr qint64 PumpEveryMs = 50;

} // namespace

Outcome AbandonedOnStop(const QString& serverName)
{
    return Outcome::failure(ErrorCode::NetworkError,
                            u"The transfer was ended by a stop request ("_s + serverName + u')');
}

CurlTransfer::CurlTransfer(const QUrl& url, const QByteArray& password, const MailProfile& profile,
                           PumpFunction pump)
    : m_server(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                            QUrl::RemoveUserInfo))
    , m_user(url.userName(QUrl::FullyDecoded).toUtf8())
    , m_password(password)
    , m_mask({password, profile.proxy.password(QUrl::FullyDecoded).toUtf8()})
    , m_pump(std::move(pump))
{
    initialiseOnce();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    CURL* c = m_curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    // A connect time-out, and an inactivity time-out: less than one byte a
    // second for that long ends the transfer. A large transfer that moves
    // may take as long as it needs.
    const long timeout =
        profile.timeoutSeconds > 0 ? profile.timeoutSeconds : DefaultTimeoutSeconds;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);

    // Plain imap://, pop3:// and smtp:// upgrade with STARTTLS. SMTP insists on
    // it, since it carries credentials and mail to other hosts; IMAP and POP3
    // insist unless the server is this machine or the profile allows clear
    // text for it (a password must not cross a network in the clear because
    // a server, or someone in between, left STARTTLS out). The implicit-TLS
    // schemes are TLS from the start.
    const QString scheme = m_server.scheme();
    if (RequiresTls(profile, m_server))
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    else if (scheme == u"imap" || scheme == u"pop3")
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, profile.tlsVerify ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, profile.tlsVerify ? 2L : 0L);
    if (!profile.caFile.isEmpty()) {
        // An extra trusted CA beside the system's own bundle: the file and the
        // system folder are both searched.
        curl_easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(profile.caFile).constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    // Only the profile's own proxy, never one from the environment: a proxy
    // set there for the web would see the logon, in clear text to a
    // loopback server. ("" turns the environment's off; an empty NOPROXY
    // keeps no_proxy from bypassing the profile's.)
    const QByteArray proxy = profile.proxy.toEncoded();
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.constData());
    if (!proxy.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        // Through an HTTP proxy only as a tunnel: mail is not HTTP.
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }

    if (!m_user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.constData());
    }
}

CurlTransfer::~CurlTransfer()
{
    // Ends the session properly: QUIT (which commits POP3 deletions) or
    // LOGOUT.
    if (m_curl)
        curl_easy_cleanup(m_curl);
    std::fill(m_password.begin(), m_password.end(), '\0');
}

QByteArray CurlTransfer::url(const QByteArray& path) const
{
    return m_server.toEncoded() + path;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const size_t n = size * count;
    const QString line = QString::fromUtf8(data, qsizetype(n)).trimmed();
    // Blotted out before it is cut: a cut would leave part of an echoed
    // credential that the mask no longer recognises.
    if (!line.isEmpty())
        t->m_lastReply = t->withoutPassword(line).left(400);
    if (replyCode(line) >= 400)
        t->m_lastRefusal = t->m_lastReply;
    return n;
}

size_t CurlTransfer::onWrite(char*, size_t size, size_t count, void*)
{
    // What an SMTP server sends besides its replies is of no use.
    return size * count;
}

int CurlTransfer::onProgress(void* self, qint64, qint64, qint64 uploadTotal, qint64 uploaded)
{
    auto* t = static_cast<CurlTransfer*>(self);
    const qint64 now = nowMs();
    if (t->m_pump && now - t->m_lastPumpMs >= PumpEveryMs) {
        t->m_lastPumpMs = now;
        // Once the whole message is with the server, it may deliver it: a
        // stop must wait for the answer, or the message would be taken for
        // unsent and sent again.
        const bool messageUploaded = uploadTotal > 0 && uploaded >= uploadTotal;
        if (!t->m_pump() && !messageUploaded) {
            t->m_abandoned = true;
            return 1; // libcurl ends the transfer
        }
    }
    return 0;
}

Outcome CurlTransfer::perform(Stage stage)
{
    if (!m_curl)
        return Outcome::failure(ErrorCode::NetworkError, u"Cannot start a mail transfer"_s);
    m_lastReply.clear();
    m_lastRefusal.clear();
    m_errorBuffer[0] = '\0';
    m_abandoned = false;
    const CURLcode code = curl_easy_perform(m_curl);

    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_FROM, nullptr);

    if (code == CURLE_ABORTED_BY_CALLBACK && m_abandoned)
        return AbandonedOnStop(serverName());
    return code == CURLE_OK ? Outcome::success() : classify(code, stage);
}

Outcome CurlTransfer::connectOnly()
{
    if (m_curl) {
        const QByteArray server = url("/"_ba);
        curl_easy_setopt(m_curl, CURLOPT_URL, server.constData());
        curl_easy_setopt(m_curl, CURLOPT_CONNECT_ONLY, 1L);
    }
    return perform(Stage::Logon);
}

QString CurlTransfer::serverName() const
{
    return m_server.host() + u':' + QString::number(m_server.port());
}

Outcome CurlTransfer::classify(int code, Stage stage) const
{
    const QString what = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                          : QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    const QString server = serverName();
    // The server's own words: its refusal when it sent one (it may have said
    // goodbye since), else its last reply.
    const QString& said = m_lastRefusal.isEmpty() ? m_lastReply : m_lastRefusal;
    QString description = what + u" (" + server + u')';
    if (code == CURLE_USE_SSL_FAILED) {
        description = u"The server offers no STARTTLS, and the password is not sent in clear "
                      u"text"_s;
        // AllowPlainText lets only the incoming store go without: an SMTP
        // server carries mail on to other hosts and always gets STARTTLS.
        if (m_server.scheme() != u"smtp")
            description += u" (AllowPlainText=true in the messaging profile would allow it)";
        description += u" (" + server + u')';
    }
    if (!said.isEmpty())
        description += u": " + said;
    description = withoutPassword(description);

    switch (code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Outcome::failure(ErrorCode::LogonFailed, description);
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return Outcome::failure(ErrorCode::NotFound, description);
    default:
        break;
    }

    // The server's own refusal, read from this transfer's replies: only a
    // reply received now counts, never a stale code of an earlier one.
    const int reply = replyCode(m_lastRefusal);
    // A greeting that refuses the session (554, 421) is met again by every
    // message: it says nothing about this one.
    if (stage == Stage::Send && code == CURLE_WEIRD_SERVER_REPLY &&
        what.startsWith(u"Got unexpected smtp-server response"))
        return Outcome::failure(ErrorCode::NetworkError, description);
    if (stage == Stage::Send && reply >= 400 && reply < 600 &&
        (code == CURLE_SEND_ERROR || code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_RECV_ERROR ||
         code == CURLE_UPLOAD_FAILED)) {
        if (reply < 500)
            return Outcome::failure(ErrorCode::Busy, description);
        if (what.startsWith(u"RCPT"))
            return Outcome::failure(ErrorCode::RecipientInvalid, description);
        // A refused sender is the profile's fault, not the message's.
        if (what.startsWith(u"MAIL"))
            return Outcome::failure(ErrorCode::LogonFailed, description);
        return Outcome::failure(ErrorCode::MessageRefused, description);
    }
    // Everything else leaves the item as it is for a later cycle: the server
    // could not be reached, the connection broke, TLS failed, or the reply
    // made no sense.
    return Outcome::failure(ErrorCode::NetworkError, description);
}
