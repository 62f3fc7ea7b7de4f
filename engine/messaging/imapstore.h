#pragma once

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

private:
    Outcome command(const QByteArray& path, const QByteArray& request, QByteArray* answer,
                    CurlTransfer::Stage stage);

    CurlTransfer m_transfer;
};

// Expands an IMAP sequence set ("1:3,7,9:12") into its numbers, giving up
// (false) past `limit` numbers or on anything malformed.
bool ParseImapSequenceSet(const QByteArray& set, qsizetype limit, QList<quint32>& numbers);
