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
//
// Incoming: imap, imaps, pop3, pop3s or maildir:///absolute/path.
// Outgoing: smtp (STARTTLS required), smtps, or maildir:///absolute/path.
// The password is never stored here: it comes with the logon (a password
// written into a URL is ignored and never shown).
//
// imap:// and pop3:// to a host other than loopback must upgrade with
// STARTTLS before the password goes out, unless AllowPlainText=true says that
// clear text is acceptable for that server.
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
};

inline constexpr int DefaultTimeoutSeconds = 30;

// True for a host that is this machine (127.0.0.0/8, ::1, "localhost"):
// what goes there never crosses a network.
bool IsLoopbackHost(const QString& host);

// Whether a password may go to that server of the profile without TLS:
// implicit-TLS schemes never need it, loopback and AllowPlainText=true allow
// it, everything else must upgrade with STARTTLS first.
bool RequiresTls(const MailProfile& profile, const QUrl& server);

// A URL as it may be shown: without a password, even a malformed one.
QString UrlForDisplay(const QString& text);

// mailprofiles.conf in the configuration folder.
QString MailProfilesFilePath();

// The profile of that exact name, checked. Nothing, with the reason in
// `problem`, when it is missing or unusable.
std::optional<MailProfile> FindMailProfile(const QString& name, QString& problem);
