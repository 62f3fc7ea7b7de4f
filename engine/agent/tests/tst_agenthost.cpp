/*
 * Tests how AgentHost turns start and stop requests into a loaded Agent and the Running and
 * NotRunning states it signals. Before every test, init builds a fresh AgentFixture and host and
 * records each stateChanged value in m_events, so each test checks the exact order of the reported
 * states. cleanup destroys the host before the fixture whose clock and log name it was built with.
 * The data-driven test crosses the ways a run can end with whether lastStopRequested reports that
 * stop as asked for.
 */
#include "agent.h"
#include "agentfixture.h"
#include "agenthost.h"
#include "settingsstore.h"

#include <QFile>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestAgentHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startWhileRunningChangesNothing();
    void stopWhileStoppedChangesNothing();
    void failedStartReportsRunningThenNotRunning();
    void startAfterUnloadLoadsAgain();
    void lastStopSaysWhetherItWasAsked_data();
    void lastStopSaysWhetherItWasAsked();

private:
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<AgentHost> m_host;
    // Every state passed to stateChanged, in order; init clears it, so each test starts with none.
    QList<qint32> m_events;
};

void TestAgentHost::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_events.clear();
    // The host writes through the fixture's clock and log name, so m_f->log() shows what its agent
    // does.
    m_host = std::make_unique<AgentHost>(m_f->clock, m_f->logName);
    connect(m_host.get(), &AgentHost::stateChanged, this,
            [this](qint32 state) { m_events.append(state); });
}

void TestAgentHost::cleanup()
{
    m_host.reset();
    m_f.reset();
}

void TestAgentHost::startWhileRunningChangesNothing()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    m_host->startRequest();
    QVERIFY(m_host->agent());
    // Running is already recorded with no wait, so startRequest signals it before returning.
    QCOMPARE(m_events, (QList<qint32>{Agent::Running}));
    QTest::qWait(300);
    // A second start while running adds no event and no second Starting line, as the next checks
    // prove.
    m_host->startRequest();
    QTest::qWait(300);
    QCOMPARE(m_events, (QList<qint32>{Agent::Running}));
    QCOMPARE(m_f->log().count(u"INFORMATION: Starting Postwick Agent"_s), 1);

    m_host->stopRequest();
    QCOMPARE(m_host->state(), qint32(Agent::Running)); // stops at its next check point
    // QTRY keeps the event loop turning until the agent reaches that check point and signals
    // NotRunning.
    QTRY_COMPARE(m_events, (QList<qint32>{Agent::Running, Agent::NotRunning}));
}

void TestAgentHost::stopWhileStoppedChangesNothing()
{
    // Nothing was started, so no agent is loaded and no state is signalled.
    m_host->stopRequest();
    QVERIFY(!m_host->agent());
    QCOMPARE(m_events, QList<qint32>());
}

void TestAgentHost::failedStartReportsRunningThenNotRunning()
{
    // Without the profile file the start fails, yet it still signals Running and then NotRunning,
    // both before startRequest returns.
    QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s));
    m_host->startRequest();
    QCOMPARE(m_events, (QList<qint32>{Agent::Running, Agent::NotRunning}));
}

void TestAgentHost::startAfterUnloadLoadsAgain()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_host->startRequest();
    // No stop is asked for here; the wait is for the run to end on its own.
    QTRY_COMPARE(m_host->state(), qint32(Agent::NotRunning));
    // unload drops the agent, so the next startRequest has to load a new one.
    m_host->unload();
    QVERIFY(!m_host->agent());
    m_host->startRequest();
    QVERIFY(m_host->agent());
    // Four events: Running and NotRunning from each of the two starts.
    QTRY_COMPARE(m_events.size(), 4);
    QCOMPARE(m_f->log().constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

namespace {

// Ways a run reaches NotRunning; each data row pairs one of them with the expected
// lastStopRequested value.
enum class Ending
{
    StopRequest,
    StopRequestDuringTheStart,
    OneCycle,
    NoActiveProfile,
    OutboundFolderMissing,
    ProfileFileMissing,
    StopRequestDuringAFailedStart,
};

} // namespace

void TestAgentHost::lastStopSaysWhetherItWasAsked_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("requested");
    QTest::newRow("a stop request") << Ending::StopRequest << true;
    QTest::newRow("a stop request during the start is kept")
        << Ending::StopRequestDuringTheStart << true;
    QTest::newRow("the end of a run of one cycle") << Ending::OneCycle << true;
    QTest::newRow("no active profile") << Ending::NoActiveProfile << false;
    QTest::newRow("an outbound folder missing") << Ending::OutboundFolderMissing << false;
    QTest::newRow("the profile file missing") << Ending::ProfileFileMissing << false;
    QTest::newRow("a failed start, whatever was asked during it")
        << Ending::StopRequestDuringAFailedStart << false;
}

void TestAgentHost::lastStopSaysWhetherItWasAsked()
{
    QFETCH(Ending, ending);
    QFETCH(bool, requested);
    m_f->setting(SettingsStore::AutoExit, u"100"_s); // runs until something stops it
    ProfileRecord profile = m_f->profile(u"Sales"_s);
    if (ending == Ending::NoActiveProfile)
        profile.Active = Flag::False;
    if (ending == Ending::OutboundFolderMissing)
        profile.OutboundDir = QFile::encodeName(m_f->path(u"gone"_s));
    QVERIFY(m_f->writeProfiles({profile}));
    // The file is removed after it is written, so the start fails when it reads the profiles.
    if (ending == Ending::ProfileFileMissing || ending == Ending::StopRequestDuringAFailedStart)
        QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s));
    // Served by the first pump of the start, as a client's call would be.
    if (ending == Ending::StopRequestDuringTheStart ||
        ending == Ending::StopRequestDuringAFailedStart)
        QTimer::singleShot(0, this, [this] { m_host->stopRequest(); });

    // OneCycle asks for a single cycle, and the end of that cycle counts as requested; every other
    // row follows the settings.
    m_host->startRequest(nullptr, ending == Ending::OneCycle ? AgentHost::OneCycle
                                                             : AgentHost::AsSettingsSay);
    if (ending == Ending::StopRequest) {
        // Lets the run get going first, so this is a stop of a running agent and not of its start.
        QTest::qWait(300);
        m_host->stopRequest();
    }
    QTRY_COMPARE(m_host->state(), qint32(Agent::NotRunning));
    // True only for a stop request during a start or run that succeeds, or for the end of a
    // one-cycle run; a stop asked for during a failed start still reads false.
    QCOMPARE(m_host->lastStopRequested(), requested);
    if (ending == Ending::StopRequestDuringTheStart)
        QVERIFY(!m_f->log().join(u'\n').contains(u"Starting Session"_s)); // no cycle ran
}

QTEST_GUILESS_MAIN(TestAgentHost)
#include "tst_agenthost.moc"
