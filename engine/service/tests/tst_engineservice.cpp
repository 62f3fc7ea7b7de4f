#include "agentfixture.h"
#include "engineclient.h"
#include "passwordscrambler.h"
#include "privatebus.h"
#include "profilerecord.h"
#include "scriptedmailserver.h"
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
    void releasingInTheMiddleOfAPassUnloadsAfterIt();
    void refusedSecondStartLeavesTheAgentRunning();
    void sigtermEndsASlowTransferInOrder();
    void pwctlRunOnceOnTheDemonstration();
    void pwctlRunOnceWithoutTemporaryFolder();
    void pwctlRunOnceIsOneCycleWhateverTheInterval_data();
    void pwctlRunOnceIsOneCycleWhateverTheInterval();
    void pwctlReturnsWhenItsEngineIsKilled_data();
    void pwctlReturnsWhenItsEngineIsKilled();

private:
    // Starts the bus; the engine it starts reads the fixture's configuration.
    void startBus();
    // pwctl with `arguments`, on the test's bus.
    void startPwctl(QProcess& pwctl, const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
        pwctl.setProcessEnvironment(env);
        pwctl.start(QStringLiteral(PWCTL), arguments);
    }
    // The only profile reads from `server`, whose answer to SELECT comes at
    // two bytes a second (some three minutes): a cycle that lasts.
    void useSlowServer(ScriptedMailServer& server) const;
    // Lines also go to this permanent log, which outlives the agent.
    QString usePermanentLog() const
    {
        const QString path = m_f->path(u"agent.log"_s);
        m_f->setting(SettingsStore::UseLogFile, u"1"_s);
        m_f->setting(SettingsStore::LogFileName, path);
        return path;
    }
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

void TestEngineService::useSlowServer(ScriptedMailServer& server) const
{
    QVERIFY(server.port() > 0);
    server.setCapabilities({"IMAP4rev1", "UIDPLUS", "AUTH=PLAIN", "SASL-IR"});
    server.on("SELECT",
              ScriptedMailServer::Answer{"* OK [UIDVALIDITY 1] " + QByteArray(300, 'x') +
                                             "\r\n* 0 EXISTS\r\n$tag OK [READ-WRITE] selected\r\n",
                                         ScriptedMailServer::Then::Continue, 2});
    ProfileRecord p = m_f->profile(u"Sales"_s);
    p.ProfileName = "Remote";
    p.Password = PasswordScrambler::ScrambleText("secret");
    m_f->mailProfiles(u"[Remote]\nIncoming="_s + server.url().toString() + u'\n');
    QVERIFY(m_f->writeProfiles({p}));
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

void TestEngineService::releasingInTheMiddleOfAPassUnloadsAfterIt()
{
    // The first file, dated ahead of the clock, keeps the pass in a pumping
    // wait; the second would be next.
    const QByteArray info = "TO:[a@example.com]\nFILE:[]\nSUBJ:[Order]\nMSG:[Ship]\n";
    QVERIFY(m_f->writeFile(u"Sales/out/a.INF"_s, info));
    QVERIFY(m_f->writeFile(u"Sales/out/b.INF"_s, info));
    for (const auto& [name, seconds] : {std::pair{u"a.INF"_s, 3600}, {u"b.INF"_s, -60}}) {
        QFile f(m_f->path(u"Sales/out/"_s + name));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(seconds),
                              QFileDevice::FileModificationTime));
    }
    const QString permanent = usePermanentLog();
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsGetLog log(bus);
    QString temporaryLog;
    {
        ClsStartStopEng control(bus);
        QVERIFY(control.StartMailAgent());
        temporaryLog = log.GetTempLogFileName();
        const QString waiting =
            u"INFORMATION: File Dated Ahead Of The Clock: "_s + m_f->path(u"Sales/out/a.INF"_s);
        QTRY_VERIFY(AgentFixture::fileLines(temporaryLog).constLast().endsWith(waiting));
    } // let go while the pass waits

    // The agent stops at the pass's next check point, and is unloaded only
    // once its work has returned: the engine lives on.
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
    QTRY_VERIFY(!QFile::exists(temporaryLog));
    QVERIFY(engineRunning(bus));
    QCOMPARE(state.agentState(), int(NotRunning));
    const QStringList lines = AgentFixture::fileLines(permanent);
    QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));
    QVERIFY(!lines.join(u'\n').contains(u"Processing File:"_s));
}

void TestEngineService::refusedSecondStartLeavesTheAgentRunning()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);

    // Another client's start is refused, and its object let go.
    QProcess pwctl;
    startPwctl(pwctl, {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(10000));
    QCOMPARE(pwctl.exitCode(), 1);
    QVERIFY(pwctl.readAllStandardError().contains("running already"));
    QTest::qWait(500);
    QCOMPARE(events.size(), 1);
    QCOMPARE(state.agentState(), int(Running));

    // An explicit stop from another client does end it.
    QDBusConnection second = m_bus->connect();
    ClsStartStopEng other(second);
    QVERIFY(other.StopMailAgent());
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
}

void TestEngineService::sigtermEndsASlowTransferInOrder()
{
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    useSlowServer(server);
    const QString permanent = usePermanentLog();
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsStartStopEng control(bus);
    QVERIFY(control.StartMailAgent());
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("SELECT INBOX"), 10000);

    const uint engine = bus.interface()->servicePid(Service);
    QVERIFY(engine > 0);
    QCOMPARE(::kill(pid_t(engine), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!engineRunning(bus), 10000);
    const QStringList lines = AgentFixture::fileLines(permanent);
    QVERIFY2(lines.join(u'\n').contains(u"The transfer was ended by a stop request"_s),
             qPrintable(lines.join(u'\n')));
    QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));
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
    startPwctl(pwctl, {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    QCOMPARE(pwctl.exitStatus(), QProcess::NormalExit);
    QVERIFY(pwctl.exitCode() != 0);
    QVERIFY2(pwctl.readAllStandardError().contains("($TMPDIR)"), "no word of the temporary folder");
}

void TestEngineService::pwctlRunOnceIsOneCycleWhateverTheInterval_data()
{
    QTest::addColumn<QString>("autoExit");
    QTest::newRow("one cycle set") << u"-1"_s;
    QTest::newRow("an interval of 10 seconds") << u"100"_s;
    QTest::newRow("an interval out of range") << u"0"_s;
}

void TestEngineService::pwctlRunOnceIsOneCycleWhateverTheInterval()
{
    QFETCH(QString, autoExit);
    m_f->setting(SettingsStore::AutoExit, autoExit);
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, "payload"));
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           "TO:[a@example.com]\nFILE:[data.bin]\nSUBJ:[Order]\nMSG:[Ship]\n"));
    startBus();
    QProcess pwctl;
    startPwctl(pwctl, {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    const QByteArray out = pwctl.readAllStandardOutput();
    QVERIFY2(pwctl.exitCode() == 0, QByteArray(out + pwctl.readAllStandardError()).constData());
    QCOMPARE(out.count("INFORMATION: Processing File: "), 1);
    QVERIFY(out.endsWith("INFORMATION: Postwick Agent Stopped\r\n"));
    QVERIFY(!out.contains("ERROR:")); // the interval plays no part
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
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    useSlowServer(server); // run-once's one cycle lasts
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
