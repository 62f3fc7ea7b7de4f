#include "smtpsender.h"

#include "fileerrors.h"

#include <QFile>
#include <QSysInfo>

#include <cctype>
#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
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
    m_transfer.receiveNothing();
    return m_transfer.perform(CurlTransfer::Stage::Logon);
}

Outcome SmtpSender::send(const QString& from, const QStringList& recipients,
                         const QString& spoolPath, qint64 size)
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
    m_transfer.receiveNothing();
    const Outcome result = m_transfer.perform(CurlTransfer::Stage::Send);
    ::close(fd);
    return result;
}
