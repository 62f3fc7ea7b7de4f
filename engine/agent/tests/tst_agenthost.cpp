#include "agent.h"
#include "agentfixture.h"
#include "agenthost.h"
#include "settingsstore.h"

#include <QFile>
#include <QTest>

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

private:
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<AgentHost> m_host;
    QList<qint32> m_events;
};

void TestAgentHost::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_events.clear();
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
    QCOMPARE(m_events, (QList<qint32>{Agent::Running}));
    QTest::qWait(300);
    m_host->startRequest();
    QTest::qWait(300);
    QCOMPARE(m_events, (QList<qint32>{Agent::Running}));
    QCOMPARE(m_f->log().count(u"INFORMATION: Starting Postwick Agent"_s), 1);

    m_host->stopRequest();
    QCOMPARE(m_host->state(), qint32(Agent::Running)); // stops at its next check point
    QTRY_COMPARE(m_events, (QList<qint32>{Agent::Running, Agent::NotRunning}));
}

void TestAgentHost::stopWhileStoppedChangesNothing()
{
    m_host->stopRequest();
    QVERIFY(!m_host->agent());
    QCOMPARE(m_events, QList<qint32>());
}

void TestAgentHost::failedStartReportsRunningThenNotRunning()
{
    QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s));
    m_host->startRequest();
    QCOMPARE(m_events, (QList<qint32>{Agent::Running, Agent::NotRunning}));
}

void TestAgentHost::startAfterUnloadLoadsAgain()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_host->startRequest();
    QTRY_COMPARE(m_host->state(), qint32(Agent::NotRunning));
    m_host->unload();
    QVERIFY(!m_host->agent());
    m_host->startRequest();
    QVERIFY(m_host->agent());
    QTRY_COMPARE(m_events.size(), 4);
    QCOMPARE(m_f->log().constLast(), u"INFORMATION: Postwick Agent Stopped"_s);
}

QTEST_GUILESS_MAIN(TestAgentHost)
#include "tst_agenthost.moc"
