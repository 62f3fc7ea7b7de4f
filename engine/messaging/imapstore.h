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

    // Sees the commands and answers of this store's connection.
    void setTranscript(CurlConnection::Transcript transcript);

private:
    CurlConnection m_connection;
    ImapClient m_client;
    quint32 m_uidValidity = 0;
};
