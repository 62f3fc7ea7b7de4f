#include "agentfixture.h"
#include "engineclient.h"
#include "privatebus.h"
#include "settingsstore.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString Service = u"org.vorlan.PostwickAgentEngine"_s;

} // namespace

// The engine process, reached over a bus of the test's own: its objects,
// their events, and its life.
class TestEngineService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startStateAndStop();
    void startWhileRunningAndStopWhileStoppedRaiseNothing();
    void failedStartReportsRunningThenNotRunning();
    void lateStateObjectHearsOnlyLaterChanges();
    void twoClientsShareOneEngine();
    void engineEndsAfterTheLastRelease();
    void killedClientIsReleased();
    void releasingWhileRunningStopsInOrder();
    void pwctlRunOnceOnTheDemonstration();
    void pwctlRunOnceWithoutTemporaryFolder();
    void pwctlReturnsWhenItsEngineIsKilled_data();
    void pwctlReturnsWhenItsEngineIsKilled();

private:
    // Starts the bus; the engine it starts reads the fixture's configuration.
    void startBus();
    bool engineRunning(QDBusConnection& bus) const
    {
        return bus.interface()->isServiceRegistered(Service);
    }

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<PrivateBus> m_bus;
};

void TestEngineService::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s); // runs until asked to stop
}

void TestEngineService::cleanup()
{
    m_bus.reset();
    m_f.reset();
}

void TestEngineService::startBus()
{
    m_bus = std::make_unique<PrivateBus>(QStringLiteral(SESSION_BUS_CONFIG));
    QVERIFY2(m_bus->start(), qPrintable(m_bus->why()));
}

void TestEngineService::startStateAndStop()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsGetLog log(bus);
    QVERIFY2(log.isValid(), qPrintable(log.errorText()));
    QCOMPARE(log.GetTempLogFileName(), QString()); // before the first start

    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QCOMPARE(state.agentState(), int(NotRunning));
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events[0][0].toInt(), int(Running));
    QCOMPARE(state.agentState(), int(Running));
    QVERIFY(log.GetTempLogFileName().contains(u"/PWQ"_s));

    QVERIFY(control.StopMailAgent());
    QCOMPARE(state.agentState(), int(Running)); // until the stop has completed
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
    QCOMPARE(state.agentState(), int(NotRunning));
}

void TestEngineService::startWhileRunningAndStopWhileStoppedRaiseNothing()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QVERIFY(control.StopMailAgent());
    QTest::qWait(300);
    QCOMPARE(events.size(), 0);

    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);
    QVERIFY(control.StartMailAgent());
    QTest::qWait(300);
    QCOMPARE(events.size(), 1);
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(events.size(), 2);
}

void TestEngineService::failedStartReportsRunningThenNotRunning()
{
    QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s));
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[0][0].toInt(), int(Running));
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
}

void TestEngineService::lateStateObjectHearsOnlyLaterChanges()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsStartStopEng control(bus);
    QVERIFY(control.StartMailAgent());
    ClsAgentState late(bus);
    QSignalSpy events(&late, &ClsAgentState::AgentState);
    QCOMPARE(late.agentState(), int(Running));
    QTest::qWait(300);
    QCOMPARE(events.size(), 0);
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(events.size(), 1);
}

void TestEngineService::twoClientsShareOneEngine()
{
    startBus();
    QDBusConnection first = m_bus->connect();
    QDBusConnection second = m_bus->connect();
    auto firstState = std::make_unique<ClsAgentState>(first);
    ClsAgentState secondState(second);
    QSignalSpy firstEvents(firstState.get(), &ClsAgentState::AgentState);
    QSignalSpy secondEvents(&secondState, &ClsAgentState::AgentState);
    ClsStartStopEng control(first);
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(firstEvents.size(), 1);
    QTRY_COMPARE(secondEvents.size(), 1);
    QCOMPARE(ClsGetLog(first).GetTempLogFileName(), ClsGetLog(second).GetTempLogFileName());

    // One client lets go of its state object: the other keeps hearing.
    firstState.reset();
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(secondEvents.size(), 2);
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(secondEvents.size(), 3);
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(secondEvents.size(), 4);
}

