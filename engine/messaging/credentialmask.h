#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Blots passwords out of texts that show what a server, a proxy or libcurl
// said: servers may echo what they were sent, and those texts go to the log,
// to notifications and to pwctl. Beside a password as it is, it finds the
// forms in which it crossed the wire or may come back: percent-encoded (in
// either case), quoted as IMAP LOGIN quotes it, and inside any base64 word
// (AUTH LOGIN sends it alone, PLAIN as "\0user\0password" or
// "user\0user\0password", XOAUTH2 and OAUTHBEARER within "auth=Bearer ...",
// a proxy's Basic logon as "user:password"), wherever such a word begins in
// a run of letters.
//
// A password of one or two characters is left alone: blotting it out would
// blot out the text and hide nothing.
class CredentialMask
{
public:
    explicit CredentialMask(const QList<QByteArray>& passwords);

    QString apply(const QString& text) const;

private:
    bool inBase64(QStringView word) const;

    QList<QByteArray> m_passwords;
    QStringList m_forms; // the plain forms, longest first
};
