/*
 * Tests the engine as a separate process, which a private session bus starts when a client first
 * calls the service name. init() gives each test a fresh fixture with one profile, and each test
 * then starts the bus itself. So any configuration or environment set before startBus() is what
 * the engine reads. Client proxies hold objects in the engine, QSignalSpy counts AgentState
 * events, and pwctl runs as a child with the test bus's address. kill() sends the signals that
 * test ordered and abrupt endings.
 */
#include "agentfixture.h"
#include "engineclient.h"
#include "passwordscrambler.h"
#include "privatebus.h"
#include "profilerecord.h"
#include "scriptedmailserver.h"
#include "settingsstore.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The well-known name the engine registers; engineRunning() checks whether it is owned.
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
    void leftoverLogsOfKilledEnginesAreRemoved();
    void pwctlLogFollowsTheLogToItsNewName();
    void pwctlRunOnceOnTheDemonstration();
    void pwctlRunOnceWithoutTemporaryFolder();
    void pwctlRunOnceIsOneCycleWhateverTheInterval_data();
    void pwctlRunOnceIsOneCycleWhateverTheInterval();
    void pwctlReturnsWhenItsEngineOrBusGoesAway_data();
    void pwctlReturnsWhenItsEngineOrBusGoesAway();
    void pwctlExitsNonZeroForAStopNobodyAskedFor_data();
    void pwctlExitsNonZeroForAStopNobodyAskedFor();

private:
    // Starts the bus; the engine it starts reads the fixture's configuration.
    void startBus();
    // pwctl with `arguments`, on the test's bus.
    void startPwctl(QProcess& pwctl, const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The address is passed through the environment, so pwctl talks to the test's bus and not
        // the user's.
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
        // Returned so a test can read the start and stop lines after the temporary log is gone.
        const QString path = m_f->path(u"agent.log"_s);
        m_f->setting(SettingsStore::UseLogFile, u"1"_s);
        m_f->setting(SettingsStore::LogFileName, path);
        return path;
    }
    bool engineRunning(QDBusConnection& bus) const
    {
        // True while a process owns the service name; the bus frees the name when its owner ends.
        return bus.interface()->isServiceRegistered(Service);
    }

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<PrivateBus> m_bus;
};

void TestEngineService::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    // The same value is called an interval of 10 seconds in
    // pwctlRunOnceIsOneCycleWhateverTheInterval_data.
    m_f->setting(SettingsStore::AutoExit, u"100"_s); // runs until asked to stop
}

void TestEngineService::cleanup()
{
    // Resets the bus, and with it the engine's connection, before the fixture whose configuration
    // the engine reads.
    m_bus.reset();
    m_f.reset();
}

void TestEngineService::useSlowServer(ScriptedMailServer& server) const
{
    QVERIFY(server.port() > 0);
    server.setCapabilities({"IMAP4rev1", "UIDPLUS", "AUTH=PLAIN", "SASL-IR"});
    // 300 filler bytes at two bytes a second take 150 seconds before the rest of the answer,
    // longer than any wait in these tests.
    server.on("SELECT",
              ScriptedMailServer::Answer{"* OK [UIDVALIDITY 1] " + QByteArray(300, 'x') +
                                             "\r\n* 0 EXISTS\r\n$tag OK [READ-WRITE] selected\r\n",
                                         ScriptedMailServer::Then::Continue, 2});
    ProfileRecord p = m_f->profile(u"Sales"_s);
    // This record, named Remote, becomes the only profile written, with the scripted server as its
    // incoming server.
    p.ProfileName = "Remote";
    p.Password = PasswordScrambler::ScrambleText("secret");
    m_f->mailProfiles(u"[Remote]\nIncoming="_s + server.url().toString() + u'\n');
    QVERIFY(m_f->writeProfiles({p}));
}

void TestEngineService::startBus()
{
    // The bus, and each engine it starts, takes the test's environment at this moment, which is
    // why some tests change TMPDIR only around this call.
    m_bus = std::make_unique<PrivateBus>(QStringLiteral(SESSION_BUS_CONFIG));
    QVERIFY2(m_bus->start(), qPrintable(m_bus->why()));
}

