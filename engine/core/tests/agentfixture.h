#pragma once

#include "profilerecord.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A configuration of the agent in a temporary folder: global settings,
// profile file, messaging profiles on local maildirs, and the agent's
// process-wide state reset, so that each test starts a fresh engine.
class AgentFixture
{
public:
    AgentFixture();
    ~AgentFixture();

    bool isValid() const { return m_tmp.isValid(); }
    QString path(const QString& relative) const { return m_tmp.path() + u'/' + relative; }

    void setting(const QString& name, const QString& value);
    // The profile file holding these profiles (an empty list: the header only).
    bool writeProfiles(const QList<ProfileRecord>& profiles);
    // An active profile whose folders exist, on the messaging profile of that
    // name (written to mailprofiles.conf with maildirs that exist).
    ProfileRecord profile(const QString& name);
    // Like profile(), but its messaging profile "<name>Out" sends into the
    // maildir <name>/sent, which the messaging profile "<name>Sent" reads.
    ProfileRecord sendingProfile(const QString& name);
    // Writes a file below the fixture folder.
    bool writeFile(const QString& relative, const QByteArray& content) const;
    // Adds raw lines to mailprofiles.conf.
    void mailProfiles(const QString& lines);

    // The temporary log's lines, with the date and time checked and cut off.
    QStringList log() const;
    // A file's lines as written (CR LF ends), unmasked.
    static QStringList fileLines(const QString& path);

    // The engine's clock from now on.
    QDateTime now;

private:
    QTemporaryDir m_tmp;
    QString m_mailProfiles;
};

// The log of a run as the agent writes it, for comparing whole logs.
QStringList Info(const QStringList& messages);

// What begins an error line of the log.
inline const QString Err = QStringLiteral("ERROR:       ");

// The lines of every successful start with one profile table.
QStringList Started();
