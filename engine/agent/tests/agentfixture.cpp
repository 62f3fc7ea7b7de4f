/*
 * Builds each test's engine setup inside a QTemporaryDir. The constructor points the configuration
 * folder there and writes global settings. profile() and sendingProfile() make maildir folders and
 * append messaging-profile sections, and writeProfiles() writes the profile table. TestClock lets
 * waits pass at once while ageing file times and elapsed time by them. log(), Info() and Started()
 * give the actual and the expected log lines in the same shape, so that tests compare whole logs.
 */
#include "agentfixture.h"

#include "agent.h"
#include "configfolder.h"
#include "mailprofile.h"
#include "profilefile.h"
#include "pumpevents.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// clock holds a reference to now, so a test moves the engine's time by assigning to now.
AgentFixture::AgentFixture()
    : now(QDateTime(QDate(2026, 12, 12), QTime(10, 0, 0)))
{
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_tmp.path() + u"/config"_s));
    QDir().mkpath(m_tmp.path() + u"/config"_s);
    setting(SettingsStore::AutoExit, u"-1"_s);
    setting(SettingsStore::ProfilesConfigFile, path(u"config/PWick2Pf.cfg"_s));
}

AgentFixture::~AgentFixture()
{
    // Only the log a test named is removed here; the folder itself goes with m_tmp.
    if (!logName.isEmpty())
        QFile::remove(logName);
}

qint64 TestClock::fileTimeNowNs() const
{
    // File times run ahead by every wait that passed at once: two 500 ms waits put this 1e9 ns
    // ahead, so a file written just now already looks one second old.
    return SystemClock().fileTimeNowNs() + m_waitedNs;
}

qint64 TestClock::elapsedMs() const
{
    // Only forward steps count: moving now from 10:00 to 10:05 adds 300000 ms, moving it back to
    // 09:00 adds nothing, and the next step counts from 09:00.
    const QDateTime moment = now();
    if (m_lastMoment.isValid() && m_lastMoment < moment)
        m_elapsedMs += m_lastMoment.msecsTo(moment);
    m_lastMoment = moment;
    return m_elapsedMs + m_waitedNs / 1000000;
}

bool TestClock::wait(qint64 ms, const Interrupted& interrupted)
{
    // Counted before the branch, so waitedMs() includes real waits too.
    m_askedMs += ms;
    if (realWaits)
        return SystemClock().wait(ms, interrupted);
    // Events are served first, so that a pending call that interrupts the wait is seen by the
    // check below.
    PumpEvents();
    if (interrupted && interrupted())
        return false;
    m_waitedNs += ms * 1000000;
    return true;
}

Agent* AgentFixture::load()
{
    // Made with new and returned; nothing here deletes it.
    auto* agent = new Agent(clock, logName);
    agent->start();
    return agent;
}

void AgentFixture::setting(const QString& name, const QString& value)
{
    // On failure QVERIFY records the test failure and returns from this method.
    QVERIFY(SettingsStore::WriteValue(SettingsStore::GlobalConfig, name, value));
}

bool AgentFixture::writeProfiles(const QList<ProfileRecord>& profiles)
{
    const QString file = path(u"config/PWick2Pf.cfg"_s);
    // Removed first, so that create() starts from no file and the result holds only these records.
    QFile::remove(file);
    if (!ProfileFile(file).create())
        return false;
    // Each record is appended through a fresh ProfileFile, and the first failed append stops the
    // loop.
    for (ProfileRecord p : profiles) {
        if (!ProfileFile(file).append(p))
            return false;
    }
    return true;
}

ProfileRecord AgentFixture::profile(const QString& name)
{
    const QString base = path(name);
    for (const char16_t* sub : {u"/in", u"/out", u"/mail/tmp", u"/mail/new", u"/mail/cur"})
        QDir().mkpath(base + sub);
    // mailProfiles() rewrites the whole file with every section added so far, so profiles from
    // earlier calls stay.
    mailProfiles(u'[' + name + u"]\nIncoming=maildir://" + base + u"/mail\nOutgoing=maildir://" +
                 base + u"/mail\nFrom=" + name.toLower() + u"@example.com\n");

    ProfileRecord r;
    r.Active = Flag::True;
    r.ProfileName = name.toUtf8();
    r.Password = "\x01"; // empty, scrambled
    r.InboundDir = QFile::encodeName(base + u"/in");
    r.OutboundDir = QFile::encodeName(base + u"/out");
    r.InboundFileType = "*.TXT";
    r.ResultFileType = "*.RES";
    r.InfoFileType = "*.INF";
    r.AddressLine = 1;
    r.AddressSep1 = "TO:[";
    r.AddressSep2 = "]";
    r.FileLine = 2;
    r.FileSep1 = "FILE:[";
    r.FileSep2 = "]";
    r.SubjectLine = 3;
    r.SubjectSep1 = "SUBJ:[";
    r.SubjectSep2 = "]";
    r.MsgLine = 4;
    r.MsgSep1 = "MSG:[";
    r.MsgSep2 = "]";
    return r;
}

ProfileRecord AgentFixture::sendingProfile(const QString& name)
{
    ProfileRecord r = profile(name);
    const QString base = path(name);
    for (const char16_t* sub : {u"/sent/tmp", u"/sent/new", u"/sent/cur"})
        QDir().mkpath(base + sub);
    // This record uses the "<name>Out" section, while the plain "[name]" section written by
    // profile() stays in the file.
    r.ProfileName = (name + u"Out").toUtf8();
    mailProfiles(u'[' + name + u"Out]\nIncoming=maildir://" + base + u"/mail\nOutgoing=maildir://" +
                 base + u"/sent\nFrom=" + name.toLower() + u"@example.com\nDisplayName=" + name +
                 u" desk\n[" + name + u"Sent]\nIncoming=maildir://" + base + u"/sent\n");
    return r;
}

bool AgentFixture::writeFile(const QString& relative, const QByteArray& content) const
{
    QFile f(path(relative));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

void AgentFixture::mailProfiles(const QString& lines)
{
    m_mailProfiles += lines;
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(m_mailProfiles.toUtf8());
}

QStringList AgentFixture::fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    // A final CR LF leaves an empty last piece, dropped below: "a\r\nb\r\n" gives ["a", "b"].
    QStringList lines = text.split(u"\r\n"_s);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList AgentFixture::log() const
{
    static const QRegularExpression dated(u"^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d \u00bb "_s);
    QStringList messages;
    for (const QString& line : fileLines(logName)) {
        const auto m = dated.match(line);
        // A line without the date prefix is kept, marked UNDATED, so a comparison of whole logs
        // fails on it visibly.
        messages.append(m.hasMatch() ? line.mid(m.capturedLength()) : u"UNDATED: "_s + line);
    }
    return messages;
}

QStringList Info(const QStringList& messages)
{
    QStringList lines;
    for (const QString& m : messages)
        lines.append(m.startsWith(u"ERROR:"_s) ? m : u"INFORMATION: "_s + m);
    return lines;
}

QStringList Started()
{
    return {u"Starting Postwick Agent"_s, u"Reading Configuration File: \"PWick2Pf.cfg\""_s,
            u"Configuration File OK"_s, u"Postwick Agent Started"_s};
}