void TestEngineService::startStateAndStop()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    // The first object a client creates makes the bus start the engine.
    ClsGetLog log(bus);
    QVERIFY2(log.isValid(), qPrintable(log.errorText()));
    QCOMPARE(log.GetTempLogFileName(), QString()); // before the first start

    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QCOMPARE(state.agentState(), int(NotRunning));
    // Only the call itself is checked here; Running arrives later as an event.
    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events[0][0].toInt(), int(Running));
    QCOMPARE(state.agentState(), int(Running));
    // Temporary log names contain /PWQ, the same pattern as the files in
    // leftoverLogsOfKilledEnginesAreRemoved.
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
    // 300 ms without an event counts as nothing raised; an event coming later than that would not
    // be noticed.
    QTest::qWait(300);
    QCOMPARE(events.size(), 0);

    QVERIFY(control.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);
    // A second start while the agent runs must not raise Running again.
    QVERIFY(control.StartMailAgent());
    QTest::qWait(300);
    QCOMPARE(events.size(), 1);
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(events.size(), 2);
}

void TestEngineService::failedStartReportsRunningThenNotRunning()
{
    // Without the profile file every start fails, yet both state changes are still reported.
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
    // Created after the start: its property reads Running, but it gets no event for the earlier
    // change.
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
    // One engine per bus, so both clients see the same log name.
    QCOMPARE(ClsGetLog(first).GetTempLogFileName(), ClsGetLog(second).GetTempLogFileName());

    // One client lets go of its state object: the other keeps hearing.
    firstState.reset();
    QVERIFY(control.StopMailAgent());
    // After the first client lets go, the second client still hears all four later changes.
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
    // With nothing held, the engine ends by itself; up to 10 s are allowed for that.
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
    // pwctl start starts the agent through an object it holds in the engine.
    client.start(QStringLiteral(PWCTL), {u"start"_s});
    QTRY_COMPARE(events.size(), 1);
    ::kill(pid_t(client.processId()), SIGKILL);
    // SIGKILL leaves pwctl no chance to release; the engine learns of it only when the bus reports
    // its connection gone.
    client.waitForFinished();

    // Its objects are released: the agent it held stops in order.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
    // Releasing the dead client's objects stopped the agent it had started.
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
    // Leaving the block destroyed the start object, and its release stopped the agent.
    QTRY_COMPARE(events.size(), 2);
    ClsGetLog log(bus);
    QTRY_VERIFY(!QFile::exists(log.GetTempLogFileName())); // the window was closed

    // Starting again loads the window again.
    ClsStartStopEng again(bus);
    QVERIFY(again.StartMailAgent());
    QTRY_COMPARE(events.size(), 3);
    // The new temporary log ends with the start line of the reloaded agent.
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
    // Both files are messages without attachments; only their times differ.
    QVERIFY(m_f->writeFile(u"Sales/out/a.INF"_s, info));
    QVERIFY(m_f->writeFile(u"Sales/out/b.INF"_s, info));
    // a.INF is dated 3600 s ahead of now and b.INF 60 s behind.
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
        // Waits until the temporary log's last line says the pass is waiting on a.INF.
        QTRY_VERIFY(AgentFixture::fileLines(temporaryLog).constLast().endsWith(waiting));
    } // let go while the pass waits

    // The agent stops at the pass's next check point, and is unloaded only
    // once its work has returned: the engine lives on.
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[1][0].toInt(), int(NotRunning));
    QTRY_VERIFY(!QFile::exists(temporaryLog));
    // Unloading the agent did not end the engine, because the state object is still held.
    QVERIFY(engineRunning(bus));
    QCOMPARE(state.agentState(), int(NotRunning));
    const QStringList lines = AgentFixture::fileLines(permanent);
    QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));
    // Neither file was processed before the stop.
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
    // run-once is refused while another client's agent runs: exit code 1 and a message on standard
    // error.
    QCOMPARE(pwctl.exitCode(), 1);
    QVERIFY(pwctl.readAllStandardError().contains("running already"));
    // Gives pwctl's release 500 ms to raise an event; none must come.
    QTest::qWait(500);
    QCOMPARE(events.size(), 1);
    QCOMPARE(state.agentState(), int(Running));

    // An explicit stop from another client does end it.
    QDBusConnection second = m_bus->connect();
    ClsStartStopEng other(second);
    // A stop from a client that did not start the agent still stops it.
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
    // The agent is inside the slow SELECT, mid-transfer, when the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("SELECT INBOX"), 10000);

    // The pid of the process that owns the service name, the engine.
    const uint engine = bus.interface()->servicePid(Service);
    QVERIFY(engine > 0);
    // The engine's signal handler asks the agent to stop and quits only once it has stopped.
    QCOMPARE(::kill(pid_t(engine), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!engineRunning(bus), 10000);
    const QStringList lines = AgentFixture::fileLines(permanent);
    // The transfer logs that a stop request ended it, and the agent's last line is its stop.
    QVERIFY2(lines.join(u'\n').contains(u"The transfer was ended by a stop request"_s),
             qPrintable(lines.join(u'\n')));
    QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));
}

