#include "imapstore.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Inbox = "/INBOX"_ba;

// The number in "* STATUS INBOX (MESSAGES 42)".
qint64 statusMessages(const QByteArray& answer)
{
    static const QRegularExpression re(u"MESSAGES\\s+(\\d+)"_s);
    const auto m = re.match(QString::fromLatin1(answer));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

bool ParseImapSequenceSet(const QByteArray& set, qsizetype limit, QList<quint32>& numbers)
{
    numbers.clear();
    if (set.trimmed().isEmpty())
        return true;
    const QList<QByteArray> items = set.trimmed().split(',');
    for (const QByteArray& item : items) {
        bool okFirst = false, okLast = true;
        const qsizetype colon = item.indexOf(':');
        const quint32 first = (colon < 0 ? item : item.left(colon)).toUInt(&okFirst);
        const quint32 last = colon < 0 ? first : item.mid(colon + 1).toUInt(&okLast);
        if (!okFirst || !okLast || first == 0 || last == 0)
            return false;
        const auto [lo, hi] = std::minmax(first, last);
        if (qsizetype(hi - lo) >= limit - numbers.size())
            return false;
        for (quint64 n = lo; n <= hi; ++n)
            numbers.append(quint32(n));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return true;
}

ImapStore::ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
    : m_transfer(profile.incoming, password, profile, std::move(pump))
{}

Outcome ImapStore::command(const QByteArray& path, const QByteArray& request, QByteArray* answer,
                           CurlTransfer::Stage stage)
{
    CURL* c = m_transfer.handle();
    const QByteArray url = m_transfer.url(path);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.isEmpty() ? nullptr : request.constData());
    if (answer)
        m_transfer.receiveInto(answer);
    else
        m_transfer.receiveNothing();
    return m_transfer.perform(stage);
}

Outcome ImapStore::open()
{
    return command("/"_ba, "NOOP"_ba, nullptr, CurlTransfer::Stage::Logon);
}

Outcome ImapStore::list(QStringList& keys)
{
    keys.clear();
    // The count first: a listing that comes back shorter was cut off (plain
    // UID SEARCH answers are, past 16 KB), and a listing must never look
    // complete when it is not.
    QByteArray status;
    Outcome result =
        command("/"_ba, "STATUS INBOX (MESSAGES)"_ba, &status, CurlTransfer::Stage::Receive);
    if (!result.ok())
        return result;
    const qint64 expected = statusMessages(status);
    if (expected < 0)
        return Outcome::failure(ErrorCode::NetworkError,
                                u"Unexpected answer to STATUS: "_s +
                                    QString::fromUtf8(status.left(200)).trimmed());
    if (expected == 0)
        return Outcome::success();

    QByteArray search;
    result =
        command(Inbox, "UID SEARCH RETURN (ALL) ALL"_ba, &search, CurlTransfer::Stage::Receive);
    if (!result.ok())
        return result;

    // "* ESEARCH (TAG "A4") UID ALL 1:3,7": the set follows ALL; no ALL
    // means no message.
    QList<quint32> uids;
    static const QRegularExpression re(u"\\bALL\\s+([0-9:,]+)"_s);
    const auto m = re.match(QString::fromLatin1(search));
    const qsizetype limit = expected + 100000;
    if (m.hasMatch() && !ParseImapSequenceSet(m.captured(1).toLatin1(), limit, uids))
        return Outcome::failure(ErrorCode::NetworkError, u"Unreadable message listing"_s);
    if (uids.size() < expected)
        return Outcome::failure(
            ErrorCode::NetworkError,
            u"Incomplete message listing: %1 of %2 messages"_s.arg(uids.size()).arg(expected));
    for (const quint32 uid : std::as_const(uids))
        keys.append(QString::number(uid));
    return Outcome::success();
}

Outcome ImapStore::fetch(const QString& key, const QString& spoolPath)
{
    if (!m_transfer.receiveIntoFile(spoolPath))
        return Outcome::failure(ErrorCode::CallFailed, u"Cannot create " + spoolPath);
    CURL* c = m_transfer.handle();
    const QByteArray url = m_transfer.url(Inbox + ";UID=" + key.toLatin1());
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    const Outcome result = m_transfer.perform(CurlTransfer::Stage::Receive);
    if (result.ok() && QFileInfo(spoolPath).size() == 0)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: UID " + key);
    return result;
}

Outcome ImapStore::remove(const QString& key)
{
    // Flag and expunge this one message (UIDPLUS): durable on the server
    // before the next message is taken, and never touching another.
    const QByteArray uid = key.toLatin1();
    Outcome result = command(Inbox, "UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)", nullptr,
                             CurlTransfer::Stage::Receive);
    if (result.ok())
        result = command(Inbox, "UID EXPUNGE " + uid, nullptr, CurlTransfer::Stage::Receive);
    return result;
}
