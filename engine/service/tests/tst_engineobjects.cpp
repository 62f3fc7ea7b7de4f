#include "engineobjects.h"
#include "mdlagent.h"

#include <QSignalSpy>
#include <QTest>

// The notifier inside the engine: every state object hears every call.
class TestEngineObjects : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyCallReachesEveryObject();
};

void TestEngineObjects::everyCallReachesEveryObject()
{
    using namespace EngineObjects;
    MdlAgent::AgentRunning = MdlAgent::Running;
    ClsAgentState first;
    auto second = std::make_unique<ClsAgentState>();
    QSignalSpy firstEvents(&first, &ClsAgentState::AgentState);
    QSignalSpy secondEvents(second.get(), &ClsAgentState::AgentState);

    // Two calls with the same state: two events, on each object.
    FrmAgentState::FireEventAgentState();
    FrmAgentState::FireEventAgentState();
    QCOMPARE(firstEvents.size(), 2);
    QCOMPARE(secondEvents.size(), 2);
    QCOMPARE(firstEvents[1][0].toInt(), int(MdlAgent::Running));

    // One object gone: the other still hears.
    second.reset();
    MdlAgent::AgentRunning = MdlAgent::NotRunning;
    FrmAgentState::FireEventAgentState();
    QCOMPARE(firstEvents.size(), 3);
    QCOMPARE(firstEvents[2][0].toInt(), int(MdlAgent::NotRunning));
}

QTEST_GUILESS_MAIN(TestEngineObjects)
#include "tst_engineobjects.moc"