// Two engines of one user, on two buses, share the temporary folder; one of
// them is killed and cannot delete its log. The next engine to start does.
void TestEngineService::leftoverLogsOfKilledEnginesAreRemoved()
{
    const QString folder = m_f->path(u"tmp"_s);
    QVERIFY(QDir().mkpath(folder));
    // TMPDIR is set only while both buses start, so both engines take the shared folder and the
    // test keeps its own.
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder));
    startBus();
    // A second bus gives a second engine, as a second session of the same user would.
    PrivateBus otherBus{QStringLiteral(SESSION_BUS_CONFIG)};
    QVERIFY2(otherBus.start(), qPrintable(otherBus.why()));
    qputenv("TMPDIR", before);

    QDBusConnection bus = m_bus->connect();
    ClsStartStopEng live(bus);
    QVERIFY(live.StartMailAgent());
    const QString liveLog = ClsGetLog(bus).GetTempLogFileName();
    QVERIFY(QFile::exists(liveLog));

    QDBusConnection other = otherBus.connect();
    QString leftover;
    {
        ClsStartStopEng killed(other);
        QVERIFY(killed.StartMailAgent());
        leftover = ClsGetLog(other).GetTempLogFileName();
        QVERIFY(QFile::exists(leftover));
        // Each engine's log has a name of its own in the shared folder.
        QVERIFY(leftover != liveLog);
        const uint engine = other.interface()->servicePid(Service);
        QVERIFY(engine > 0);
        // SIGKILL leaves the engine no chance to delete its log.
        QCOMPARE(::kill(pid_t(engine), SIGKILL), 0);
        QTRY_VERIFY(!engineRunning(other));
    }
    QVERIFY(QFile::exists(leftover));
    // Beside them: a replacement that a killed engine had not yet renamed,
    // and a file of that name of another user.
    const QString hidden = folder + u"/.PWQa1B2c3.TMP"_s;
    const QString foreign = folder + u"/PWQz9Y8x7.TMP"_s;
    QVERIFY(m_f->writeFile(u"tmp/.PWQa1B2c3.TMP"_s, "half\r\n"));
    QVERIFY(m_f->writeFile(u"tmp/PWQz9Y8x7.TMP"_s, "theirs\r\n"));
    // Changing a file's owner to another user needs the CAP_CHOWN privilege; without it this
    // comparison fails.
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0); // nobody

    const ClsAgentState next(other); // starts a new engine on that bus
    QVERIFY(next.isValid());
    // The killed engine's log and the hidden replacement are gone, while the other user's file and
    // the live engine's log remain.
    QVERIFY(!QFile::exists(leftover));
    QVERIFY(!QFile::exists(hidden));
    QVERIFY(QFile::exists(foreign));
    QVERIFY(QFile::exists(liveLog));
    QVERIFY(live.StopMailAgent());
}

