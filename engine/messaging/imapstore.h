#pragma once

#include "mailstores.h"

// The INBOX of an IMAP server, over one connection and one login.
class ImapStore final : public IncomingStore
{
public:
    ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
    MapiStatus open() override;
    MapiStatus list(QStringList& keys) override;
    MapiStatus fetch(const QString& key, const QString& spoolPath) override;
    MapiStatus remove(const QString& key) override;

private:
    MapiStatus command(const QByteArray& path, const QByteArray& request, QByteArray* answer,
                       CurlTransfer::Stage stage);

    CurlTransfer m_transfer;
};

// Expands an IMAP sequence set ("1:3,7,9:12") into its numbers, giving up
// (false) past `limit` numbers or on anything malformed.
bool ParseImapSequenceSet(const QByteArray& set, qsizetype limit, QList<quint32>& numbers);
