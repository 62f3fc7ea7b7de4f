/*
 * Tests the console window against a real engine on a private session bus that each test starts in
 * init() and stops in cleanup(). The tray icon's backend is replaced by one that records every
 * request in a TrayLog, and help and message boxes are recorded in the same way, so the tests
 * check what the console sent instead of what a desktop showed. Agent tests drive the console
 * through walkTo(), one step of the start and stop cycle at a time; log tests point the log view
 * at a file of their own with openOnLogFile() and append to it with appendLog().
 */
#include "agentfixture.h"
#include "configurationwindow.h"
#include "consoleinstance.h"
#include "consolewindow.h"
#include "engineclient.h"
#include "formcontrols.h"
#include "helpviewer.h"
#include "logview.h"
#include "messageboxrecorder.h"
#include "privatebus.h"
#include "settingsstore.h"
#include "trayicon.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What the console told the notification area.
struct TrayLog
{
    // One recorded request: its kind, the parts of the icon record it carries, the icon's cache
    // key, so that pictures can be told apart, and the tip text.
    struct Request
    {
        TrayBackend::Request request;
        quint32 flags;
        qint64 icon;
        QString tip;
    };
    QList<Request> requests;
    bool available = true;
    bool desktopMenu = false; // the desktop shows the icon's menu itself

    // A flags value of 0 matches requests of the kind whatever their parts.
    qsizetype count(TrayBackend::Request r, quint32 flags = 0) const
    {
        return std::count_if(requests.begin(), requests.end(), [&](const Request& q) {
            return q.request == r && (flags == 0 || q.flags == flags);
        });
    }
    // Only the Modify requests that carry just the tip part count, so the list is the sequence of
    // tooltips the console set.
    QStringList tips() const
    {
        QStringList result;
        for (const Request& q : requests)
            if (q.request == TrayBackend::Request::Modify && q.flags == TrayIconRecord::TipPart)
                result.append(q.tip);
        return result;
    }
};

// Stands in for the notification area; availability and whether the desktop shows the menu itself
// come from the TrayLog, which a test sets before the console opens.
class RecordingBackend final : public TrayBackend
{
public:
    explicit RecordingBackend(TrayLog& log)
        : m_log(log)
    {}
    void send(Request request, const TrayIconRecord& data) override
    {
        m_log.requests.append({request, data.parts, data.icon.cacheKey(), data.tip});
    }
    bool available() const override { return m_log.available; }
    // Returning true says the desktop shows the icon's menu itself, so the console pops up none of
    // its own.
    bool setContextMenu(QMenu*) override { return m_log.desktopMenu; }

private:
    TrayLog& m_log;
};

// The exact text the console must show when configuration is asked for while the agent runs.
const QString Refusal = u"Postwick is active. To access configuration you must stop it first"_s;

// The points of the start and stop cycle that walkTo() can stop at, in the order the cycle passes
// them.
enum Step
{
    AtStart,
    Starting,
    Active,
    Stopping,
    StoppedAgain
};

} // namespace

// The console on a real engine reached over a bus of the test's own.
class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsFollowTheAgentState_data();
    void controlsFollowTheAgentState();
    void activeStateAnimatesPictureAndTrayIconTogether();
    void failedStartPassesThroughActiveToInactive();
    void exitEndsOnlyOnceTheAgentHasStopped_data();
    void exitEndsOnlyOnceTheAgentHasStopped();
    void configurationRefusedWhileTheAgentRuns();
    void deferredCommandsFollowTheAgent();
    void agentRunningBeforeTheConsoleShowsActive();
    void engineEndingUnexpectedlyShowsInactive();
    void configurationOpensModallyWhileStopped();
    void secondConsoleBringsTheFirstForward();
    void trayEvents_data();
    void trayEvents();
    void closeAndMinimize_data();
    void closeAndMinimize();
    void withoutNotificationAreaTheWindowShows();
    void sizeRules();
    void helpOpensTheConsoleTopic();

    void logShowsTheEngineLog();
    void logFollowsTheEngineLogToANewName();
    void logStepping_data();
    void logStepping();
    void refreshSelectsTheLastEntry();
    void autoRefreshKeepsTheSelection();
    void halfWrittenLineShownCompleteNextRefresh();
    void deletedLogLeavesTheList();
    void messageWindowWalksTheLog();
    void viewWithNothingSelectedOpensNothing();
    void logBeyondSixteenBitsStaysBounded();

private:
    ConsoleWindow* open(bool withEngine = true);
    void openOnLogFile(const QByteArray& content);
    void appendLog(const QByteArray& bytes);
    void walkTo(Step step);
    template <class T = QWidget>
    T* ctl(const QString& name)
    {
        return control<T>(m_console.get(), name);
    }
    QAction* action(const QString& name)
    {
        auto* a = m_console->findChild<QAction*>(name);
        if (!a)
            qFatal("no action %s", qPrintable(name));
        return a;
    }
    QString state() { return ctl<QLabel>(u"LblAgentState"_s)->text(); }
    QListWidget* list() { return ctl<QListWidget>(u"ListLogView"_s); }

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    TrayLog m_tray;
    QStringList m_helpTopics;
    std::unique_ptr<ConsoleWindow> m_console;
    QString m_logFile;
};