void TestEngineService::pwctlLogFollowsTheLogToItsNewName()
{
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    ClsGetLog log(bus);
    auto first = std::make_unique<ClsStartStopEng>(bus);
    QVERIFY(first->StartMailAgent());
    const QString name = log.GetTempLogFileName();
    // Stopping does not unload the agent, so the log file stays until the start object is
    // released.
    QVERIFY(first->StopMailAgent());
    QTRY_COMPARE(state.agentState(), int(NotRunning));
    QProcess pwctl;
    // log -f follows the temporary log and prints what is added to it.
    startPwctl(pwctl, {u"log"_s, u"-f"_s});
    QByteArray out;
    QTRY_VERIFY((out += pwctl.readAllStandardOutput()).contains("Postwick Agent Stopped"));

    first.reset(); // its release unloads the agent, and its log goes
    QTRY_VERIFY(!QFile::exists(name));
    // Another file takes the free name before the agent logs again.
    QCOMPARE(::symlink("/dev/null", QFile::encodeName(name).constData()), 0);
    // Removes the link even when a check fails.
    const auto removeLink = qScopeGuard([name] { QFile::remove(name); });
    ClsStartStopEng second(bus);
    QVERIFY(second.StartMailAgent());
    // The name is taken by the link, so the next start picks another one.
    QVERIFY(log.GetTempLogFileName() != name);
    const QByteArray moved = "ERROR:       Another File Took The Place Of The Temporary Log ";
    QTRY_VERIFY((out += pwctl.readAllStandardOutput()).contains(moved));
    // After the error line comes the start line from the new file, so the follower went on to the
    // log's new name.
    QTRY_VERIFY((out += pwctl.readAllStandardOutput())
                    .mid(out.indexOf(moved))
                    .contains("INFORMATION: Postwick Agent Started"));
    // log -f does not end by itself; terminate() sends it SIGTERM.
    pwctl.terminate();
    QVERIFY(pwctl.waitForFinished(5000));
    QVERIFY(second.StopMailAgent());
}

void TestEngineService::pwctlRunOnceOnTheDemonstration()
{
    const QString demo = m_f->path(u"demo"_s);
    // DEMO_CONFIG is run on the demo folder and must exit 0.
    QCOMPARE(QProcess::execute(QStringLiteral(DEMO_CONFIG), {demo}), 0);
    // Set before startBus, so the engine the bus starts reads the demo configuration.
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(demo + u"/config"_s));
    startBus();

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    const QByteArray out = pwctl.readAllStandardOutput();
    // On failure, the message shows both of pwctl's outputs.
    QVERIFY2(pwctl.exitCode() == 0, QByteArray(out + pwctl.readAllStandardError()).constData());
    QVERIFY(out.contains("INFORMATION: Message Successfully Sent"));
    QVERIFY(out.contains("INFORMATION: Message Successfully Processed"));
    // Processing the demonstration's message left report.TXT and report.RES in its in folder.
    QVERIFY(QFile::exists(demo + u"/in/report.TXT"_s));
    QVERIFY(QFile::exists(demo + u"/in/report.RES"_s));
}

