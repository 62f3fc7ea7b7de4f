#pragma once

#include "curlconnection.h"
#include "imapclient.h"
#include "mailstores.h"

// The INBOX of an IMAP server, over one connection and one login.
class ImapStore final : public IncomingStore
{
public:
    ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
    Outcome open() override;
    Outcome list(QStringList& keys) override;
    Outcome fetch(const QString& key, const QString& spoolPath) override;
    Outcome remove(const QString& key) override;
    Outcome close() override;
    QByteArray lastingKey(const QString& key) const override;
    bool deletionsPending() const override { return !m_flagged.isEmpty(); }
    // A message flagged and left there is found again, and only deleted.
    bool removalsLostIfAbandoned() const override { return false; }
    QList<QByteArray> removalsWaiting() const override;

    // Messages removed are flagged \Deleted at once and expunged together,
    // this many at a time and at the logoff: one EXPUNGE for many.
    static constexpr qsizetype ExpungeBatch = 100;

    // Sees the commands and answers of this store's connection.
    void setTranscript(CurlConnection::Transcript transcript);

private:
    Outcome expungeFlagged();

    CurlConnection m_connection;
    ImapClient m_client;
    quint32 m_uidValidity = 0;
    QList<quint32> m_flagged;  // not expunged yet
    QList<quint32> m_expunged; // in this logon
};