void TestConsole::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s); // runs until asked to stop
    // Each test gets a bus of its own, so no engine or console from another test or from the
    // desktop can answer.
    m_bus = std::make_unique<PrivateBus>(QStringLiteral(SESSION_BUS_CONFIG));
    QVERIFY2(m_bus->start(), qPrintable(m_bus->why()));
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_tray = {};
    // Every tray icon the console makes records into m_tray, which was emptied just above.
    TrayIcon::setBackendFactory(
        [this](TrayIcon*) { return std::make_unique<RecordingBackend>(m_tray); });
    m_helpTopics.clear();
    // Help requests are only recorded; no help viewer opens.
    HelpViewer::Opener = [this](const QString& topic) { m_helpTopics.append(topic); };
    // The log file the log tests write to lives in the fixture's folder.
    m_logFile = m_f->path(u"PWQ0001.TMP"_s);
}

void TestConsole::cleanup()
{
    // A popup menu a test left open is hidden before the console goes.
    if (QMenu* menu = m_console ? m_console->findChild<QMenu*>(u"MenuAgent"_s) : nullptr)
        menu->hide();
    // The console goes first, while the bus and the fixture it uses still exist; the engine's bus
    // and the fixture's files follow.
    m_console.reset();
    TrayIcon::setBackendFactory({});
    HelpViewer::Opener = {};
    m_boxes.reset();
    m_bus.reset();
    m_f.reset();
}

// Without an engine, the bus address leads nowhere, so calls on it fail at once instead of waiting
// for an answer.
ConsoleWindow* TestConsole::open(bool withEngine)
{
    // The log view needs no engine once it knows its file: a bus where no
    // engine answers keeps those tests quick.
    m_console = std::make_unique<ConsoleWindow>(
        withEngine ? m_bus->connect()
                   : QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"nowhere"_s));
    m_console->showAtStart();
    return m_console.get();
}

// A console whose log is a file of the test's own; no agent is started.
void TestConsole::openOnLogFile(const QByteArray& content)
{
    // Removing the file first makes `content` the file's whole text.
    QFile::remove(m_logFile);
    appendLog(content);
    open(false);
    m_console->logView()->setFileName(m_logFile);
    // Showing the log loads the file and selects its last entry, as refreshSelectsTheLastEntry
    // relies on.
    clickControl(m_console.get(), u"CmdViewLog"_s);
}

void TestConsole::appendLog(const QByteArray& bytes)
{
    QFile file(m_logFile);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Each step is reached through the ones before it; every step after Starting waits until the label
// shows that the engine's event has been taken.
void TestConsole::walkTo(Step step)
{
    open();
    if (step == AtStart)
        return;
    clickControl(m_console.get(), u"CmdStartAgent"_s);
    if (step == Starting) // the engine's event has not been taken yet
        return;
    QTRY_COMPARE(state(), u"Active"_s);
    if (step == Active)
        return;
    clickControl(m_console.get(), u"CmdStopAgent"_s);
    if (step == Stopping)
        return;
    QTRY_COMPARE(state(), u"Inactive"_s);
}

// One row for each step: the label, whether Start, Stop and configuration are enabled on both the
// buttons and the tray menu, and the last tooltip sent.
void TestConsole::controlsFollowTheAgentState_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("configuration");
    QTest::addColumn<QString>("tip");

    const QString inactive = u"Postwick Is Inactive"_s;
    const QString active = u"Postwick Is Active"_s;
    QTest::newRow("Inactive at start")
        << int(AtStart) << u"Inactive"_s << true << false << true << inactive;
    QTest::newRow("Starting: all waits for the engine")
        << int(Starting) << u"Starting"_s << false << false << false << inactive;
    QTest::newRow("Active: only Stop")
        << int(Active) << u"Active"_s << false << true << false << active;
    QTest::newRow("Stopping: configuration still shut")
        << int(Stopping) << u"Stopping"_s << false << false << false << active;
    QTest::newRow("Inactive after the stop")
        << int(StoppedAgain) << u"Inactive"_s << true << false << true << inactive;
}