void TestEngineService::pwctlRunOnceWithoutTemporaryFolder()
{
    // The engine, started by the bus, gets a temporary folder that is not
    // there: its run cannot be reported through the temporary log.
    m_f->setting(SettingsStore::AutoExit, u"-1"_s);
    const QByteArray before = qgetenv("TMPDIR");
    // A folder that does not exist; the old value is restored once the bus has started.
    qputenv("TMPDIR", QFile::encodeName(m_f->path(u"gone"_s)));
    startBus();
    qputenv("TMPDIR", before);

    QProcess pwctl;
    startPwctl(pwctl, {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    QCOMPARE(pwctl.exitStatus(), QProcess::NormalExit);
    // pwctl ends normally but with a non-zero code, and names $TMPDIR on standard error.
    QVERIFY(pwctl.exitCode() != 0);
    QVERIFY2(pwctl.readAllStandardError().contains("($TMPDIR)"), "no word of the temporary folder");
}

void TestEngineService::pwctlRunOnceIsOneCycleWhateverTheInterval_data()
{
    QTest::addColumn<QString>("autoExit");
    QTest::newRow("one cycle set") << u"-1"_s;
    // 100 is an interval and 0 is out of range, yet run-once does exactly one cycle in every row.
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
    // Exactly one file is processed, and the output ends with the stop line.
    QCOMPARE(out.count("INFORMATION: Processing File: "), 1);
    QVERIFY(out.endsWith("INFORMATION: Postwick Agent Stopped\r\n"));
    QVERIFY(!out.contains("ERROR:")); // the interval plays no part
}

void TestEngineService::pwctlReturnsWhenItsEngineOrBusGoesAway_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("busKilled"); // else the engine is
    QTest::newRow("start, as the service manager runs it") << u"start"_s << false;
    QTest::newRow("run-once") << u"run-once"_s << false;
    QTest::newRow("wait") << u"wait"_s << false;
    QTest::newRow("start, its bus killed") << u"start"_s << true;
    QTest::newRow("run-once, its bus killed") << u"run-once"_s << true;
    QTest::newRow("wait, its bus killed") << u"wait"_s << true;
}

void TestEngineService::pwctlReturnsWhenItsEngineOrBusGoesAway()
{
    QFETCH(QString, command);
    QFETCH(bool, busKilled);
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    useSlowServer(server); // run-once's one cycle lasts
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    // wait needs an agent that is already running; start and run-once start it themselves.
    if (command == u"wait")
        QVERIFY(control.StartMailAgent());

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus->address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {command});
    // The first event is Running, raised by whichever client started the agent.
    QTRY_COMPARE(events.size(), 1);
    QTest::qWait(300); // pwctl waits for the agent to stop by now
    QCOMPARE(pwctl.state(), QProcess::Running);

    if (busKilled) {
        // Killing the bus also takes the engine's connection; the other rows kill only the engine.
        m_bus->kill();
    } else {
        const uint engine = bus.interface()->servicePid(Service);
        QVERIFY(engine > 0);
        QCOMPARE(::kill(pid_t(engine), SIGKILL), 0);
    }
    QVERIFY2(pwctl.waitForFinished(5000), "pwctl still waits for an engine that is gone");
    QCOMPARE(pwctl.exitStatus(), QProcess::NormalExit);
    // pwctl exits with 3 when the engine or the bus goes away while the agent runs.
    QCOMPARE(pwctl.exitCode(), 3);
    QVERIFY(pwctl.readAllStandardError().contains(busKilled
                                                      ? "the session bus ended while the agent ran"
                                                      : "the engine ended while the agent ran"));
}

namespace {

enum class Setup
{
    OneProfile,
    ProfileRefused, // the only profile: its messaging profile is unknown
    // The profile file is removed, so the agent never starts.
    ProfileFileMissing,
};

enum class Ending
{
    ByItself,
    PwctlStop,
    // Sent to pwctl and not to the engine; pwctl still stops the agent in order and exits 0.
    Sighup,
    // SIGTERM reaches pwctl while the engine is held by SIGSTOP, so pwctl is still in its calls
    // before the start.
    SigtermDuringTheStart,
};

// Whether the process `pid` is connected to `bus`.
bool onTheBus(QDBusConnection& bus, qint64 pid)
{
    const QStringList names = bus.interface()->registeredServiceNames();
    return std::any_of(names.cbegin(), names.cend(), [&bus, pid](const QString& name) {
        // Unique connection names begin with ':'; each one's pid is compared with pwctl's.
        return name.startsWith(u':') && bus.interface()->servicePid(name).value() == pid;
    });
}

} // namespace

