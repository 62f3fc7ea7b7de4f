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
    CurlTransfer m_transfer;
    QByteArray m_url;
};