void TestConsole::controlsFollowTheAgentState()
{
    QFETCH(int, step);
    QFETCH(QString, label);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    QFETCH(bool, configuration);
    QFETCH(QString, tip);

    walkTo(Step(step));
    QCOMPARE(state(), label);
    QCOMPARE(ctl(u"CmdStartAgent"_s)->isEnabled(), start);
    QCOMPARE(action(u"MenuStart"_s)->isEnabled(), start);
    QCOMPARE(ctl(u"CmdStopAgent"_s)->isEnabled(), stop);
    QCOMPARE(action(u"MenuStop"_s)->isEnabled(), stop);
    QCOMPARE(ctl(u"CmdConf"_s)->isEnabled(), configuration);
    QCOMPARE(action(u"Menu_Configure"_s)->isEnabled(), configuration);
    const QStringList tips = m_tray.tips();
    // With no tip sent, the comparison is against an empty string.
    QCOMPARE(tips.isEmpty() ? QString() : tips.last(), tip);
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestConsole::activeStateAnimatesPictureAndTrayIconTogether()
{
    walkTo(Active);
    auto* picture = ctl<QLabel>(u"ImgAgentStatus"_s);
    QTest::qWait(250); // past the still picture shown before the first frame
    m_tray.requests.clear();
    QSet<qint64> pictures;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1300) {
        pictures.insert(picture->pixmap().cacheKey());
        QTest::qWait(20);
    }
    // Over 1.3 s the picture passes through five different frames, and the tray icon gets five
    // different icons in the same time.
    QCOMPARE(pictures.size(), 5);
    QSet<qint64> icons;
    for (const TrayLog::Request& q : std::as_const(m_tray.requests))
        if (q.flags == TrayIconRecord::IconPart)
            icons.insert(q.icon);
    QCOMPARE(icons.size(), 5);
    QVERIFY(m_tray.count(TrayBackend::Request::Modify, TrayIconRecord::IconPart) >= 5);

    clickControl(m_console.get(), u"CmdStopAgent"_s);
    QTRY_COMPARE(state(), u"Inactive"_s);
    // Still on the first frame, and the tray icon with it.
    QCOMPARE(m_console->animationFrame(), 1);
    const qint64 still = picture->pixmap().cacheKey();
    const qsizetype sent = m_tray.count(TrayBackend::Request::Modify, TrayIconRecord::IconPart);
    QTest::qWait(450);
    QCOMPARE(picture->pixmap().cacheKey(), still);
    QCOMPARE(m_tray.count(TrayBackend::Request::Modify, TrayIconRecord::IconPart), sent);
}

void TestConsole::failedStartPassesThroughActiveToInactive()
{
    // Without its configuration file the agent cannot start: the console sees Active and then
    // Inactive, and the tips record both, after the Inactive sent at start.
    QVERIFY(QFile::remove(m_f->path(u"config/PWick2Pf.cfg"_s)));
    open();
    clickControl(m_console.get(), u"CmdStartAgent"_s);
    QTRY_COMPARE(m_tray.tips(), (QStringList{u"Postwick Is Inactive"_s, u"Postwick Is Active"_s,
                                             u"Postwick Is Inactive"_s}));
    QCOMPARE(state(), u"Inactive"_s);
    QVERIFY(ctl(u"CmdStartAgent"_s)->isEnabled());
    QVERIFY(ctl(u"CmdConf"_s)->isEnabled());
    QVERIFY(!ctl(u"CmdStopAgent"_s)->isEnabled());
}

void TestConsole::exitEndsOnlyOnceTheAgentHasStopped_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("fromTrayMenu");
    QTest::newRow("stopped: ends at once") << false << false;
    QTest::newRow("running: stops first, then ends") << true << false;
    QTest::newRow("tray menu, running: after the menu, like the button") << true << true;
}

void TestConsole::exitEndsOnlyOnceTheAgentHasStopped()
{
    QFETCH(bool, running);
    QFETCH(bool, fromTrayMenu);
    walkTo(running ? Active : AtStart);
    QSignalSpy ended(m_console.get(), &ConsoleWindow::programEnded);
    if (fromTrayMenu) {
        action(u"Menu_TerminarPostwick"_s)->trigger();
        QCOMPARE(state(), u"Active"_s); // not before the menu has closed
        QTRY_COMPARE(state(), u"Stopping"_s);
    } else {
        clickControl(m_console.get(), u"CmdExit"_s);
    }
    if (running) {
        // While the agent stops, the program does not end, Exit is disabled and the window stays
        // in view.
        QCOMPARE(ended.size(), 0);
        QCOMPARE(state(), u"Stopping"_s);
        QVERIFY(!ctl(u"CmdExit"_s)->isEnabled());
        QVERIFY(m_console->isVisible());
    }
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(!m_console->isVisible());
    // Ending removes the tray icon exactly once.
    QCOMPARE(m_tray.count(TrayBackend::Request::Delete), 1);
    if (running) {
        // A fresh client asks the engine itself, so the check does not rest on what the console
        // showed.
        ClsAgentState probe(m_bus->connect());
        QCOMPARE(probe.agentState(), int(NotRunning));
    }
}

