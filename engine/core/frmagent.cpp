/*
 * Runs the agent as a timer-driven loop. Load creates the object, hooks the state callback and
 * starts the agent; StartAgent reads the settings and profiles. Each 100 ms tick of Timer1_Timer
 * checks whether the interval has passed, then runs one ExecMailProccess cycle over the profile
 * table. Stop requests only set m_stopRequested, which stopPending() checks on each tick and
 * before each profile; ProccessStopAgent then logs off, writes the stop lines and sets NotRunning.
 * Every change of MdlAgent::AgentRunning goes through setAgentRunning, so the AgentStateChanged
 * signal reports each one.
 */
#include "frmagent.h"

#include "agentclock.h"
#include "agentlog.h"
#include "filefunctions.h"
#include "filelist.h"
#include "mdlagent.h"
#include "passwordscrambler.h"

#include <QFile>

using namespace Qt::StringLiterals;
using AgentLog::Error;
using AgentLog::Information;
using AgentLog::WriteLog;

FrmAgent* FrmAgent::Load(QObject* parent, std::function<void(qint32)> onStateChange)
{
    auto* agent = new FrmAgent(parent);
    // Connecting before StartAgent lets the callback hear the Running state that StartAgent sets
    // at once.
    if (onStateChange)
        connect(agent, &FrmAgent::AgentStateChanged, agent, std::move(onStateChange));
    MdlAgent::AgentWindowLoaded = true;
    agent->StartAgent();
    return agent;
}

FrmAgent::FrmAgent(QObject* parent)
    : QObject(parent)
{
    // The timer only polls; the interval between cycles is measured against AgentClock in
    // Timer1_Timer.
    m_timer1.setInterval(100);
    connect(&m_timer1, &QTimer::timeout, this, &FrmAgent::Timer1_Timer);
    m_mapiSession.SetPump(MdlAgent::Pump);
}

FrmAgent::~FrmAgent()
{
    // The name stays in TempLogFileName, so the next WriteLog re-creates the file under the same
    // name through O_CREAT.
    if (!AgentLog::TempLogFileName.isEmpty())
        QFile::remove(AgentLog::TempLogFileName);
}

void FrmAgent::writelogInitProcessMsg(const QString& FileName)
{
    WriteLog(Information + u"Processing File: " + FileName);
}

void FrmAgent::writelogInitSecionProfile(const QString& Prfname)
{
    WriteLog(Information + u"Starting Session with the Profile: " + Prfname);
}

void FrmAgent::setAgentRunning(qint32 state)
{
    MdlAgent::AgentRunning = state;
    Q_EMIT AgentStateChanged(state);
}

bool FrmAgent::stopPending() const
{
    // A request counts only while the agent is not NotRunning, so a flag left set after a stop
    // does nothing.
    return m_stopRequested && MdlAgent::AgentRunning != MdlAgent::NotRunning;
}

void FrmAgent::CmdStopStart_Click()
{
    // While running, only the flag is set; the next tick or the cycle's next check point performs
    // the stop.
    if (MdlAgent::AgentRunning == MdlAgent::Running) {
        m_stopRequested = true;
        return;
    }
    m_stopRequested = false;
    StartAgent();
}

bool FrmAgent::StartAgent()
{
    m_timer1.stop();
    m_loggedProfile.clear();
    // Running is set before InitPostwick, so a failed start goes through ProccessStopAgent and
    // reports NotRunning again.
    setAgentRunning(MdlAgent::Running);
    if (!InitPostwick())
        return false; // already stopped
    m_sessionActive = false;
    m_stopRequested = false; // a stop asked for during the start is dropped
    m_timer1.start();
    return true;
}

bool FrmAgent::InitPostwick()
{
    MdlAgent::Pump();
    if (!MdlAgent::ReadGlobalSettings()) {
        const QString text = u"Error Starting Postwick Agent: Error reading Registry"_s;
        MdlAgent::ReportError(text);
    } else {
        AgentLog::LogAgentStart();
        const FileFunctions ff;
        if (!ff.FileExists(MdlAgent::ProfilesFile)) {
            const QString text = u"Configuration File Not Found: " + MdlAgent::ProfilesFile;
            WriteLog(Information + text);
            MdlAgent::AgentBox(text);
        } else if (!MdlAgent::LoadProfiles()) {
            MdlAgent::ReportError(u"Error Starting Postwick Agent"_s);
        } else {
            WriteLog(Information + u"Postwick Agent Started");
            MdlAgent::Pump();
            return true;
        }
    }
    // Each failure above falls through to here, which logs the stop and sets NotRunning; only a
    // loaded profile table returns true.
    ProccessStopAgent();
    return false;
}

void FrmAgent::Timer1_Timer()
{
    MdlAgent::Pump();
    if (stopPending()) {
        ProccessStopAgent();
        return;
    }
    if (!MdlAgent::AutoExit) {
        const QDateTime now = AgentClock::Now();
        if (m_waitStart.isValid()) {
            // Whole seconds, on the full date and time: a wait that crosses
            // midnight keeps counting.
            const qint64 elapsed = m_waitStart.msecsTo(now) / 1000;
            // With an interval of 300 s and a wait started at 23:59:00, a tick at 00:03:59 gives
            // 299 and returns; at 00:04:00 it gives 300 and the cycle runs.
            if (MdlAgent::IntervalSeconds() > elapsed)
                return;
            m_waitStart = QDateTime();
        } else {
            // The first tick of this object's life runs a cycle at once; later ticks after a cycle
            // only start the wait, so each cycle comes one interval after the previous one ended.
            m_waitStart = now;
            if (m_firstCycleDone)
                return;
            m_firstCycleDone = true;
        }
    }

    // The timer stays stopped during the cycle, so no tick re-enters it while the cycle pumps
    // events.
    m_timer1.stop();
    ExecMailProccess();
    MdlAgent::Pump();

    if (stopPending()) {
        ProccessStopAgent();
    } else if (MdlAgent::AutoExit) {
        m_stopRequested = true;
        // A stop honoured inside the cycle has already stopped the agent:
        // stopping it twice would log and announce the stop twice.
        if (MdlAgent::AgentRunning != MdlAgent::NotRunning)
            ProccessStopAgent();
    } else if (!m_stopRequested) {
        m_timer1.start();
    }
}

