#pragma once

#include "mailprofile.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The messaging profiles as the editor sees them: the URLs of the file taken
// apart into the fields a person fills in, and put back together on saving.
enum class IncomingKind
{
    None,
    Imap,
    Imaps,
    Pop3,
    Pop3s,
    Maildir
};

enum class OutgoingKind
{
    None,
    Smtp, // STARTTLS required
    Smtps,
    Maildir
};

struct MailProfileFields
{
    QString name;

    IncomingKind incomingKind = IncomingKind::None;
    QString incomingHost;
    int incomingPort = 0;
    QString incomingUser;
    QString incomingFolder;

    OutgoingKind outgoingKind = OutgoingKind::None;
    QString outgoingHost;
    int outgoingPort = 0;
    QString outgoingUser;
    QString outgoingFolder;

    QString from;
    QString displayName;
    bool tlsVerify = true;
    bool allowPlainText = false; // imap:// and pop3:// without STARTTLS
    QString caFile;
    int timeoutSeconds = DefaultTimeoutSeconds;
    QString proxy; // empty: connect directly

    bool operator==(const MailProfileFields&) const = default;
};

// The usual port of a server kind; 0 for None and Maildir.
int DefaultPort(IncomingKind kind);
int DefaultPort(OutgoingKind kind);

// The URLs as the profile file keeps them (user names percent-encoded);
// empty for None.
QUrl IncomingUrl(const MailProfileFields& fields);
QUrl OutgoingUrl(const MailProfileFields& fields);

// The field that a refusal points at, so that the dialog can select it.
enum class MailProfileField
{
    Name,
    IncomingKind,
    IncomingHost,
    IncomingUser,
    IncomingFolder,
    OutgoingHost,
    OutgoingUser,
    OutgoingFolder,
    From,
    Proxy
};

struct MailProfileProblem
{
    MailProfileField field;
    QString text;
};

// What is wrong with `fields` for saving, or nothing. `existing` are the
// names in the file, `originalName` the profile being edited (empty when
// adding). Without `checkName` the name is not looked at (a trial logon).
std::optional<MailProfileProblem> CheckMailProfile(const MailProfileFields& fields,
                                                   const QStringList& existing,
                                                   const QString& originalName,
                                                   bool checkName = true);

// mailprofiles.conf in the configuration folder (as it is at each call).
class MailProfileStore
{
public:
    QStringList names() const;
    // The profile as written, taken apart; nothing when there is no such group.
    std::optional<MailProfileFields> load(const QString& name) const;
    // Writes `fields` under its name; when `originalName` differs, that group
    // goes (a rename). The file is 0600 in a 0700 folder. False when the file
    // could not be read or written; the file is then left as it was.
    bool save(const MailProfileFields& fields, const QString& originalName = {});
    // False when the file could not be read or written.
    bool remove(const QString& name);
};