// The tray menu's commands wait 100 ms; an agent that stopped meanwhile (one
// cycle and stop) must not leave the console waiting for an event that a stop
// of a stopped agent never brings.
void TestConsole::deferredCommandsFollowTheAgent()
{
    walkTo(Active);
    // A second client stops the agent behind the console's back; the console only follows the
    // engine's event.
    ClsStartStopEng other(m_bus->connect());
    QVERIFY(other.StopMailAgent());
    QTRY_COMPARE(state(), u"Inactive"_s);
    // Starting the timer directly runs the tray menu's deferred stop on an agent already stopped;
    // the state must stay Inactive and Start enabled.
    m_console->findChild<QTimer*>(u"TimerStopAgent"_s)->start();
    QTest::qWait(250);
    QCOMPARE(state(), u"Inactive"_s);
    QVERIFY(ctl(u"CmdStartAgent"_s)->isEnabled());

    QVERIFY(other.StartMailAgent());
    QTRY_COMPARE(state(), u"Active"_s);
    // Likewise a deferred start on an agent that already runs must leave it Active.
    m_console->findChild<QTimer*>(u"TimerInitAgent"_s)->start();
    QTest::qWait(250);
    QCOMPARE(state(), u"Active"_s);
    QVERIFY(ctl(u"CmdStopAgent"_s)->isEnabled());
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestConsole::agentRunningBeforeTheConsoleShowsActive()
{
    // Waiting for the engine's state event to reach another client ensures the agent is running
    // before the console is made.
    ClsAgentState watch(m_bus->connect());
    QSignalSpy events(&watch, &ClsAgentState::AgentState);
    ClsStartStopEng other(m_bus->connect());
    QVERIFY(other.StartMailAgent());
    QTRY_COMPARE(events.size(), 1);

    open();
    // The console asks the engine's state at start, since the event came before it existed.
    QCOMPARE(state(), u"Active"_s);
    QVERIFY(!ctl(u"CmdStartAgent"_s)->isEnabled());
    QVERIFY(ctl(u"CmdStopAgent"_s)->isEnabled());
    QVERIFY(!ctl(u"CmdConf"_s)->isEnabled());
    QCOMPARE(m_tray.tips().last(), u"Postwick Is Active"_s);
    clickControl(m_console.get(), u"CmdStopAgent"_s);
    QTRY_COMPARE(state(), u"Inactive"_s);
    QVERIFY(ctl(u"CmdConf"_s)->isEnabled());
}

void TestConsole::engineEndingUnexpectedlyShowsInactive()
{
    walkTo(Active);
    QDBusConnection bus = m_bus->connect();
    // The engine's process id comes from the bus; SIGKILL ends it without any event, so only the
    // bus's loss of the service can tell the console.
    const QDBusReply<uint> pid = bus.interface()->servicePid(u"org.vorlan.PostwickAgentEngine"_s);
    QVERIFY(pid.isValid());
    QCOMPARE(::kill(pid_t(pid.value()), SIGKILL), 0);

    QTRY_COMPARE(state(), u"Inactive"_s);
    QVERIFY(ctl(u"CmdStartAgent"_s)->isEnabled());
    QCOMPARE(m_tray.tips().last(), u"Postwick Is Inactive"_s);
    // A new engine takes over.
    clickControl(m_console.get(), u"CmdStartAgent"_s);
    QTRY_COMPARE(state(), u"Active"_s);
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestConsole::configurationRefusedWhileTheAgentRuns()
{
    walkTo(Active);
    bool opened = false;
    // If openConfiguration() opened the window, this would run in its modal loop and close it; it
    // must not.
    QTimer::singleShot(0, this, [&opened] {
        if (auto* form = qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget())) {
            opened = true;
            form->reject();
        }
    });
    // Called directly because the button is disabled while the agent runs.
    m_console->openConfiguration(); // the tray menu's way: the button is disabled
    QVERIFY(!opened);
    QCOMPARE(m_boxes->shown.size(), 1);
    QCOMPARE(m_boxes->shown[0].text, Refusal);
    QCOMPARE(m_boxes->shown[0].icon, MessageBoxes::Icon::Exclamation);
}

void TestConsole::configurationOpensModallyWhileStopped()
{
    open();
    bool opened = false;
    bool trayIgnored = false;
    // The menu's command runs a moment after the menu has closed.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* form = qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget());
        if (!form)
            return;
        poll.stop();
        opened = true;
        // Read while the window is open: the console must say that a modal window is open, so that
        // the tray waits.
        trayIgnored = m_console->modalDialogOpen();
        clickControl(form, u"cmdCancel"_s);
    });
    poll.start(10);
    action(u"Menu_Configure"_s)->trigger();
    QVERIFY(!opened);
    QTRY_VERIFY(opened);
    QVERIFY(trayIgnored);
    // Once the window has closed, the tray's events are taken again.
    QVERIFY(!m_console->modalDialogOpen());
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestConsole::secondConsoleBringsTheFirstForward()
{
    // The console starts in the tray only.
    m_f->setting(SettingsStore::InitMinimized, u"1"_s);
    ConsoleInstance first(m_bus->connect());
    m_console = StartConsole(m_bus->connect(), first);
    QVERIFY(m_console);
    QVERIFY(!m_console->isVisible()); // in the tray only

    ConsoleInstance second(m_bus->connect());
    // A second console does not start; the first one is brought into view instead, not minimized.
    QVERIFY(!StartConsole(m_bus->connect(), second));
    QTRY_VERIFY(m_console->isVisible());
    QVERIFY(!m_console->isMinimized());
    // Exactly one tray icon was added: the second console made none.
    QCOMPARE(m_tray.count(TrayBackend::Request::Add), 1);
}

