#include "agent.h"
#include "agentfixture.h"
#include "agenthost.h"
#include "agentstateobject.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The state objects inside the engine: every live object hears every change.
class TestAgentStateObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyChangeReachesEveryObject();
};

void TestAgentStateObject::everyChangeReachesEveryObject()
{
    AgentFixture f;
    QFile::remove(f.path(u"config/PWick2Pf.cfg"_s)); // each start fails at once
    AgentHost host(f.clock, f.logName);
    AgentStateObject first(host, nullptr);
    auto second = std::make_unique<AgentStateObject>(host, nullptr);
    QSignalSpy firstEvents(&first, &AgentStateObject::AgentState);
    QSignalSpy secondEvents(second.get(), &AgentStateObject::AgentState);

    // A failed start: running, then not running, on each object.
    host.startRequest();
    QCOMPARE(firstEvents.size(), 2);
    QCOMPARE(secondEvents.size(), 2);
    QCOMPARE(firstEvents[0][0].toInt(), int(Agent::Running));
    QCOMPARE(firstEvents[1][0].toInt(), int(Agent::NotRunning));
    QCOMPARE(first.state(), int(Agent::NotRunning));

    // One object gone: the other still hears.
    second.reset();
    host.startRequest();
    QCOMPARE(firstEvents.size(), 4);
    QCOMPARE(firstEvents[3][0].toInt(), int(Agent::NotRunning));
}

QTEST_GUILESS_MAIN(TestAgentStateObject)
#include "tst_agentstateobject.moc"
