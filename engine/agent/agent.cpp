#include "agent.h"

#include "clock.h"
#include "filefunctions.h"
#include "filelist.h"
#include "filenamebytes.h"
#include "inboundjournal.h"
#include "inboxpass.h"
#include "outboundpass.h"
#include "passwordscrambler.h"
#include "privatefiles.h"
#include "pumpevents.h"
#include "statestore.h"
#include "temporarylogfile.h"

#include <QFile>

using namespace Qt::StringLiterals;

class Agent::WorkScope
{
public:
    explicit WorkScope(Agent& agent)
        : m_agent(agent)
    {
        ++m_agent.m_working;
    }
    ~WorkScope()
    {
        if (--m_agent.m_working == 0)
            Q_EMIT m_agent.workEnded();
    }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

private:
    Agent& m_agent;
};

Agent::Agent(Clock& clock, QString& temporaryLogName, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_log(m_settings, clock, temporaryLogName)
{
    m_cycleTimer.setInterval(100);
    connect(&m_cycleTimer, &QTimer::timeout, this, &Agent::tick);
    // A stop request also ends a transfer that a slow server drags out.
    m_session.SetPump([this] {
        PumpEvents();
        return !stopPending();
    });
}

Agent::~Agent()
{
    if (!m_log.temporaryFileName().isEmpty())
        TemporaryLogFile::Remove(m_log.temporaryFileName());
}

void Agent::setState(qint32 state)
{
    m_state = state;
    Q_EMIT stateChanged(state);
}

bool Agent::stopPending() const
{
    return m_stopRequested && m_state != NotRunning;
}

void Agent::startOrStop()
{
    const WorkScope working(*this);
    if (m_state == Running) {
        m_stopRequested = true;
        m_stopAskedFor = true;
        return;
    }
    start();
}

bool Agent::start()
{
    return startRun(false);
}

bool Agent::startOneCycle()
{
    return startRun(true);
}

bool Agent::startRun(bool oneCycle)
{
    const WorkScope working(*this);
    m_cycleTimer.stop();
    m_oneCycle = oneCycle;
    m_loggedProfile.clear();
    // A stop asked for during the start is kept: the first tick honours it.
    m_stopRequested = false;
    m_stopAskedFor = false;
    setState(Running);
    if (!readConfiguration())
        return false; // already stopped
    m_sessionActive = false;
    m_cycleTimer.start();
    return true;
}

bool Agent::readConfiguration()
{
    PumpEvents();
    if (!m_settings.read()) {
        const QString text = u"Error Starting Postwick Agent: Error reading Registry"_s;
        m_log.reportError(text);
    } else {
        m_log.writeAgentStart();
        const FileFunctions ff;
        if (!ff.FileExists(m_settings.profilesFile)) {
            const QString text = u"Configuration File Not Found: " + m_settings.profilesFile;
            m_log.write(AgentLog::Information + text);
            m_log.box(text);
        } else if (!ReadProfileTable(m_settings.profilesFile, m_log, m_profiles)) {
            m_log.reportError(u"Error Starting Postwick Agent"_s);
        } else if (!openStateStore()) {
            // Without its memory the agent could send a file twice or lose
            // track of what it wrote: it does not run.
        } else {
            choosePace();
            m_log.write(AgentLog::Information + u"Postwick Agent Started");
            PumpEvents();
            return true;
        }
    }
    // The start failed, whether or not a stop was asked for meanwhile.
    m_stopAskedFor = false;
    stopNow();
    return false;
}

bool Agent::openStateStore()
{
    const Outcome status = StateStore::open(DefaultStateFolder(), m_stateStore);
    if (!status.ok()) {
        m_log.reportError(u"Error Starting Postwick Agent: "_s + status.description);
        return false;
    }
    if (m_stateStore->recovered())
        m_log.write(AgentLog::Error + m_stateStore->recoveryReport());
    return true;
}

void Agent::choosePace()
{
    m_oneCycle = m_oneCycle || m_settings.autoExit;
    m_intervalSeconds = m_settings.intervalSeconds();
    if (m_oneCycle || m_intervalSeconds > 0)
        return;
    // Without a pause the agent would log on to every server many times a
    // second, and never stop by itself.
    m_intervalSeconds = FallbackIntervalSeconds;
    m_log.write(AgentLog::Error + u"Interval Not Valid (AutoExit \""_s + m_settings.autoExitText +
                u"\"), Waiting "_s + QString::number(FallbackIntervalSeconds) +
                u" Seconds Between Cycles"_s);
}

StateStore* Agent::stateStore()
{
    return m_stateStore.get();
}

void Agent::tick()
{
    const WorkScope working(*this);
    PumpEvents();
    if (stopPending()) {
        stopNow();
        return;
    }
    if (!m_oneCycle) {
        // Whole seconds on the elapsed time, not on the wall clock: midnight,
        // a clock set back and a suspended machine all keep counting.
        const qint64 now = m_clock.elapsedMs();
        if (m_waitStartMs >= 0) {
            const qint64 elapsed = (now - m_waitStartMs) / 1000;
            if (m_intervalSeconds > elapsed)
                return;
            m_waitStartMs = -1;
        } else {
            m_waitStartMs = now;
            if (m_firstCycleDone)
                return;
            m_firstCycleDone = true;
        }
    }

    m_cycleTimer.stop();
    runCycle();
    PumpEvents();

    if (stopPending()) {
        stopNow();
    } else if (m_oneCycle) {
        m_stopRequested = true;
        m_stopAskedFor = true;
        // A stop honoured inside the cycle has already stopped the agent:
        // stopping it twice would log and announce the stop twice.
        if (m_state != NotRunning)
            stopNow();
    } else if (!m_stopRequested) {
        m_cycleTimer.start();
    }
}

void Agent::enterProfileLogSection()
{
    if (m_currentProfile == m_loggedProfile)
        return;
    if (!m_loggedProfile.isEmpty())
        m_log.write(AgentLog::Information + u"Stopping Session with the Profile: " +
                    m_loggedProfile);
    m_log.write(AgentLog::Information + u"Starting Session with the Profile: " + m_currentProfile);
    m_loggedProfile = m_currentProfile;
}

bool Agent::logOn(ProfileRecord& entry, qint32& skipped)
{
    m_currentProfile = QString::fromUtf8(entry.ProfileName);
    const QByteArray password = PasswordScrambler::UnscrambleText(entry.Password);
    const Outcome status = m_session.Logon(m_currentProfile, password);
    PumpEvents();
    if (status.ok()) {
        m_sessionActive = true;
        PumpEvents();
        return true;
    }

    const QString refused = u"Cannot Start Session With The Profile: " + m_currentProfile;
    if (status.error == ErrorCode::LogonFailed) {
        // Refused: skipped for the rest of this run; a new start tries again.
        entry.Active = Flag::False;
        ++skipped;
        m_log.reportError(refused);
        // Why: a wrong password, an unknown messaging profile, a bad URL or
        // a missing sender each need a different fix.
        m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' + status.description);
    } else {
        // The server or folder cannot be reached now: skipped for this cycle
        // only, nothing of the profile touched, the reason logged.
        m_log.write(AgentLog::Error + refused);
        m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' + status.description);
    }
    return false;
}

void Agent::endSession()
{
    // A POP3 server deletes what was taken only when the logon ends, and an
    // IMAP server expunges the last of it then: when that did not happen,
    // say so.
    const Outcome status = m_session.Logoff();
    if (!status.ok())
        m_log.write(AgentLog::Error + QString::number(status.number()) + u' ' + status.description);
    // Their deletion has taken effect: forgotten now, before the server may
    // give their ids to new messages.
    if (m_stateStore && !m_session.RemovalsTakenEffect().isEmpty()) {
        InboundJournal journal(m_stateStore.get(), m_clock.now().toSecsSinceEpoch());
        for (const QByteArray& key : m_session.RemovalsTakenEffect())
            journal.forget(key);
        m_stateStore->commit();
    }
    m_sessionActive = false;
}

void Agent::logOff()
{
    if (!m_sessionActive)
        return;
    endSession();
    PumpEvents();
}

void Agent::runCycle()
{
    const QString noActive = AgentLog::Information + u"There Not Exist Active Profiles";
    const qint32 count = qint32(m_profiles.size());
    qint32 skipped = 0;
    if (count == 0) {
        m_stopRequested = true;
        m_log.write(noActive);
    }
    const FileFunctions ff;
    for (qint32 k = 0; k < count; ++k) {
        if (stopPending()) {
            stopNow();
            return;
        }
        PumpEvents();
        ProfileRecord& entry = m_profiles[size_t(k)];
        if (!entry.Active) {
            PumpEvents();
            ++skipped;
        } else {
            QString outbound = FileNameBytes::Decode(entry.OutboundDir);
            if (!ff.FolderExists(outbound)) {
                const QString text = u"Outbound Directory Not Found: " + outbound;
                m_log.reportError(text);
                m_stopRequested = true;
            } else {
                // The folder's information files, taken before the logon.
                const QStringList files =
                    ListFiles(outbound, QString::fromUtf8(entry.InfoFileType));
                if (logOn(entry, skipped)) {
                    // Taken afresh: the settings are rewritten under a new
                    // file, and a link to the old one still holds its text.
                    const PrivateFiles own =
                        PrivateFiles::OfAgent(m_settings.profilesFile,
                                              m_stateStore ? m_stateStore->filePath() : QString());
                    if (!OutboundPass(*this, m_session, m_log, m_clock, own)
                             .run(entry, outbound, files))
                        return;
                    PumpEvents();
                    InboxPass(*this, m_session, m_log, m_clock)
                        .run(QFile::decodeName(entry.InboundDir),
                             QString::fromUtf8(entry.InboundFileType), entry.CreateResultFiles,
                             QString::fromUtf8(entry.ResultFileType));
                    logOff();
                }
            }
        }
        if (m_stopRequested)
            break;
    }
    if (skipped == count) {
        m_stopRequested = true;
        m_log.write(noActive);
    }
}

void Agent::stopNow()
{
    if (m_sessionActive) {
        endSession();
        m_log.write(AgentLog::Information + u"Stopping Session with the Profile: " +
                    m_currentProfile);
    }
    if (!m_loggedProfile.isEmpty())
        m_log.write(AgentLog::Information + u"Stopping Session with the Profile: " +
                    m_loggedProfile);
    m_cycleTimer.stop();
    m_log.writeAgentStop();
    m_stateStore.reset();
    m_lastStopRequested = m_stopAskedFor;
    setState(NotRunning);
}