void TestConsole::trayEvents_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("aboutOpen");
    QTest::addColumn<bool>("shows");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<bool>("desktopMenu");

    // The codes are delivered to the tray icon one after another, as the sequences their names
    // say.
    const QList<int> leftDouble{513, 514, 515, 514};
    const QList<int> rightDouble{516, 517, 518, 517};
    const QList<int> leftClick{513, 514};
    const QList<int> rightClick{516, 517};
    QTest::newRow("left double-click shows the window")
        << leftDouble << false << true << false << false;
    QTest::newRow("right double-click only opens the menu")
        << rightDouble << false << false << true << false;
    QTest::newRow("left click does nothing") << leftClick << false << false << false << false;
    QTest::newRow("right click opens the menu") << rightClick << false << false << true << false;
    QTest::newRow("About open: double-click ignored")
        << leftDouble << true << false << false << false;
    QTest::newRow("About open: right click ignored")
        << rightClick << true << false << false << false;
    // Panels that show the menu themselves: no second one pops up, but its
    // items are made ready all the same.
    QTest::newRow("desktop's menu: right click opens no second one")
        << rightClick << false << false << false << true;
    QTest::newRow("desktop's menu: shut while About is open")
        << rightClick << true << false << false << true;
}

void TestConsole::trayEvents()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, aboutOpen);
    QFETCH(bool, shows);
    QFETCH(bool, menu);
    QFETCH(bool, desktopMenu);

    m_tray.desktopMenu = desktopMenu;
    m_f->setting(SettingsStore::InitMinimized, u"1"_s);
    open();
    QVERIFY(!m_console->isVisible());
    auto* popup = m_console->findChild<QMenu*>(u"MenuAgent"_s);
    bool shown = false;
    bool menuShown = false;
    bool menuEnabled = false;
    const auto act = [&] {
        for (int code : codes)
            m_console->trayIcon()->deliverMouseMessage(code);
        shown = m_console->isVisible();
        menuShown = popup->isVisible();
        menuEnabled = popup->isEnabled();
        popup->hide();
    };
    // With About open, the events are delivered from inside its modal loop, and its OK button then
    // closes it.
    if (aboutOpen) {
        QTimer::singleShot(0, this, [&] {
            act();
            clickControl(QApplication::activeModalWidget(), u"cmdOK"_s);
        });
        clickControl(m_console.get(), u"CmdAbaut"_s);
        // About has closed, so the modal flag is down again.
        QVERIFY(!m_console->modalDialogOpen());
    } else {
        act();
    }
    QCOMPARE(shown, shows);
    QCOMPARE(menuShown, menu);
    // Whether the console leaves the menu to the desktop follows what the backend answered.
    QCOMPARE(m_console->trayIcon()->showsContextMenu(), desktopMenu);
    // The menu is disabled only while About is open, and enabled again once it has closed.
    QCOMPARE(menuEnabled, !aboutOpen);
    QVERIFY(popup->isEnabled());
    // Wherever the menu was prepared, a hidden window offers Show and not Hide.
    if (menu || (desktopMenu && !aboutOpen)) {
        // Hidden counts as minimized: Show offered, Hide not.
        QVERIFY(action(u"Menu_ShowConsole"_s)->isEnabled());
        QVERIFY(!action(u"Menu_HideConsole"_s)->isEnabled());
    }
}

void TestConsole::closeAndMinimize_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("minimize");
    QTest::newRow("close with a tray: hidden") << true << false;
    QTest::newRow("minimize with a tray: hidden") << true << true;
    QTest::newRow("close without a tray: minimized, still there") << false << false;
    QTest::newRow("minimize without a tray: stays minimized") << false << true;
}

