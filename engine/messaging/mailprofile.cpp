#include "mailprofile.h"

#include "configfolder.h"
#include "mailaddress.h"

#include <QSettings>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

namespace {

bool oneOf(const QString& scheme, std::initializer_list<const char16_t*> schemes)
{
    for (const char16_t* s : schemes) {
        if (scheme == QStringView(s))
            return true;
    }
    return false;
}

// A URL of an allowed scheme: a server with a host, or a maildir with an
// absolute path. Empty is allowed (that direction is unused).
bool checkUrl(const QString& text, std::initializer_list<const char16_t*> schemes, QUrl& url,
              QString& problem, const QString& key)
{
    url = QUrl();
    if (text.trimmed().isEmpty())
        return true;
    url = QUrl(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // The problem texts go to the log and to notifications: a password
    // someone wrote into the URL must not go with them.
    const QString shown = UrlForDisplay(text);
    if (!url.isValid() || !oneOf(scheme, schemes)) {
        problem = key + u" is not a supported address: " + shown;
        return false;
    }
    if (scheme == u"maildir") {
        if (!url.host().isEmpty() || !url.path().startsWith(u'/')) {
            problem = key + u" must name an absolute folder (maildir:///path): " + shown;
            return false;
        }
    } else if (url.host().isEmpty()) {
        problem = key + u" names no server: " + shown;
        return false;
    }
    // IMAP LOGIN and POP3 USER are lines of text.
    if (HoldsLineBreakOrNul(url.userName(QUrl::FullyDecoded).toUtf8())) {
        problem =
            key + u" has a user name with a line break or NUL, which no server takes: " + shown;
        return false;
    }
    // The password comes with the logon only.
    url.setPassword(QString());
    return true;
}

// Control characters as %XX: a problem text goes into the log one line at
// a time.
QString withControlsEncoded(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += u'%' + QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper();
        else
            shown += c;
    }
    return shown;
}

bool isTrue(const QString& value)
{
    const QString v = value.trimmed().toLower();
    return v == u"true" || v == u"1" || v == u"yes" || v == u"on";
}

} // namespace

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool HoldsLineBreakOrNul(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

bool RequiresTls(const MailProfile& profile, const QUrl& server)
{
    const QString scheme = server.scheme();
    if (scheme != u"imap" && scheme != u"pop3" && scheme != u"smtp")
        return false;
    // SMTP carries mail on to other hosts: it always insists on STARTTLS.
    if (scheme == u"smtp")
        return true;
    return !profile.allowPlainText && (!profile.proxy.isEmpty() || !IsLoopbackHost(server.host()));
}

std::optional<QUrl> CheckProxy(const QString& text, QString& problem)
{
    if (text.trimmed().isEmpty())
        return QUrl();
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() ||
        !oneOf(url.scheme(), {u"http", u"https", u"socks4", u"socks4a", u"socks5", u"socks5h"}) ||
        url.host().isEmpty() || !(path.isEmpty() || path == u"/") || url.hasQuery() ||
        url.hasFragment()) {
        problem = u"Proxy is not a proxy address (http, https, socks4, socks4a, socks5 or "
                  u"socks5h, with a host): "_s +
                  UrlForDisplay(text);
        return std::nullopt;
    }
    return url;
}

QString UrlForDisplay(const QString& text)
{
    const QUrl tolerant(text.trimmed(), QUrl::TolerantMode);
    if (tolerant.isValid() && !tolerant.password().isEmpty())
        return withControlsEncoded(tolerant.toDisplayString(QUrl::RemovePassword));
    // Something QUrl cannot take apart, or takes for another scheme
    // ("user:secret@host" has the scheme "user"): cut whatever follows a
    // colon in the user part ("scheme://user:secret@host").
    const qsizetype start = text.indexOf(u"://");
    const qsizetype at = text.lastIndexOf(u'@');
    const qsizetype colon = text.indexOf(u':', start < 0 ? 0 : start + 3);
    if (at < 0 || colon < 0 || colon > at)
        return withControlsEncoded(text);
    return withControlsEncoded(text.left(colon) + text.mid(at));
}

QString MailProfilesFilePath()
{
    return ConfigFolder() + u"/mailprofiles.conf";
}

std::optional<MailProfile> FindMailProfile(const QString& name, QString& problem)
{
    QSettings store(MailProfilesFilePath(), QSettings::IniFormat);
    if (store.status() == QSettings::AccessError) {
        problem = u"Cannot read " + MailProfilesFilePath();
        return std::nullopt;
    }
    if (name.isEmpty() || name.contains(u'/') || !store.childGroups().contains(name)) {
        problem = u"Unknown messaging profile: " + name;
        return std::nullopt;
    }
    store.beginGroup(name);

    MailProfile p;
    p.name = name;
    if (!checkUrl(store.value(u"Incoming"_s).toString(),
                  {u"imap", u"imaps", u"pop3", u"pop3s", u"maildir"}, p.incoming, problem,
                  u"Incoming"_s) ||
        !checkUrl(store.value(u"Outgoing"_s).toString(), {u"smtp", u"smtps", u"maildir"},
                  p.outgoing, problem, u"Outgoing"_s))
        return std::nullopt;
    if (p.incoming.isEmpty() && p.outgoing.isEmpty()) {
        problem = u"Messaging profile " + name + u" has neither Incoming nor Outgoing";
        return std::nullopt;
    }

    p.from = store.value(u"From"_s).toString().trimmed();
    p.displayName = store.value(u"DisplayName"_s).toString().trimmed();
    if (!p.from.isEmpty() && !IsValidMailAddress(p.from)) {
        problem = u"From is not a valid address: " + p.from;
        return std::nullopt;
    }
    if (!p.outgoing.isEmpty() && p.from.isEmpty()) {
        problem = u"Messaging profile " + name + u" sends mail but has no From";
        return std::nullopt;
    }

    const QString verify = store.value(u"TlsVerify"_s, u"true"_s).toString().trimmed().toLower();
    p.tlsVerify = !(verify == u"false" || verify == u"0" || verify == u"no" || verify == u"off");
    p.allowPlainText = isTrue(store.value(u"AllowPlainText"_s).toString());
    p.caFile = store.value(u"CaFile"_s).toString().trimmed();
    bool ok = false;
    const int timeout = store.value(u"TimeoutSeconds"_s).toString().toInt(&ok);
    p.timeoutSeconds = ok && timeout > 0 ? timeout : DefaultTimeoutSeconds;
    const std::optional<QUrl> proxy = CheckProxy(store.value(u"Proxy"_s).toString(), problem);
    if (!proxy)
        return std::nullopt;
    p.proxy = *proxy;
    return p;
}
