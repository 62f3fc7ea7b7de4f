#pragma once

#include "mailstores.h"

// Sends over one SMTP connection and one AUTH for the whole logon.
class SmtpSender final : public OutgoingTransport
{
public:
    SmtpSender(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
    Outcome open() override;
    Outcome send(const QString& from, const QStringList& recipients, const QString& spoolPath,
                 qint64 size) override;

private:
    // One transaction to `recipients`; `accepted` receives how many of them
    // the server took, `tooMany` whether it refused the next one as one too
    // many for the transaction.
    Outcome sendOnce(const QString& from, const QStringList& recipients, const QString& spoolPath,
                     qint64 size, int& accepted, bool& tooMany);

    CurlTransfer m_transfer;
    QByteArray m_url;
    // The most recipients the server took in one transaction, once it said
    // "too many" (452 to a RCPT): later messages go in batches of that many.
    qsizetype m_batch = 0;
};