void TestConsole::closeAndMinimize()
{
    QFETCH(bool, trayAvailable);
    QFETCH(bool, minimize);
    m_tray.available = trayAvailable;
    open();
    QVERIFY(QTest::qWaitForWindowExposed(m_console.get()));
    QSignalSpy ended(m_console.get(), &ConsoleWindow::programEnded);
    // Closing is refused: the program goes on in either case.
    if (minimize)
        m_console->showMinimized();
    else
        QVERIFY(!m_console->close());
    if (trayAvailable) {
        QTRY_VERIFY(!m_console->isVisible());
        // The tray double-click brings it back.
        m_console->trayIcon()->deliverMouseMessage(515);
        QVERIFY(m_console->isVisible());
        QVERIFY(!m_console->isMinimized());
    } else {
        QTRY_VERIFY(m_console->isMinimized());
        // Without a tray the window is minimized, yet after a while it is still there, not hidden.
        QTest::qWait(50);
        QVERIFY(m_console->isVisible());
    }
    // Neither closing nor minimizing ends the program or removes the tray icon.
    QCOMPARE(ended.size(), 0);
    QCOMPARE(m_tray.count(TrayBackend::Request::Delete), 0);
}

void TestConsole::withoutNotificationAreaTheWindowShows()
{
    m_f->setting(SettingsStore::InitMinimized, u"1"_s);
    m_tray.available = false;
    open();
    QVERIFY(m_console->isVisible()); // start-minimized ignored: nowhere to hide
    // The notice about the missing notification area shows only when there is none.
    QVERIFY(ctl(u"LblTrayUnavailable"_s)->isVisible());
    m_console->hideConsole();
    QVERIFY(m_console->isVisible());
    // Hiding without a tray minimizes the window, which stays visible.
    QVERIFY(m_console->isMinimized());

    // A fresh start with the notification area present: the notice stays hidden.
    cleanup();
    init();
    open();
    QVERIFY(!ctl(u"LblTrayUnavailable"_s)->isVisible());
}

void TestConsole::sizeRules()
{
    open();
    QVERIFY(QTest::qWaitForWindowExposed(m_console.get()));
    // The narrow console, log hidden, has a fixed size.
    QCOMPARE(m_console->size(), QSize(144, 480));
    auto* viewLog = ctl<QPushButton>(u"CmdViewLog"_s);
    auto* refresh = ctl(u"CmdRefresh"_s);
    QCOMPARE(viewLog->text(), u"&Show >>"_s);
    QVERIFY(!refresh->isEnabled());

    m_console->resize(60, 200);
    // Resizing it smaller is undone.
    QTRY_COMPARE(m_console->size(), QSize(144, 480));

    viewLog->click();
    // Showing the log widens the window and enables Refresh.
    QTRY_COMPARE(m_console->width(), 656);
    QCOMPARE(viewLog->text(), u"<< &Hide"_s);
    QVERIFY(refresh->isEnabled());
    const QRect listRect = list()->geometry();
    QCOMPARE(listRect.left(), 136);
    // The list starts just right of the command column; its width is checked against the sum as
    // written.
    QCOMPARE(listRect.width(), (9840 - 1815 - 120 - 300) / 15);

    viewLog->click();
    QTRY_COMPARE(m_console->size(), QSize(144, 480));
    QCOMPARE(viewLog->text(), u"&Show >>"_s);
    QVERIFY(!refresh->isEnabled());

    // Widening by hand shows the log as well.
    m_console->resize(400, 500);
    QTRY_COMPARE(viewLog->text(), u"<< &Hide"_s);

    // Hiding the log of a maximized window: normal, top left, narrowest.
    m_console->showMaximized();
    QTRY_VERIFY(m_console->isMaximized());
    viewLog->click();
    QTRY_VERIFY(!m_console->isMaximized());
    QTRY_COMPARE(m_console->pos(), QPoint(0, 0));
    QCOMPARE(m_console->size(), QSize(144, 480));
}

void TestConsole::helpOpensTheConsoleTopic()
{
    open();
    clickControl(m_console.get(), u"Command2"_s);
    action(u"Menu_Help"_s)->trigger();
    QTest::keyClick(ctl(u"CmdStartAgent"_s), Qt::Key_F1);
    QTest::keyClick(ctl(u"CmdStartAgent"_s), Qt::Key_F1, Qt::ShiftModifier); // not help
    // The Help button, the tray menu's Help and F1 without modifiers each open the same topic;
    // Shift+F1 opens none, hence three entries.
    QCOMPARE(m_helpTopics, QStringList(3, u"Html\\Interface.htm"_s));
}

void TestConsole::logShowsTheEngineLog()
{
    open();
    clickControl(m_console.get(), u"CmdViewLog"_s);
    QCOMPARE(list()->count(), 0); // no agent yet: no log, the window widens all the same
    QTRY_COMPARE(m_console->width(), 656);
    clickControl(m_console.get(), u"CmdStartAgent"_s);
    QTRY_COMPARE(state(), u"Active"_s);
    clickControl(m_console.get(), u"CmdRefresh"_s);
    QVERIFY(list()->count() > 0);
    // The agent's first entry is its starting message.
    QVERIFY(list()->item(0)->text().endsWith(u"INFORMATION: Starting Postwick Agent"_s));
    // Refresh selects the last entry.
    QCOMPARE(list()->currentRow(), list()->count() - 1);
}

