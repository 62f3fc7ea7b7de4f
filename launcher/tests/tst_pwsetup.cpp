/*
 * Runs LaunchConfiguration against a private session bus and an agent fixture holding one profile,
 * with message boxes captured by a recorder. Each case checks the exit code, the boxes shown and,
 * through a zero timer that looks at the active modal widget, whether the configuration window
 * opened.
 */
#include "agentfixture.h"
#include "configfolder.h"
#include "configurationwindow.h"
#include "engineclient.h"
#include "formcontrols.h"
#include "messageboxrecorder.h"
#include "privatebus.h"
#include "settingsstore.h"
#include "setuplauncher.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

class TestPWSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refusedWhileTheAgentRuns();
    void opensModallyWhileTheAgentIsStopped_data();
    void opensModallyWhileTheAgentIsStopped();
    void unreachableEngineOpensNothing();

private:
    // Both are built anew in init for every test function and released in cleanup.
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<PrivateBus> m_bus;
};

void TestPWSetup::init()
{
    m_f = std::make_unique<AgentFixture>();
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s); // runs until asked to stop
    m_bus = std::make_unique<PrivateBus>(QStringLiteral(SESSION_BUS_CONFIG));
    QVERIFY2(m_bus->start(), qPrintable(m_bus->why()));
}

void TestPWSetup::cleanup()
{
    // The bus goes first, the reverse of the order init built them in.
    m_bus.reset();
    m_f.reset();
}

void TestPWSetup::refusedWhileTheAgentRuns()
{
    QDBusConnection bus = m_bus->connect();
    ClsAgentState state(bus);
    QSignalSpy events(&state, &ClsAgentState::AgentState);
    ClsStartStopEng control(bus);
    QVERIFY(control.StartMailAgent());
    // Waiting for the first state event makes sure the agent is up before the launcher asks about
    // it.
    QTRY_COMPARE(events.size(), 1);

    MessageBoxRecorder boxes;
    bool opened = false;
    // The zero timer fires in the first event loop that runs, including the modal loop of any
    // window the launcher opens; rejecting such a window lets the launcher return instead of
    // waiting for a user.
    QTimer::singleShot(0, this, [&opened] {
        if (auto* form = qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget())) {
            opened = true;
            form->reject();
        }
    });
    QCOMPARE(LaunchConfiguration(m_bus->connect()), 0);
    QVERIFY(!opened);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text,
             u"Postwick is active. To access configuration you must stop it first"_s);
    QCOMPARE(boxes.shown[0].icon, MessageBoxes::Icon::Exclamation);
    // The refusal must leave the agent as it was, still running.
    QCOMPARE(state.agentState(), int(Running));
    // Stopping it and awaiting the second event leaves no running agent behind for cleanup.
    QVERIFY(control.StopMailAgent());
    QTRY_COMPARE(events.size(), 2);
}

void TestPWSetup::opensModallyWhileTheAgentIsStopped_data()
{
    QTest::addColumn<bool>("blankAppPath");
    QTest::newRow("with the profile file's path stored") << false;
    QTest::newRow("blank AppPath: the configuration folder recorded") << true;
}

void TestPWSetup::opensModallyWhileTheAgentIsStopped()
{
    QFETCH(bool, blankAppPath);
    // A whitespace-only AppPath and an empty profile file setting are both expected to be filled
    // in from the configuration folder by the launcher.
    if (blankAppPath) {
        QVERIFY(
            SettingsStore::WriteValue(SettingsStore::AppSettings, SettingsStore::AppPath, u"  "_s));
        QVERIFY(SettingsStore::WriteValue(SettingsStore::GlobalConfig,
                                          SettingsStore::ProfilesConfigFile, QString()));
    }

    MessageBoxRecorder boxes;
    bool opened = false;
    QTimer::singleShot(0, this, [&opened] {
        auto* form = qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget());
        // A failing QVERIFY here only returns from the lambda; the later check of opened is what
        // fails the test.
        QVERIFY(form);
        opened = true;
        // Cancel closes the modal window so that LaunchConfiguration can return.
        clickControl(form, u"cmdCancel"_s);
    });
    QCOMPARE(LaunchConfiguration(m_bus->connect()), 0);
    QVERIFY(opened);
    QVERIFY(boxes.shown.isEmpty());
    if (blankAppPath) {
        QCOMPARE(SettingsStore::ReadAppPath(), ConfigFolder());
        QCOMPARE(
            SettingsStore::Value(SettingsStore::GlobalConfig, SettingsStore::ProfilesConfigFile),
            ConfigFolder() + u"/PWick2Pf.cfg"_s);
    }
}

void TestPWSetup::unreachableEngineOpensNothing()
{
    // A socket path that cannot exist gives a disconnected bus, so the agent state has no answer
    // and exit code 1 is expected.
    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"nowhere"_s);
    MessageBoxRecorder boxes;
    QCOMPARE(LaunchConfiguration(nowhere), 1);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(boxes.shown[0].text.startsWith(u"Postwick cannot tell whether the agent is running"_s));
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestPWSetup)
#include "tst_pwsetup.moc"