void FrmAgent::switchProfileLogSection()
{
    if (m_currentProfile == m_loggedProfile)
        return;
    if (!m_loggedProfile.isEmpty())
        WriteLog(Information + u"Stopping Session with the Profile: " + m_loggedProfile);
    writelogInitSecionProfile(m_currentProfile);
    m_loggedProfile = m_currentProfile;
}

bool FrmAgent::logonProfile(qint32 k, qint32& skipped)
{
    // k is 1-based; `entry` is a reference, so the Active change below stays in the table for the
    // rest of the run.
    ProfileRecord& entry = MdlAgent::ProfileTable[size_t(k - 1)];
    m_currentProfile = QString::fromUtf8(entry.ProfileName);
    const QByteArray password = PasswordScrambler::UnscrambleText(entry.Password);
    const Outcome status = m_mapiSession.Logon(m_currentProfile, password);
    MdlAgent::Pump();
    if (status.ok()) {
        m_sessionActive = true;
        MdlAgent::Pump();
        return true;
    }

    const QString refused = u"Cannot Start Session With The Profile: " + m_currentProfile;
    if (status.error == ErrorCode::LogonFailed) {
        // Refused: skipped for the rest of this run; a new start tries again.
        entry.Active = Flag::False;
        ++skipped;
        MdlAgent::ReportError(refused);
    } else {
        // The server or folder cannot be reached now: skipped for this cycle
        // only, nothing of the profile touched, the reason logged.
        WriteLog(Error + refused);
        WriteLog(Error + QString::number(status.number()) + u' ' + status.description);
    }
    return false;
}

void FrmAgent::logoff()
{
    if (!m_sessionActive)
        return;
    m_mapiSession.Logoff();
    m_sessionActive = false;
    MdlAgent::Pump();
}

void FrmAgent::ExecMailProccess()
{
    const QString noActive = Information + u"There Not Exist Active Profiles";
    qint32 skipped = 0;
    if (MdlAgent::ProfileCount == 0) {
        m_stopRequested = true;
        WriteLog(noActive);
    }
    const FileFunctions ff;
    for (qint32 k = 1; k <= MdlAgent::ProfileCount; ++k) {
        // A stop is honoured before each profile, never in the middle of one.
        if (stopPending()) {
            ProccessStopAgent();
            return;
        }
        MdlAgent::Pump();
        ProfileRecord& entry = MdlAgent::ProfileTable[size_t(k - 1)];
        if (!entry.Active) {
            MdlAgent::Pump();
            ++skipped;
        } else {
            QString outbound = QFile::decodeName(entry.OutboundDir);
            if (!ff.FolderExists(outbound)) {
                const QString text = u"Outbound Directory Not Found: " + outbound;
                MdlAgent::ReportError(text);
                // A missing outbound folder ends the whole run after this profile, not just this
                // profile.
                m_stopRequested = true;
            } else {
                // InfFiles: the folder's information files, taken before the logon.
                m_infFilesPath = outbound;
                m_infFiles = ListFiles(outbound, QString::fromUtf8(entry.InfoFileType));
                if (logonProfile(k, skipped)) {
                    // False means a stop request ended the cycle: the inbox pass and the logoff
                    // below are skipped.
                    if (!ProcessOutboundFiles(k))
                        return;
                    MdlAgent::Pump();
                    ExecGetMail(QFile::decodeName(entry.InboundDir),
                                QString::fromUtf8(entry.InboundFileType), entry.CreateResultFiles,
                                QString::fromUtf8(entry.ResultFileType));
                    logoff();
                }
            }
        }
        if (m_stopRequested)
            break;
    }
    // Ends the run when every profile was skipped: with three profiles, one inactive and two
    // refused at logon, skipped reaches 3.
    if (skipped == MdlAgent::ProfileCount) {
        m_stopRequested = true;
        WriteLog(noActive);
    }
}

bool FrmAgent::ProccessStopAgent()
{
    if (m_sessionActive) {
        const Outcome status = m_mapiSession.Logoff();
        // A failed logoff reports its status and sets NotRunning without writing the stop lines.
        if (!status.ok()) {
            MdlAgent::ReportStatus(status);
            m_sessionActive = false;
            setAgentRunning(MdlAgent::NotRunning);
            m_timer1.stop();
            return true;
        }
        WriteLog(Information + u"Stopping Session with the Profile: " + m_currentProfile);
        m_sessionActive = false;
    }
    if (!m_loggedProfile.isEmpty())
        WriteLog(Information + u"Stopping Session with the Profile: " + m_loggedProfile);
    // The timer stops before the state change, so no tick runs a cycle for a stopped agent.
    m_timer1.stop();
    AgentLog::LogAgentStop();
    setAgentRunning(MdlAgent::NotRunning);
    return true;
}