// Between an unload and the next line, another file can take the log's name
// in the shared temporary folder: the engine goes on under a new name, and
// so does the list.
void TestConsole::logFollowsTheEngineLogToANewName()
{
    open();
    clickControl(m_console.get(), u"CmdViewLog"_s);
    QDBusConnection bus = m_bus->connect();
    ClsGetLog log(bus);
    QString name;
    {
        ClsStartStopEng first(bus);
        QVERIFY(first.StartMailAgent());
        QTRY_COMPARE(state(), u"Active"_s);
        name = log.GetTempLogFileName();
        QVERIFY(first.StopMailAgent());
        QTRY_COMPARE(state(), u"Inactive"_s);
        clickControl(m_console.get(), u"CmdRefresh"_s);
        QVERIFY(list()->count() > 0);
    } // its release unloads the agent, and its log goes
    QTRY_VERIFY(!QFile::exists(name));
    // A link at the log's name makes the name taken by another file, so the engine must log under
    // another name.
    QCOMPARE(::symlink("/dev/null", QFile::encodeName(name).constData()), 0);
    // The link is removed however the test ends.
    const auto removeLink = qScopeGuard([name] { QFile::remove(name); });

    ClsStartStopEng second(bus);
    QVERIFY(second.StartMailAgent());
    QTRY_COMPARE(state(), u"Active"_s);
    const int before = list()->count();
    clickControl(m_console.get(), u"CmdRefresh"_s);
    QVERIFY(list()->count() > before);
    // The first entry of the new run is the engine's error, which names the file that took the old
    // name.
    QVERIFY(list()->item(before)->text().contains(
        u"ERROR:       Another File Took The Place Of The Temporary Log "_s + name));
    QVERIFY(second.StopMailAgent());
    QTRY_COMPARE(state(), u"Inactive"_s);
}

namespace {
// Three lines ending with CR LF, as the engine writes them.
const QByteArray ThreeLines = "line 0\r\nline 1\r\nline 2\r\n"_ba;
}

void TestConsole::logStepping_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("to");

    QTest::newRow("Previous on the first stays") << ThreeLines << 0 << false << 0;
    QTest::newRow("Next on the last stays") << ThreeLines << 2 << true << 2;
    QTest::newRow("Previous from nothing selects the first") << ThreeLines << -1 << false << 0;
    QTest::newRow("Next from nothing selects the first") << ThreeLines << -1 << true << 0;
    QTest::newRow("Next moves down one") << ThreeLines << 0 << true << 1;
    // An empty file gives an empty list: Next selects nothing, and the row stays -1.
    QTest::newRow("empty list: nothing to select") << QByteArray() << -1 << true << -1;
}

void TestConsole::logStepping()
{
    QFETCH(QByteArray, content);
    QFETCH(int, from);
    QFETCH(bool, next);
    QFETCH(int, to);
    openOnLogFile(content);
    // A row of -1 means nothing is current.
    list()->setCurrentRow(from);
    clickControl(m_console.get(), next ? u"CmdNext"_s : u"CmdPrev"_s);
    QCOMPARE(list()->currentRow(), to);
}

void TestConsole::refreshSelectsTheLastEntry()
{
    openOnLogFile(ThreeLines);
    // Opening the log selects its last entry, row 2.
    QCOMPARE(list()->currentRow(), 2);
    list()->setCurrentRow(0);
    appendLog("line 3\r\nline 4\r\n"_ba);
    clickControl(m_console.get(), u"CmdRefresh"_s);
    QCOMPARE(list()->count(), 5);
    // Refresh moves the selection to the new last entry, whatever was selected before.
    QCOMPARE(list()->currentRow(), 4);
    QCOMPARE(list()->item(4)->text(), u"line 4"_s);
}

void TestConsole::autoRefreshKeepsTheSelection()
{
    openOnLogFile(ThreeLines);
    list()->setCurrentRow(1);
    auto* autoRefresh = ctl<QToolButton>(u"CmdAutoRefresh"_s);
    autoRefresh->click();
    QVERIFY(autoRefresh->isChecked());
    // While the list refreshes itself, Refresh is disabled.
    QVERIFY(!ctl(u"CmdRefresh"_s)->isEnabled());
    appendLog("line 3\r\n"_ba);
    QTRY_COMPARE(list()->count(), 4);
    // The appended line arrives, and the selection stays on row 1.
    QCOMPARE(list()->currentRow(), 1);
    autoRefresh->click();
    // Turning Auto Refresh off enables Refresh again.
    QVERIFY(ctl(u"CmdRefresh"_s)->isEnabled());
    appendLog("line 4\r\n"_ba);
    // Waiting past the one-second interval shows that no tick runs with Auto Refresh off: the line
    // waits.
    QTest::qWait(1200);
    QCOMPARE(list()->count(), 4);
}