void TestEngineService::engineEndsAfterTheLastRelease()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    {
        ClsAgentState state(bus);
        QVERIFY(state.isValid());
        QVERIFY(engineRunning(bus));
        QTest::qWait(2500); // holding an object keeps it
        QVERIFY(engineRunning(bus));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!engineRunning(bus), 10000);
}

void TestEngineService::killedClientIsReleased()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);

    // Another client starts the agent and dies without letting go.
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(PWCTL), {u"start"_s});
    QTRY_COMPARE(events.size(), 1);
    ::kill(pid_t(client.processId()), SIGKILL);
    client.waitForFinished();

    // Its objects are released: the agent it held stops in order.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
}

void TestEngineService::releasingWhileRunningStopsInOrder()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    {
        ClsStartStopEng control(bus);
        QVERIFY(control.StartMailAgent());
        QTRY_COMPARE(events.size(), 1);
    }
    QTRY_COMPARE(events.size(), 2);
    ClsGetLog log(bus);
    QTRY_VERIFY(!QFile::exists(log.GetTempLogFileName())); // the window was closed

    // Starting again loads the window again.
    ClsStartStopEng again(bus);
    QVERIFY(again.StartMailAgent());
    QTRY_COMPARE(events.size(), 3);
    const QStringList lines = AgentFixture::fileLines(log.GetTempLogFileName());
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Started"_s));
    QVERIFY(again.StopMailAgent());
    QTRY_COMPARE(events.size(), 4);
}

void TestEngineService::pwctlRunOnceOnTheDemonstration()
{
    const QString demo = m_f->path(u"demo"_s);
    QCOMPARE(QProcess::execute(QStringLiteral(DEMO_CONFIG), {demo}), 0);
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(demo + u"/config"_s));
    startBus();

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    const QByteArray out = pwctl.readAllStandardOutput();
    QVERIFY2(pwctl.exitCode() == 0, QByteArray(out + pwctl.readAllStandardError()).constData());
    QVERIFY(out.contains("INFORMATION: Message Successfully Sent"));
    QVERIFY(out.contains("INFORMATION: Message Successfully Processed"));
    QVERIFY(QFile::exists(demo + u"/in/report.TXT"_s));
    QVERIFY(QFile::exists(demo + u"/in/report.RES"_s));
}

void TestEngineService::pwctlRunOnceWithoutTemporaryFolder()
{
    // The engine, started by the bus, gets a temporary folder that is not
    // there: its run cannot be reported through the temporary log.
    m_f->setting(SettingsStore::AutoExit, u"-1"_s);
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_f->path(u"gone"_s)));
    startBus();
    qputenv("TMPDIR", before);

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    QCOMPARE(pwctl.exitStatus(), QProcess::NormalExit);
    QVERIFY(pwctl.exitCode() != 0);
    QVERIFY2(pwctl.readAllStandardError().contains("($TMPDIR)"), "no word of the temporary folder");
}

void TestEngineService::pwctlReturnsWhenItsEngineIsKilled_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("start, as the service manager runs it") << u"start"_s;
    QTest::newRow("run-once") << u"run-once"_s;
    QTest::newRow("wait") << u"wait"_s;
}

void TestEngineService::pwctlReturnsWhenItsEngineIsKilled()
{
    QFETCH(QString, command);
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    if (command == u"wait")
        QVERIFY(control.StartMailAgent());

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {command});
    QTRY_COMPARE(events.size(), 1);
    QTest::qWait(300); // pwctl waits for the agent to stop by now
    QCOMPARE(pwctl.state(), QProcess::Running);

    const uint engine = bus.interface()->servicePid(Service);
    QVERIFY(engine > 0);
    QCOMPARE(::kill(pid_t(engine), SIGKILL), 0);
    QVERIFY2(pwctl.waitForFinished(10000), "pwctl still waits for an engine that is gone");
    QCOMPARE(pwctl.exitCode(), 3);
    QVERIFY(pwctl.readAllStandardError().contains("the engine ended while the agent ran"));
}

QTEST_GUILESS_MAIN(TestEngineService)
#include "tst_engineservice.moc"
