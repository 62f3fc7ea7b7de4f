/*
 * Turns the editor's profile fields into the incoming and outgoing URLs and plain keys of an INI
 * file read through QSettings, checks fields before saving, and takes a stored group apart into
 * fields again. save builds its URLs with IncomingUrl and OutgoingUrl; load recognises them by
 * scheme and reads host, port, user or folder back out. save does no field checks beyond requiring
 * a nonempty name; CheckMailProfile does them. Each store method opens its own QSettings on
 * MailProfilesFilePath() at every call, so nothing is kept between calls. Writes first pass
 * readable() and end in finish(), which syncs and sets the file to owner read and write.
 */
#include "mailprofilestore.h"

#include "configfolder.h"
#include "mailaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

// Key names inside each profile's group. load and save must use the same strings, or a value
// written under one name is not found under the other.
const QString KeyIncoming = u"Incoming"_s;
const QString KeyOutgoing = u"Outgoing"_s;
const QString KeyFrom = u"From"_s;
const QString KeyDisplayName = u"DisplayName"_s;
const QString KeyTlsVerify = u"TlsVerify"_s;
const QString KeyAllowPlainText = u"AllowPlainText"_s;
const QString KeyCaFile = u"CaFile"_s;
const QString KeyTimeout = u"TimeoutSeconds"_s;
const QString KeyProxy = u"Proxy"_s;

// Maps a kind to the scheme it is written with; None gives an empty string. load compares stored
// schemes against these same strings, so changing one makes profiles saved with the old scheme
// load as None.
QString incomingScheme(IncomingKind kind)
{
    switch (kind) {
    case IncomingKind::Imap:
        return u"imap"_s;
    case IncomingKind::Imaps:
        return u"imaps"_s;
    case IncomingKind::Pop3:
        return u"pop3"_s;
    case IncomingKind::Pop3s:
        return u"pop3s"_s;
    case IncomingKind::Maildir:
        return u"maildir"_s;
    case IncomingKind::None:
        break;
    }
    return {};
}

// The sending side's scheme, with the same rules as incomingScheme.
QString outgoingScheme(OutgoingKind kind)
{
    switch (kind) {
    case OutgoingKind::Smtp:
        return u"smtp"_s;
    case OutgoingKind::Smtps:
        return u"smtps"_s;
    case OutgoingKind::Maildir:
        return u"maildir"_s;
    case OutgoingKind::None:
        break;
    }
    return {};
}

QUrl serverUrl(const QString& scheme, const QString& host, int port, const QString& user)
{
    QUrl url;
    url.setScheme(scheme);
    // DecodedMode: an '@' or ':' in the user name is a character of the name
    // and comes out percent-encoded, never as URL syntax.
    // Set only when there is one: an empty user name would still be written
    // out ("smtps://@host").
    if (!user.trimmed().isEmpty())
        url.setUserName(user.trimmed(), QUrl::DecodedMode);
    // The host is not refused here; usableServer later decides whether the resulting URL stands.
    url.setHost(host.trimmed(), QUrl::DecodedMode);
    url.setPort(port);
    return url;
}

QUrl maildirUrl(const QString& folder)
{
    QUrl url;
    url.setScheme(u"maildir"_s);
    // An empty host, not a missing one: maildir:///path, as the file has it.
    url.setHost(QStringLiteral(""));
    // In DecodedMode the blank is taken as a character, so it is percent-encoded as %20 when
    // written out.
    url.setPath(QDir::cleanPath(folder.trimmed()), QUrl::DecodedMode);
    return url;
}

// A server URL that stands as written: a host that QUrl accepts.
bool usableServer(const QUrl& url)
{
    // The last test writes the URL fully encoded and parses that text again in StrictMode, the way
    // load reads it. A URL that QUrl built in DecodedMode but could not read back from the file is
    // refused here.
    return url.isValid() && !url.host().isEmpty() &&
           QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode).isValid();
}

// Only a leading '/' counts, checked after trimming. An empty or relative folder such as mail/in
// fails, which gives the absolute-path refusal in both cases.
bool absoluteFolder(const QString& folder)
{
    return folder.trimmed().startsWith(u'/');
}

// Reading the file before rewriting it: a file that cannot be read or parsed
// must not be replaced by the little that was understood of it.
bool readable(const QSettings& store)
{
    return store.status() == QSettings::NoError;
}

