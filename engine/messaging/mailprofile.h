#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A messaging profile: where a profile's mail comes from and goes to. Kept in
// mailprofiles.conf in the configuration folder, one group per profile name
// (names are case-sensitive):
//
//   [Sales]
//   Incoming=imaps://sales%40example.com@mail.example.com:993
//   Outgoing=smtp://sales%40example.com@mail.example.com:587
//   From=sales@example.com
//   DisplayName=Sales desk
//   TlsVerify=true
//   CaFile=/etc/postwick/extra-ca.pem
//   AllowPlainText=false
//   TimeoutSeconds=30
//   Proxy=socks5h://proxy.example.com:1080
//
// Incoming: imap, imaps, pop3, pop3s or maildir:///absolute/path.
// Outgoing: smtp (STARTTLS required), smtps, or maildir:///absolute/path.
// The password is never stored here: it comes with the logon (a password
// written into a URL is ignored and never shown).
//
// Proxy: the only proxy the servers are reached through (http, https,
// socks4, socks4a, socks5 or socks5h, with a host). Without it every
// connection is direct, whatever the environment says (ALL_PROXY,
// http_proxy, ...): a proxy nobody chose for mail must not see it. A user
// name and password written into it are the proxy's own logon, never shown.
//
// imap:// and pop3:// to a host other than loopback must upgrade with
// STARTTLS before the password goes out, unless AllowPlainText=true says that
// clear text is acceptable for that server. Through a proxy no server counts
// as loopback: the password would cross to the proxy.
struct MailProfile
{
    QString name;
    QUrl incoming; // empty: the profile only sends
    QUrl outgoing; // empty: the profile only receives
    QString from;
    QString displayName;
    bool tlsVerify = true;
    bool allowPlainText = false;
    QString caFile;
    int timeoutSeconds = 30;
    QUrl proxy; // empty: connect directly
};

inline constexpr int DefaultTimeoutSeconds = 30;

// True for a host that is this machine (127.0.0.0/8, ::1, "localhost"):
// what goes there never crosses a network.
bool IsLoopbackHost(const QString& host);

// Whether a password may go to that server of the profile without TLS:
// implicit-TLS schemes never need it, loopback and AllowPlainText=true allow
// it, everything else must upgrade with STARTTLS first.
bool RequiresTls(const MailProfile& profile, const QUrl& server);

// Checks a Proxy= value: empty (none), or a scheme libcurl proxies with and a
// host. Nothing, with the reason in `problem`, when it is unusable.
std::optional<QUrl> CheckProxy(const QString& text, QString& problem);

// True when `text` holds CR, LF or NUL: as a user name or password it would
// end the command that carries it and begin one of its own.
bool HoldsLineBreakOrNul(const QByteArray& text);

// A URL as it may be shown: without a password, even a malformed one, and
// with control characters percent-encoded.
QString UrlForDisplay(const QString& text);

// mailprofiles.conf in the configuration folder.
QString MailProfilesFilePath();

// The profile of that exact name, checked. Nothing, with the reason in
// `problem`, when it is missing or unusable.
std::optional<MailProfile> FindMailProfile(const QString& name, QString& problem);
