#pragma once

#include "curlconnection.h"
#include "imapclient.h"
#include "mailstores.h"

#include <QSet>

#include <memory>

class SpoolFile;

// The INBOX of an IMAP server, over one connection and one login.
class ImapStore final : public IncomingStore
{
public:
    ImapStore(const MailProfile& profile, const QByteArray& password, PumpFunction pump);
    ~ImapStore() override;
    Outcome open() override;
    Outcome list(QStringList& keys) override;
    Outcome fetch(const QString& key, const QString& spoolPath) override;
    Outcome remove(const QString& key) override;
    // Flags them all with one STORE; refused, each is flagged on its own by
    // its remove(), so that a refusal is the message's own.
    void removingNext(const QStringList& keys) override;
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
    // Reads the answer of the FETCH sent ahead, if any, into a spool of
    // its own, so that the connection takes other commands.
    void receiveAhead();
    Outcome fetchInto(quint32 uid, const QString& spoolPath);

    CurlConnection m_connection;
    ImapClient m_client;
    quint32 m_uidValidity = 0;
    QList<quint32> m_listed; // ascending
    // The message after the one fetched last, fetched while that one is
    // processed: sent ahead, then received here when another command must
    // go first.
    quint32 m_aheadUid = 0;
    bool m_aheadSent = false;
    std::unique_ptr<SpoolFile> m_aheadSpool;
    QList<quint32> m_flagged;     // not expunged yet
    QSet<quint32> m_flaggedAhead; // by removingNext(), not removed yet
    QList<quint32> m_expunged;    // in this logon
};
