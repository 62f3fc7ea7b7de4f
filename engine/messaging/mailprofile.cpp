#include "mailprofile.h"

#include "configfolder.h"
#include "mailaddress.h"

#include <QSettings>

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
    if (!url.isValid() || !oneOf(scheme, schemes)) {
        problem = key + u" is not a supported address: " + text;
        return false;
    }
    if (scheme == u"maildir") {
        if (!url.host().isEmpty() || !url.path().startsWith(u'/')) {
            problem = key + u" must name an absolute folder (maildir:///path): " + text;
            return false;
        }
    } else if (url.host().isEmpty()) {
        problem = key + u" names no server: " + text;
        return false;
    }
    return true;
}

} // namespace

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
    p.caFile = store.value(u"CaFile"_s).toString().trimmed();
    bool ok = false;
    const int timeout = store.value(u"TimeoutSeconds"_s).toString().toInt(&ok);
    p.timeoutSeconds = ok && timeout > 0 ? timeout : DefaultTimeoutSeconds;
    return p;
}
