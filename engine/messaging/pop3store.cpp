#include "pop3store.h"

#include <QFileInfo>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

Pop3Store::Pop3Store(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
    : m_transfer(profile.incoming, password, profile, std::move(pump))
{}

Outcome Pop3Store::request(const QByteArray& path, const char* command, QByteArray* answer,
                           CurlTransfer::Stage stage)
{
    CURL* c = m_transfer.handle();
    const QByteArray url = m_transfer.url(path);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command);
    // Commands without a listing must not wait for one.
    curl_easy_setopt(c, CURLOPT_NOBODY, answer ? 0L : 1L);
    if (answer)
        m_transfer.receiveInto(answer);
    else
        m_transfer.receiveNothing();
    return m_transfer.perform(stage);
}

Outcome Pop3Store::open()
{
    return request("/"_ba, "NOOP", nullptr, CurlTransfer::Stage::Logon);
}

Outcome Pop3Store::list(QStringList& keys)
{
    keys.clear();
    m_sizes.clear();
    QByteArray answer;
    const Outcome result = request("/"_ba, nullptr, &answer, CurlTransfer::Stage::Receive);
    if (!result.ok())
        return result;
    // One "number size" line per message, in the server's order.
    const QList<QByteArray> lines = answer.split('\n');
    for (const QByteArray& untrimmed : lines) {
        const QByteArray line = untrimmed.trimmed();
        const qsizetype blank = line.indexOf(' ');
        bool ok = false;
        const uint n = (blank < 0 ? line : line.left(blank)).toUInt(&ok);
        if (!ok || n == 0)
            continue;
        const QString key = QString::number(n);
        if (blank > 0) {
            const qint64 size = line.mid(blank + 1).trimmed().toLongLong(&ok);
            if (ok)
                m_sizes.insert(key, size);
        }
        if (!m_removed.contains(key))
            keys.append(key);
    }
    return Outcome::success();
}

Outcome Pop3Store::fetch(const QString& key, const QString& spoolPath)
{
    if (m_removed.contains(key))
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    if (!m_transfer.receiveIntoFile(spoolPath))
        return Outcome::failure(ErrorCode::CallFailed, u"Cannot create " + spoolPath);
    CURL* c = m_transfer.handle();
    const QByteArray url = m_transfer.url("/" + key.toLatin1());
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    const Outcome result = m_transfer.perform(CurlTransfer::Stage::Receive);
    if (!result.ok())
        return result;
    const qint64 received = QFileInfo(spoolPath).size();
    if (received == 0)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    // libcurl ends a retrieval without an error when the connection closes
    // before the message's closing line: a message cut off by a server that
    // died or a line that dropped would be taken as whole. The listing says
    // how long it is (the exact size, as the protocol requires); a shorter
    // one is tried again later, never written out.
    const qint64 listed = m_sizes.value(key, -1);
    if (received < listed)
        return Outcome::failure(ErrorCode::NetworkError,
                                u"The connection was lost while message "_s + key + u" was read (" +
                                    QString::number(received) + u" of " + QString::number(listed) +
                                    u" octets)");
    return result;
}

Outcome Pop3Store::remove(const QString& key)
{
    const Outcome result =
        request("/" + key.toLatin1(), "DELE", nullptr, CurlTransfer::Stage::Receive);
    if (result.ok())
        m_removed.insert(key);
    return result;
}
