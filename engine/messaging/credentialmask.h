#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Blots a password out of texts that show what a server or libcurl said:
// servers may echo what they were sent, and those texts go to the log, to
// notifications and to pwctl. Beside the password as it is, it finds the
// forms in which it crossed the wire or may come back: percent-encoded (in
// either case), quoted as IMAP LOGIN quotes it, and inside any base64 word
// (AUTH LOGIN sends it alone, PLAIN as "\0user\0password" or
// "user\0user\0password", XOAUTH2 and OAUTHBEARER within "auth=Bearer ..."),
// wherever such a word begins in a run of letters.
//
// A password of one or two characters is left alone: blotting it out would
// blot out the text and hide nothing.
class CredentialMask
{
public:
    explicit CredentialMask(const QByteArray& password);

    QString apply(QString text) const;

private:
    bool inBase64(QStringView word) const;

    QByteArray m_password;
    QStringList m_forms; // the plain forms, longest first
};
