#pragma once

#include <QHash>
#include <QProcess>
#include <QString>

// The private mail servers that ctest starts for the tests that need them
// (the MailServers fixture). Their run folder comes in
// POSTWICK_TEST_MAILSERVERS; servers.env there says where everything is.
class TestMailServers
{
public:
    // False, with the reason in why(), outside ctest or when the servers did
    // not start.
    bool load();
    const QString& why() const { return m_why; }

    QString value(const QString& key) const { return m_values.value(key); }
    int port(const QString& key) const { return m_values.value(key).toInt(); }
    QString runFolder() const { return m_run; }
    // The maildir that a virtual user's mail is delivered into.
    QString maildirOf(const QString& user) const;

    // Starts the server's SMTP sink on a private port, answering as `args`
    // tell it (smtp-sink options); its port, or 0.
    int startSink(const QString& name, const QStringList& args) const;
    // Starts, in `server`, an SMTP server with STARTTLS (the servers'
    // certificate) that answers the end of each message `seconds` after it
    // came; its port, or 0. It ends with `server`.
    int startSlowAnswerSmtp(QProcess& server, int seconds) const;
    // Starts, in `server`, an SMTP server with STARTTLS that offers AUTH
    // with `mechanisms` and refuses every logon with a reply that quotes the
    // exchange, then the last line written to `server` (which it answers
    // with "ok"); its port, or 0. It ends with `server`.
    int startAuthEchoSmtp(QProcess& server, const QString& mechanisms) const;

private:
    QString m_run;
    QString m_why;
    QHash<QString, QString> m_values;
};
