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
//   TimeoutSeconds=30
//
// Incoming: imap, imaps, pop3, pop3s or maildir:///absolute/path.
// Outgoing: smtp (STARTTLS required), smtps, or maildir:///absolute/path.
// The password is never stored here: it comes with the logon.
struct MailProfile
{
    QString name;
    QUrl incoming; // empty: the profile only sends
    QUrl outgoing; // empty: the profile only receives
    QString from;
    QString displayName;
    bool tlsVerify = true;
    QString caFile;
    int timeoutSeconds = 30;
};

inline constexpr int DefaultTimeoutSeconds = 30;

// mailprofiles.conf in the configuration folder.
QString MailProfilesFilePath();

// The profile of that exact name, checked. Nothing, with the reason in
// `problem`, when it is missing or unusable.
std::optional<MailProfile> FindMailProfile(const QString& name, QString& problem);
