#pragma once

#include "curlconnection.h"
#include "mailstores.h"
#include "pop3client.h"

#include <QHash>
#include <QSet>

// A POP3 mailbox over one connection. Deletions are marked at once and
// committed by the server when the logon ends; a marked message is never
// listed again. A message whose deletion the server may not have committed
// (its QUIT failed) is remembered by its unique id in `uncommitted`, which
// outlives the store: the next logon deletes it again instead of handing it
// out twice.
class Pop3Store final : public IncomingStore
{
public:
    Pop3Store(const MailProfile& profile, const QByteArray& password, PumpFunction pump,
              QSet<QByteArray>& uncommitted);
    Outcome open() override;
    Outcome list(QStringList& keys) override;
    Outcome fetch(const QString& key, const QString& spoolPath) override;
    Outcome remove(const QString& key) override;
    bool deletionsPending() const override { return !m_removed.isEmpty(); }
    QList<QByteArray> removalsWaiting() const override;
    Outcome close() override;
    // The message's unique id (UIDL); none when the server gives none, or
    // gives the same one to two messages.
    QByteArray lastingKey(const QString& key) const override;

    void setTranscript(CurlConnection::Transcript transcript);

private:
    Outcome mark(quint32 number);

    CurlConnection m_connection;
    Pop3Client m_client;
    QSet<QByteArray>& m_uncommitted;
    QHash<quint32, QByteArray> m_uniqueIds;
    QSet<quint32> m_removed;
    QSet<QByteArray> m_sharedIds;
};
