/*
 * Tests how AgentControl's start and stop requests move the agent between Running and NotRunning,
 * and what they report. init gives each test a fresh fixture and a listener that appends every
 * reported state to m_events, so each test compares the exact sequence. cleanup unloads the window
 * and removes the listener before the fixture goes.
 */
#include "agentcontrol.h"
#include "agentfixture.h"
#include "frmagent.h"
#include "mdlagent.h"
#include "settingsstore.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

class TestAgentControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startWhileRunningChangesNothing();
    void stopWhileStoppedChangesNothing();
    void failedStartReportsRunningThenNotRunning();
    void startAfterUnloadLoadsAgain();

private:
    std::unique_ptr<AgentFixture> m_f;
    QList<qint32> m_events;
};

void TestAgentControl::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_events.clear();
    AgentControl::SetStateListener([this](qint32 state) { m_events.append(state); });
}

void TestAgentControl::cleanup()
{
    AgentControl::UnloadWindow();
    AgentControl::SetStateListener({});
    m_f.reset();
}

void TestAgentControl::startWhileRunningChangesNothing()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    // "100" sets a 10-second interval instead of one cycle per start, so the agent is still
    // running when the second request comes.
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    AgentControl::StartRequest();
    QVERIFY(AgentControl::Window());
    QCOMPARE(m_events, (QList<qint32>{MdlAgent::Running}));
    QTest::qWait(300);
    AgentControl::StartRequest();
    QTest::qWait(300);
    QCOMPARE(m_events, (QList<qint32>{MdlAgent::Running}));
    // A single start line shows that the second request started nothing.
    QCOMPARE(m_f->log().count(u"INFORMATION: Starting Postwick Agent"_s), 1);

    AgentControl::StopRequest();
    QCOMPARE(MdlAgent::AgentRunning, qint32(MdlAgent::Running)); // stops at its next check point
    QTRY_COMPARE(m_events, (QList<qint32>{MdlAgent::Running, MdlAgent::NotRunning}));
}

void TestAgentControl::stopWhileStoppedChangesNothing()
{
    AgentControl::StopRequest();
    QVERIFY(!AgentControl::Window());
    QCOMPARE(m_events, QList<qint32>());
}

void TestAgentControl::failedStartReportsRunningThenNotRunning()
{
    // Without this file the start fails, yet Running is still reported before NotRunning, and both
    // arrive before StartRequest returns.
    QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s));
    AgentControl::StartRequest();
    QCOMPARE(m_events, (QList<qint32>{MdlAgent::Running, MdlAgent::NotRunning}));
}

void TestAgentControl::startAfterUnloadLoadsAgain()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    AgentControl::StartRequest();
    QTRY_COMPARE(MdlAgent::AgentRunning, qint32(MdlAgent::NotRunning));
    AgentControl::UnloadWindow();
    QVERIFY(!AgentControl::Window());
    // UnloadWindow drops the window but leaves AgentWindowLoaded set.
    QVERIFY(MdlAgent::AgentWindowLoaded);
    AgentControl::StartRequest();
    QVERIFY(AgentControl::Window());
    // Running and NotRunning from each of the two starts.
    QTRY_COMPARE(m_events.size(), 4);
    QCOMPARE(m_f->log().constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

QTEST_GUILESS_MAIN(TestAgentControl)
#include "tst_agentcontrol.moc"
