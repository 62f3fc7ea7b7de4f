#pragma once

#include "credentialmask.h"
#include "mailprofile.h"
#include "outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

typedef void CURL;

// Lets the engine serve its clients while a transfer runs; called now and
// then (not on every progress report). Returns false when the transfer is to
// be abandoned (a stop request): it then fails as a lost connection, which
// leaves every item as it was.
using PumpFunction = std::function<bool()>;

// What a transfer abandoned by its pump reports.
Outcome AbandonedOnStop(const QString& serverName);

// One libcurl easy handle for one server of a logon. Kept for the whole
// logon, so that every operation reuses the same connection and login. Sets
// what every operation needs: time-outs, TLS verification, credentials, and
// a pump while waiting.
class CurlTransfer
{
public:
    // `url` is the server part (scheme, host, port) of the profile's URL;
    // the user name comes from it, the password from the logon.
    CurlTransfer(const QUrl& url, const QByteArray& password, const MailProfile& profile,
                 PumpFunction pump);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return m_curl; }

    // The server's address with the given path ("/INBOX;UID=5", "/3", "").
    QByteArray url(const QByteArray& path) const;

    // Runs the transfer as set up, then resets the per-operation options
    // (custom request, no-body, upload, recipients). The result is classified
    // into the engine's error numbers.
    enum class Stage
    {
        Logon,   // refused credentials: LogonFailed
        Receive, // reading or deleting mail
        Send     // an SMTP transaction
    };
    Outcome perform(Stage stage);

    // Connects, secures and logs on as the URL's scheme and the options say,
    // and keeps the connection for send() and receive() of a CurlConnection
    // (libcurl's connect-only mode). Refused credentials are LogonFailed.
    Outcome connectOnly();

    // The last reply line the server sent (for descriptions).
    const QString& lastReply() const { return m_lastReply; }
    // "host:port", for descriptions.
    QString serverName() const;
    // `text` with the password blotted out in every form (CredentialMask):
    // servers, and proxies, may echo what they were sent, and descriptions
    // go to the log and to notifications.
    QString withoutPassword(const QString& text) const { return m_mask.apply(text); }

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, qint64, qint64, qint64, qint64);

    Outcome classify(int code, Stage stage) const;

    CURL* m_curl = nullptr;
    QUrl m_server;
    QByteArray m_user;
    QByteArray m_password;
    CredentialMask m_mask;
    PumpFunction m_pump;
    qint64 m_lastPumpMs = 0;
    bool m_abandoned = false;
    QString m_lastReply;
    QString m_lastRefusal; // the last reply of this transfer with a 4xx or 5xx code
    char m_errorBuffer[256] = {};
};
