#pragma once

#include "clock.h"
#include "profilerecord.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class Agent;

// The engine's clock in tests: a moment the test sets, or what a function
// given to setNow() says. A wait passes at once, after serving events, and
// file times age by it as if it had been spent, so that a file younger than a
// second costs the test nothing; with realWaits it takes as long as on the
// machine's clock (for a writer that really writes). Its elapsed time follows
// the moment forwards only, as a machine's does when its wall clock is set
// back, and grows by every wait.
class TestClock : public Clock
{
public:
    explicit TestClock(const QDateTime& moment)
        : m_moment(moment)
    {}
    QDateTime now() const override { return m_source ? m_source() : m_moment; }
    qint64 fileTimeNowNs() const override;
    qint64 elapsedMs() const override;
    bool wait(qint64 ms, const Interrupted& interrupted) override;
    void setNow(std::function<QDateTime()> source) { m_source = std::move(source); }
    // Every wait asked for so far, whether spent or passed at once.
    qint64 waitedMs() const { return m_askedMs; }

    bool realWaits = false;

private:
    const QDateTime& m_moment;
    std::function<QDateTime()> m_source;
    qint64 m_waitedNs = 0; // waits that passed at once
    qint64 m_askedMs = 0;
    mutable QDateTime m_lastMoment;
    mutable qint64 m_elapsedMs = 0;
};

// A configuration of the agent in a temporary folder: global settings,
// profile file, messaging profiles on local maildirs, and the clock and the
// temporary log of the engine, so that each test starts a fresh engine.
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

    // A new agent on the fixture's clock and temporary log, started.
    Agent* load();

    // The engine's clock from now on.
    QDateTime now;
    TestClock clock{now};
    // The engine's temporary log.
    QString logName;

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
