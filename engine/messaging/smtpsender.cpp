#include "smtpsender.h"

#include "fileerrors.h"

#include <QFile>
#include <QSysInfo>

#include <cctype>
#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The name this host greets the server with (the URL's path).
QByteArray greetingName()
{
    QByteArray host = QUrl::toAce(QSysInfo::machineHostName());
    for (char& c : host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            c = '-';
    }
    return host.isEmpty() ? "localhost"_ba : host;
}

size_t readFromFd(char* buffer, size_t size, size_t count, void* fdPointer)
{
    const int fd = *static_cast<int*>(fdPointer);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size * count);
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
}

// Counts, from the commands and replies libcurl shows, the recipients that
// the server took in one transaction before it refused one.
struct RecipientReplies
{
    int accepted = 0;
    bool tooMany = false; // the refusal says "too many recipients"
    bool refused = false;
    bool awaitingReply = false;
};

// 452 to a RCPT: too many recipients for one transaction (Postfix past
// 1,000; RFC 5321 lets a server stop at 100); those past it were not refused
// for themselves. With an enhanced status code it is 4.5.3: a 452 4.2.2 is
// a full mailbox, which no smaller batch helps.
bool saysTooMany(std::string_view reply)
{
    if (reply.substr(0, 4) != "452 ")
        return false;
    const std::string_view rest = reply.substr(4);
    const bool enhanced = rest.size() >= 2 && rest[0] >= '2' && rest[0] <= '5' && rest[1] == '.';
    return !enhanced || rest.substr(0, 6) == "4.5.3 " || rest == "4.5.3";
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* repliesPointer)
{
    auto* replies = static_cast<RecipientReplies*>(repliesPointer);
    const std::string_view line(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        replies->awaitingReply = line.size() >= 8 && (line.substr(0, 8) == "RCPT TO:");
    } else if (type == CURLINFO_HEADER_IN && replies->awaitingReply && line.size() >= 4 &&
               line[3] != '-') { // the last line of a reply
        replies->awaitingReply = false;
        if (line[0] == '2') {
            ++replies->accepted;
        } else if (!replies->refused) {
            std::string_view reply = line;
            while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
                reply.remove_suffix(1);
            replies->refused = true;
            replies->tooMany = saysTooMany(reply);
        }
    }
    return 0;
}

struct SlistFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

SmtpSender::SmtpSender(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
    : m_transfer(profile.outgoing, password, profile, std::move(pump))
    , m_url(m_transfer.url("/" + greetingName()))
{}

Outcome SmtpSender::open()
{
    CURL* c = m_transfer.handle();
    curl_easy_setopt(c, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
    return m_transfer.perform(CurlTransfer::Stage::Logon);
}

Outcome SmtpSender::send(const QString& from, const QStringList& recipients,
                         const QString& spoolPath, qint64 size)
{
    // A server that takes only so many recipients at a time gets the message
    // once for each batch it takes, each in a transaction of its own.
    for (qsizetype start = 0; start < recipients.size();) {
        const qsizetype batch = m_batch > 0 ? m_batch : recipients.size();
        int accepted = 0;
        bool tooMany = false;
        const Outcome sent =
            sendOnce(from, recipients.mid(start, batch), spoolPath, size, accepted, tooMany);
        if (sent.ok()) {
            start += batch;
        } else if (tooMany && accepted > 0) {
            m_batch = accepted; // the same recipients again, fewer at a time
        } else {
            return sent;
        }
    }
    return Outcome::success();
}

Outcome SmtpSender::sendOnce(const QString& from, const QStringList& recipients,
                             const QString& spoolPath, qint64 size, int& accepted, bool& tooMany)
{
    int fd = ::open(QFile::encodeName(spoolPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Outcome::failure(ErrorCode::CallFailed,
                                u"Cannot read " + spoolPath + u": " + SystemErrorText(errno));

    std::unique_ptr<curl_slist, SlistFree> rcpt;
    for (const QString& r : recipients) {
        const QByteArray angle = '<' + r.toUtf8() + '>';
        curl_slist* grown = curl_slist_append(rcpt.get(), angle.constData());
        if (!grown) {
            ::close(fd);
            return Outcome::failure(ErrorCode::CallFailed, u"Out of memory"_s);
        }
        rcpt.release();
        rcpt.reset(grown);
    }
    const QByteArray mailFrom = '<' + from.toUtf8() + '>';

    CURL* c = m_transfer.handle();
    curl_easy_setopt(c, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readFromFd);
    curl_easy_setopt(c, CURLOPT_READDATA, &fd);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    // libcurl shows commands and replies only to a debug function; what it
    // shows is only counted here, never kept (it holds the credentials).
    RecipientReplies replies;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    const Outcome result = m_transfer.perform(CurlTransfer::Stage::Send);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, nullptr);
    ::close(fd);
    accepted = replies.accepted;
    tooMany = replies.tooMany;
    return result;
}