void TestConsole::halfWrittenLineShownCompleteNextRefresh()
{
    openOnLogFile("line 0\r\nline 1 half"_ba);
    QCOMPARE(list()->count(), 1);
    appendLog(" and the rest\r"_ba); // CR LF still one byte short
    clickControl(m_console.get(), u"CmdRefresh"_s);
    // A CR at the very end may be the first half of CR LF, so the line is not handed out yet.
    QCOMPARE(list()->count(), 1);
    appendLog("\n"_ba);
    clickControl(m_console.get(), u"CmdRefresh"_s);
    QCOMPARE(list()->count(), 2);
    QCOMPARE(list()->item(1)->text(), u"line 1 half and the rest"_s);
}

void TestConsole::deletedLogLeavesTheList()
{
    openOnLogFile(ThreeLines);
    QVERIFY(QFile::remove(m_logFile));
    clickControl(m_console.get(), u"CmdRefresh"_s);
    // An unreadable file leaves the list as it was, with no message box.
    QCOMPARE(list()->count(), 3);
    QCOMPARE(list()->item(2)->text(), u"line 2"_s);
    QVERIFY(m_boxes->shown.isEmpty());
    // The engine's next run makes the file anew: read from its start.
    appendLog("new 0\r\n"_ba);
    clickControl(m_console.get(), u"CmdRefresh"_s);
    // The new file, 7 bytes, is shorter than the 24 bytes read before, so the reader starts over
    // and the list is replaced.
    QCOMPARE(list()->count(), 1);
    QCOMPARE(list()->item(0)->text(), u"new 0"_s);
}

void TestConsole::messageWindowWalksTheLog()
{
    openOnLogFile(ThreeLines);
    list()->setCurrentRow(1);
    QStringList seen;
    QList<int> rows;
    // Runs inside the dialog's modal loop and works its buttons there: the text and the list's row
    // move together, and stay at either end.
    QTimer::singleShot(0, this, [&] {
        QWidget* window = QApplication::activeModalWidget();
        QVERIFY(window);
        QCOMPARE(window->objectName(), u"FrmMsgLog"_s);
        auto* text = control<QPlainTextEdit>(window, u"TxtMsgLog"_s);
        const auto press = [&](const QString& name) {
            clickControl(window, name);
            seen.append(text->toPlainText());
            rows.append(list()->currentRow());
        };
        seen.append(text->toPlainText());
        rows.append(list()->currentRow());
        press(u"CmdNext"_s);
        press(u"CmdNext"_s); // on the last: stays
        press(u"CmdPrev"_s);
        press(u"CmdPrev"_s);
        press(u"CmdPrev"_s); // on the first: stays
        clickControl(window, u"Command1"_s);
    });
    clickControl(m_console.get(), u"Command1"_s);
    QCOMPARE(seen, (QStringList{u"line 1"_s, u"line 2"_s, u"line 2"_s, u"line 1"_s, u"line 0"_s,
                                u"line 0"_s}));
    QCOMPARE(rows, (QList<int>{1, 2, 2, 1, 0, 0}));
    // OK has closed the dialog.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestConsole::viewWithNothingSelectedOpensNothing()
{
    openOnLogFile(ThreeLines);
    // Both calls are needed: a current row that is merely unselected counts as nothing selected,
    // and the row of -1 removes the current item too.
    list()->clearSelection();
    list()->setCurrentRow(-1);
    bool opened = false;
    QTimer::singleShot(0, this, [&opened] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            opened = true;
            window->close();
        }
    });
    clickControl(m_console.get(), u"Command1"_s);
    // Long enough for the single-shot check to run: no modal window opened.
    QTest::qWait(20);
    QVERIFY(!opened);
}

void TestConsole::logBeyondSixteenBitsStaysBounded()
{
    QByteArray content;
    // 40000 lines are twice MaxEntries, so the list keeps entries 20000 to 39999 only.
    const int lines = 40000;
    for (int i = 0; i < lines; ++i)
        content += "entry " + QByteArray::number(i) + "\r\n";
    openOnLogFile(content);
    QCOMPARE(list()->count(), LogView::MaxEntries);
    QCOMPARE(list()->currentItem()->text(), u"entry 39999"_s);
    appendLog("entry 40000\r\n"_ba);
    // Next from the second-last row reaches the last, entry 39999.
    list()->setCurrentRow(list()->count() - 2);
    clickControl(m_console.get(), u"CmdNext"_s);
    QCOMPARE(list()->currentItem()->text(), u"entry 39999"_s);
    // Refresh adds one line, 20000 + 1 - 20000 = 1 row goes from the top, and the new last entry
    // is selected.
    clickControl(m_console.get(), u"CmdRefresh"_s);
    QCOMPARE(list()->count(), LogView::MaxEntries);
    QCOMPARE(list()->currentItem()->text(), u"entry 40000"_s);
}

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
