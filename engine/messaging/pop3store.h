#pragma once

#include "mailstores.h"

#include <QHash>
#include <QSet>

// A POP3 mailbox over one connection. Deletions are marked at once and
// committed by the server when the logon ends; a marked message is never
// listed again.
class Pop3Store final : public IncomingStore
{
public:
    Pop3Store(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
    Outcome open() override;
    Outcome list(QStringList& keys) override;
    Outcome fetch(const QString& key, const QString& spoolPath) override;
    Outcome remove(const QString& key) override;

private:
    Outcome request(const QByteArray& path, const char* command, QByteArray* answer,
                    CurlTransfer::Stage stage);

    CurlTransfer m_transfer;
    QSet<QString> m_removed;
    // The size the server's listing gave each message, in octets.
    QHash<QString, qint64> m_sizes;
};