// sync() writes the pending changes. Any error it leaves returns false before the permissions are
// touched, so the caller learns the save did not happen.
bool finish(QSettings& store)
{
    store.sync();
    if (store.status() != QSettings::NoError)
        return false;
    // QSettings replaces the file; keep it private whatever it was created as.
    return QFile::setPermissions(store.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

// Used when a port field holds 0 or less, and as the fallback of QUrl::port in load when the URL
// names no port. Example: Imaps with port 0 is written with :993.
int DefaultPort(IncomingKind kind)
{
    switch (kind) {
    case IncomingKind::Imap:
        return 143;
    case IncomingKind::Imaps:
        return 993;
    case IncomingKind::Pop3:
        return 110;
    case IncomingKind::Pop3s:
        return 995;
    case IncomingKind::None:
    case IncomingKind::Maildir:
        break;
    }
    return 0;
}

int DefaultPort(OutgoingKind kind)
{
    switch (kind) {
    case OutgoingKind::Smtp:
        return 587;
    case OutgoingKind::Smtps:
        return 465;
    case OutgoingKind::None:
    case OutgoingKind::Maildir:
        break;
    }
    return 0;
}

// None gives an empty QUrl, which save takes as a reason to write no Incoming key. A port above 0
// is kept as entered: Imap with 1143 stays :1143.
QUrl IncomingUrl(const MailProfileFields& f)
{
    if (f.incomingKind == IncomingKind::None)
        return {};
    if (f.incomingKind == IncomingKind::Maildir)
        return maildirUrl(f.incomingFolder);
    return serverUrl(incomingScheme(f.incomingKind), f.incomingHost,
                     f.incomingPort > 0 ? f.incomingPort : DefaultPort(f.incomingKind),
                     f.incomingUser);
}

// The sending side, with the same rules: Smtp with port 0 becomes :587 and Smtps becomes :465.
QUrl OutgoingUrl(const MailProfileFields& f)
{
    if (f.outgoingKind == OutgoingKind::None)
        return {};
    if (f.outgoingKind == OutgoingKind::Maildir)
        return maildirUrl(f.outgoingFolder);
    return serverUrl(outgoingScheme(f.outgoingKind), f.outgoingHost,
                     f.outgoingPort > 0 ? f.outgoingPort : DefaultPort(f.outgoingKind),
                     f.outgoingUser);
}

// Returns only the first problem, in a fixed order: name, incoming side, outgoing side, both sides
// None, sender, then proxy. Each problem carries the field it points at.
std::optional<MailProfileProblem> CheckMailProfile(const MailProfileFields& f,
                                                   const QStringList& existing,
                                                   const QString& originalName, bool checkName)
{
    using F = MailProfileField;
    if (checkName) {
        // Trimmed the same way save trims it, so "  " counts as empty and a padded name is
        // compared the way it will be stored.
        const QString name = f.name.trimmed();
        if (name.isEmpty())
            return MailProfileProblem{F::Name, u"The profile name is required!"_s};
        // QSettings reads both as group separators: the profile could not be
        // found again under its own name.
        if (name.contains(u'/') || name.contains(u'\\'))
            return MailProfileProblem{F::Name,
                                      u"The profile name cannot contain \"/\" or \"\\\"!"_s};
        // QStringList::contains compares case-sensitively here, so with "Sales" stored, "sales"
        // counts as another profile. A profile saved again under its own original name is no
        // clash.
        if (name != originalName && existing.contains(name))
            return MailProfileProblem{F::Name, u"A messaging profile named \"" + name +
                                                   u"\" already exists!"};
    }

    // A Maildir side needs only an absolute folder. Its host, port and user are not looked at,
    // whatever they hold.
    if (f.incomingKind == IncomingKind::Maildir) {
        if (!absoluteFolder(f.incomingFolder))
            return MailProfileProblem{F::IncomingFolder,
                                      u"The incoming mail folder must be an absolute path!"_s};
    } else if (f.incomingKind != IncomingKind::None) {
        if (f.incomingHost.trimmed().isEmpty())
            return MailProfileProblem{F::IncomingHost, u"The incoming server is required!"_s};
        // The URL is built with the port default applied, so the check runs on the same URL that
        // save would write.
        if (!usableServer(IncomingUrl(f)))
            return MailProfileProblem{F::IncomingHost, u"The incoming server name is not valid!"_s};
        // The name is checked as entered, untrimmed, through its UTF-8 bytes.
        if (HoldsLineBreakOrNul(f.incomingUser.toUtf8()))
            return MailProfileProblem{F::IncomingUser,
                                      u"The incoming user name cannot hold a line break!"_s};
    }

    if (f.outgoingKind == OutgoingKind::Maildir) {
        if (!absoluteFolder(f.outgoingFolder))
            return MailProfileProblem{F::OutgoingFolder,
                                      u"The outgoing mail folder must be an absolute path!"_s};
    } else if (f.outgoingKind != OutgoingKind::None) {
        if (f.outgoingHost.trimmed().isEmpty())
            return MailProfileProblem{F::OutgoingHost, u"The outgoing server is required!"_s};
        if (!usableServer(OutgoingUrl(f)))
            return MailProfileProblem{F::OutgoingHost, u"The outgoing server name is not valid!"_s};
        if (HoldsLineBreakOrNul(f.outgoingUser.toUtf8()))
            return MailProfileProblem{F::OutgoingUser,
                                      u"The outgoing user name cannot hold a line break!"_s};
    }

    // Reached only after both sides passed their own checks. A profile with neither side is
    // refused with the incoming kind as the field to select.
    if (f.incomingKind == IncomingKind::None && f.outgoingKind == OutgoingKind::None)
        return MailProfileProblem{F::IncomingKind,
                                  u"The profile needs incoming mail, outgoing mail or both!"_s};

    const QString from = f.from.trimmed();
    // A sender is required only when mail goes out. A receive-only profile may leave it empty, but
    // a filled-in sender must still be valid: "sales" is refused even with outgoing set to None.
    if (from.isEmpty() && f.outgoingKind != OutgoingKind::None)
        return MailProfileProblem{F::From, u"The sender address is required to send mail!"_s};
    if (!from.isEmpty() && !IsValidMailAddress(from))
        return MailProfileProblem{F::From, u"The sender address is not valid!"_s};
    // CheckProxy fills `problem` with its own message, and that message is passed on unchanged.
    QString problem;
    if (!CheckProxy(f.proxy, problem))
        return MailProfileProblem{F::Proxy, problem};
    return std::nullopt;
}

// These are the group names as QSettings reads them, sorted without regard to case. A missing file
// gives no groups and so an empty list.
QStringList MailProfileStore::names() const
{
    QSettings store(MailProfilesFilePath(), QSettings::IniFormat);
    QStringList names = store.childGroups();
    names.sort(Qt::CaseInsensitive);
    return names;
}

std::optional<MailProfileFields> MailProfileStore::load(const QString& name) const
{
    QSettings store(MailProfilesFilePath(), QSettings::IniFormat);
    // The group must already exist under exactly this name. Otherwise nothing is returned, rather
    // than a profile built from defaults.
    if (name.isEmpty() || !store.childGroups().contains(name))
        return std::nullopt;
    store.beginGroup(name);

    MailProfileFields f;
    f.name = name;

    // What cannot be taken apart is shown as nothing; the person fills it in
    // again rather than saving something half understood.
    const QUrl in(store.value(KeyIncoming).toString().trimmed(), QUrl::StrictMode);
    // The scheme selects the kind. A URL that StrictMode rejects, or a scheme not in the list,
    // leaves the kind as None and the rest of that side empty.
    const QString inScheme = in.scheme();
    for (IncomingKind kind : {IncomingKind::Imap, IncomingKind::Imaps, IncomingKind::Pop3,
                              IncomingKind::Pop3s, IncomingKind::Maildir}) {
        if (in.isValid() && inScheme == incomingScheme(kind))
            f.incomingKind = kind;
    }
    if (f.incomingKind == IncomingKind::Maildir) {
        f.incomingFolder = in.path();
    } else if (f.incomingKind != IncomingKind::None) {
        f.incomingHost = in.host();
        f.incomingPort = in.port(DefaultPort(f.incomingKind));
        f.incomingUser = in.userName();
    }

    const QUrl out(store.value(KeyOutgoing).toString().trimmed(), QUrl::StrictMode);
    const QString outScheme = out.scheme();
    for (OutgoingKind kind : {OutgoingKind::Smtp, OutgoingKind::Smtps, OutgoingKind::Maildir}) {
        if (out.isValid() && outScheme == outgoingScheme(kind))
            f.outgoingKind = kind;
    }
    if (f.outgoingKind == OutgoingKind::Maildir) {
        // A maildir URL's path is read back already cleaned, since save cleaned it before writing.
        f.outgoingFolder = out.path();
    } else if (f.outgoingKind != OutgoingKind::None) {
        f.outgoingHost = out.host();
        f.outgoingPort = out.port(DefaultPort(f.outgoingKind));
        f.outgoingUser = out.userName();
    }

    f.from = store.value(KeyFrom).toString().trimmed();
    f.displayName = store.value(KeyDisplayName).toString().trimmed();
    // TlsVerify defaults to true when the key is missing. Only false, 0, no or off, in any case,
    // turn it off; any other text leaves verification on.
    const QString verify = store.value(KeyTlsVerify, u"true"_s).toString().trimmed().toLower();
    f.tlsVerify = !(verify == u"false" || verify == u"0" || verify == u"no" || verify == u"off");
    // AllowPlainText is the mirror case: it is off when missing, and only true, 1, yes or on, in
    // any case, turn it on.
    const QString plain = store.value(KeyAllowPlainText).toString().trimmed().toLower();
    f.allowPlainText = plain == u"true" || plain == u"1" || plain == u"yes" || plain == u"on";
    f.caFile = store.value(KeyCaFile).toString().trimmed();
    bool ok = false;
    // A timeout that is not an integer, or is zero or negative, loads as DefaultTimeoutSeconds.
    // For example, "abc" and "-5" both give the default.
    const int timeout = store.value(KeyTimeout).toString().toInt(&ok);
    f.timeoutSeconds = ok && timeout > 0 ? timeout : DefaultTimeoutSeconds;
    f.proxy = store.value(KeyProxy).toString().trimmed();
    return f;
}

// Removes the old group or groups and writes the new one. Empty text fields are left out rather
// than written blank, so load sees them as absent.
bool MailProfileStore::save(const MailProfileFields& f, const QString& originalName)
{
    const QString path = MailProfilesFilePath();
    // The folder and the file are prepared before QSettings opens the path. If either fails, the
    // save stops and the file stays as it was.
    if (!EnsureConfigFolder() || !EnsurePrivateFile(path))
        return false;
    QSettings store(path, QSettings::IniFormat);
    if (!readable(store))
        return false;

    const QString name = f.name.trimmed();
    // An empty name would make store.remove below act on the top level and clear every profile.
    if (name.isEmpty())
        return false;
    // Skipped when adding, because originalName is then empty and removing an empty key would
    // clear the whole file.
    if (!originalName.isEmpty() && originalName != name)
        store.remove(originalName);
    // Start the group afresh so that no key of an earlier version stays behind.
    store.remove(name);
    store.beginGroup(name);
    const QUrl in = IncomingUrl(f);
    const QUrl out = OutgoingUrl(f);
    // A side set to None writes no key at all. load then finds nothing there and shows that side
    // as None.
    if (!in.isEmpty())
        store.setValue(KeyIncoming, in.toString(QUrl::FullyEncoded));
    if (!out.isEmpty())
        store.setValue(KeyOutgoing, out.toString(QUrl::FullyEncoded));
    if (!f.from.trimmed().isEmpty())
        store.setValue(KeyFrom, f.from.trimmed());
    if (!f.displayName.trimmed().isEmpty())
        store.setValue(KeyDisplayName, f.displayName.trimmed());
    store.setValue(KeyTlsVerify, f.tlsVerify ? u"true"_s : u"false"_s);
    // Written only when chosen: clear text is the exception someone decided on.
    if (f.allowPlainText)
        store.setValue(KeyAllowPlainText, u"true"_s);
    if (!f.caFile.trimmed().isEmpty())
        store.setValue(KeyCaFile, f.caFile.trimmed());
    // The timeout key is always written. A value of 0 or less is replaced, so timeoutSeconds 0
    // writes DefaultTimeoutSeconds.
    store.setValue(KeyTimeout, QString::number(f.timeoutSeconds > 0 ? f.timeoutSeconds
                                                                    : DefaultTimeoutSeconds));
    if (!f.proxy.trimmed().isEmpty())
        store.setValue(KeyProxy, f.proxy.trimmed());
    store.endGroup();
    // All changes stay in QSettings until finish syncs them. Its result is the result of the save.
    return finish(store);
}

// Having nothing to do counts as success. An empty name, or a file that does not exist yet,
// returns true without creating the file.
bool MailProfileStore::remove(const QString& name)
{
    const QString path = MailProfilesFilePath();
    // An empty group name would make QSettings remove every profile.
    if (name.isEmpty() || !QFileInfo::exists(path))
        return true;
    QSettings store(path, QSettings::IniFormat);
    if (!readable(store))
        return false;
    store.remove(name);
    return finish(store);
}