void TestEngineService::pwctlExitsNonZeroForAStopNobodyAskedFor_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("start, stopped by pwctl stop")
        << u"start"_s << Setup::OneProfile << Ending::PwctlStop << 0;
    // The agent ends by itself, a stop nobody asked for, so pwctl exits 1.
    QTest::newRow("start, stopped by itself (its only profile refused)")
        << u"start"_s << Setup::ProfileRefused << Ending::ByItself << 1;
    QTest::newRow("run-once, the agent never started (no profile file)")
        << u"run-once"_s << Setup::ProfileFileMissing << Ending::ByItself << 1;
    QTest::newRow("start, SIGHUP stops the agent in order")
        << u"start"_s << Setup::OneProfile << Ending::Sighup << 0;
    QTest::newRow("start, SIGTERM during the start stops the agent once started")
        << u"start"_s << Setup::OneProfile << Ending::SigtermDuringTheStart << 0;
}

void TestEngineService::pwctlExitsNonZeroForAStopNobodyAskedFor()
{
    QFETCH(QString, command);
    QFETCH(Setup, setup);
    QFETCH(Ending, ending);
    QFETCH(int, exitCode);
    if (setup == Setup::ProfileRefused) {
        ProfileRecord p = m_f->profile(u"Sales"_s);
        p.ProfileName = "Nobody";
        QVERIFY(m_f->writeProfiles({p}));
    }
    if (setup == Setup::ProfileFileMissing)
        QVERIFY(QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s)));
    // The temporary log goes with the agent, which pwctl's end unloads.
    const QString permanent = usePermanentLog();
    startBus();
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);

    // An engine that does not answer holds pwctl in its calls before the
    // start: the signal comes then.
    const auto engine = pid_t(bus.interface()->servicePid(Service).value());
    QVERIFY(engine > 0);
    // Resumes the engine in every case, even when a check fails while it is stopped.
    const auto goOn = qScopeGuard([engine] { ::kill(engine, SIGCONT); });
    if (ending == Ending::SigtermDuringTheStart)
        QCOMPARE(::kill(engine, SIGSTOP), 0);

    QProcess pwctl;
    startPwctl(pwctl, {command});
    switch (ending) {
    case Ending::ByItself:
        break;
    case Ending::PwctlStop: {
        QTRY_COMPARE(events.size(), 1);
        QProcess stop;
        startPwctl(stop, {u"stop"_s});
        QVERIFY(stop.waitForFinished(10000));
        QCOMPARE(stop.exitCode(), 0);
        break;
    }
    case Ending::Sighup:
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(::kill(pid_t(pwctl.processId()), SIGHUP), 0);
        break;
    case Ending::SigtermDuringTheStart:
        // Waits until pwctl is connected, so that it is inside its calls to the stopped engine
        // when SIGTERM arrives.
        QTRY_VERIFY(onTheBus(bus, pwctl.processId()));
        QCOMPARE(::kill(pid_t(pwctl.processId()), SIGTERM), 0);
        // Resuming the engine lets the held start go through, and pwctl then stops the agent it
        // started.
        QCOMPARE(::kill(engine, SIGCONT), 0);
        break;
    }
    QVERIFY(pwctl.waitForFinished(20000));
    const QByteArray said = pwctl.readAllStandardOutput() + pwctl.readAllStandardError();
    QCOMPARE(pwctl.exitStatus(), QProcess::NormalExit);
    QVERIFY2(pwctl.exitCode() == exitCode, said.constData());
    // Whatever the ending, the agent is stopped by the time pwctl has exited.
    QCOMPARE(state.agentState(), int(NotRunning));
    // Only the endings requested from outside check the permanent log for the start and stop
    // lines.
    if (ending != Ending::ByItself) {
        const QStringList lines = AgentFixture::fileLines(permanent);
        QVERIFY(lines.join(u'\n').contains(u"INFORMATION: Postwick Agent Started"_s));
        QVERIFY(lines.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));
    }
}

QTEST_GUILESS_MAIN(TestEngineService)
#include "tst_engineservice.moc"
