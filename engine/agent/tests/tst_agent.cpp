/*
 * Tests the agent end to end on a fixture made fresh for each test. Profiles and settings are
 * written to files, the agent is loaded from them, and the log lines and recorded message boxes
 * are compared with what each case expects. Time comes from the fixture's clock. The tests move
 * its `now` forward or back to make the next cycle due, with short real waits so that the agent
 * can read it. Many cases load once and then use startOrStop to stop and start the same agent
 * again. cleanup destroys the agent before its fixture.
 */
#include "agent.h"
#include "agentfixture.h"
#include "agentlog.h"
#include "filemode.h"
#include "messageboxrecorder.h"
#include "settingsstore.h"
#include "temporarylogfile.h"

#include "withoutfileoverride.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {} // namespace

// QtTest runs each private slot as one test, with init before it and cleanup after it. A slot with
// the _data suffix supplies the rows of the slot of the same name.
class TestAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void oneCycleWithAutoExit();
    void globalSettings_data();
    void globalSettings();
    void failedStarts_data();
    void failedStarts();
    void directoriesAreCheckedAndTrimmed();
    void everyProfileInactive();
    void intervalsOnTheClock_data();
    void intervalsOnTheClock();
    void wallClockSetBackDoesNotHoldTheCycles();
    void intervalsOutOfRange_data();
    void intervalsOutOfRange();
    void secondStartWaitsForTheInterval();
    void refusedProfileIsSkippedForTheRun();
    void singleRefusedProfileStopsTheAgent();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void unreachableProfileIsSkippedForOneCycle();
    void stopRequestEndsTheCycleBeforeTheNextProfile();
    void outboundDirectoryRemovedAfterStart();
    void permanentLog_data();
    void permanentLog();
    void logFileInMissingFolder();
    void temporaryLogAcrossUnloadAndReload();
    void temporaryLogStaysBounded();
    void temporaryLogNeverOpensWhatTookItsName_data();
    void temporaryLogNeverOpensWhatTookItsName();

private:
    // Starts the agent and waits until it stopped by itself.
    void runUntilStopped();
    bool waitForCycles(int lines, const QString& line);

    // Made again by init for every test, so no file, setting or clock value carries over from one
    // test to the next.
    std::unique_ptr<AgentFixture> m_f;
    // Null until a test loads the agent. It is kept across startOrStop so that later runs reuse
    // the same agent.
    std::unique_ptr<Agent> m_agent;
};

void TestAgent::init()
{
    m_f = std::make_unique<AgentFixture>();
    // A fixture that could not set itself up fails the test here, before anything is written.
    QVERIFY(m_f->isValid());
}

void TestAgent::cleanup()
{
    // Reverse order of creation: the agent was loaded from the fixture and goes first.
    m_agent.reset();
    m_f.reset();
}

void TestAgent::runUntilStopped()
{
    // Loaded once; later runs start the same agent again, as the toggle does.
    if (m_agent)
        m_agent->startOrStop();
    else
        m_agent.reset(m_f->load());
    // Waits up to 10 seconds of real time; a run that never stops fails here.
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
}

bool TestAgent::waitForCycles(int count, const QString& line)
{
    // QStringList::count matches whole lines only. The wait pumps events for up to 5 seconds until
    // `count` such lines are present.
    return QTest::qWaitFor([&] { return m_f->log().count(line) >= count; }, 5000);
}

void TestAgent::oneCycleWithAutoExit()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_agent.reset(m_f->load());
    // Connected after load has already made the agent Running. That change is not seen, so the
    // single emission expected is the stop.
    QSignalSpy states(m_agent.get(), &Agent::stateChanged);
    QCOMPARE(m_agent->state(), qint32(Agent::Running));
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.at(0).at(0).toInt(), qint32(Agent::NotRunning));
    // Only the start lines and the stop line: a cycle over this profile adds no line of its own.
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
    QVERIFY(m_agent->settings().autoExit);
}

void TestAgent::globalSettings_data()
{
    QTest::addColumn<QString>("autoExit"); // null: missing
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("unit");
    // By these rows, the last digit of AutoExit is the unit (0 seconds, 1 minutes, 2 hours) and
    // the digits before it are the count. So "302" is 30 hours, and -1 alone is the one-cycle
    // mode.
    QTest::newRow("one cycle") << u"-1"_s << true << true << 0 << 0;
    QTest::newRow("5 minutes") << u"51"_s << true << false << 5 << 1;
    QTest::newRow("10 seconds") << u"100"_s << true << false << 10 << 0;
    QTest::newRow("30 hours") << u"302"_s << true << false << 30 << 2;
    // Halves round to the even count, so 1.5 and 2.5 both give 2.
    QTest::newRow("1.5 minutes rounds to even 2") << u"1.51"_s << true << false << 2 << 1;
    QTest::newRow("2.5 minutes rounds to even 2") << u"2.51"_s << true << false << 2 << 1;
    QTest::newRow("a blank is 0 seconds") << u" "_s << true << false << 0 << 0;
    QTest::newRow("missing") << QString() << false << false << 0 << 0;
    // Rejected outright: read() fails instead of clamping the count.
    QTest::newRow("beyond 16 bits") << u"400000"_s << false << false << 0 << 0;
}

void TestAgent::globalSettings()
{
    QFETCH(QString, autoExit);
    QFETCH(bool, ok);
    QFETCH(bool, once);
    QFETCH(int, count);
    QFETCH(int, unit);
    // A null row truncates the settings file. The two settings below are then its only keys, so
    // AutoExit is missing.
    if (autoExit.isNull()) {
        QFile conf(m_f->path(u"config/settings.conf"_s));
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else {
        m_f->setting(SettingsStore::AutoExit, autoExit);
    }
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    // A blank UseLogFile reads as off.
    m_f->setting(SettingsStore::UseLogFile, u" "_s);
    AgentSettings settings;
    // After a failed read the fields are not compared at all.
    QCOMPARE(settings.read(), ok);
    if (!ok)
        return;
    QCOMPARE(settings.autoExit, once);
    QCOMPARE(int(settings.intervalCount), count);
    QCOMPARE(int(settings.intervalUnit), unit);
    QVERIFY(settings.showErrorBoxes);
    QVERIFY(!settings.useLogFile);
}

void TestAgent::failedStarts_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("box");
    QTest::newRow("settings unreadable")
        << u"autoexit"_s
        << Info({Err + u"Error Starting Postwick Agent: Error reading Registry"_s,
                 u"Postwick Agent Stopped"_s})
        << QString();
    QTest::newRow("no profile file named")
        << u"unnamed"_s
        << Info({u"Starting Postwick Agent"_s, u"Configuration File Not Found: "_s,
                 u"Postwick Agent Stopped"_s})
        << u"Configuration File Not Found: "_s;
    QTest::newRow("profile file unreadable")
        << u"damaged"_s
        << Info({u"Starting Postwick Agent"_s, u"Reading Configuration File: \"PWick2Pf.cfg\""_s,
                 Err + u"Error reading configuration file: \"PWick2Pf.cfg\""_s,
                 Err + u"Error Starting Postwick Agent"_s, u"Postwick Agent Stopped"_s})
        << u"Error reading configuration file: \"PWick2Pf.cfg\""_s;
}

void TestAgent::failedStarts()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, log);
    QFETCH(QString, box);
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    // The settings line that names the profile file. It is left out in the unnamed case.
    const QByteArray profiles =
        "ProfilesConfigFile=" + QFile::encodeName(m_f->path(u"config/PWick2Pf.cfg"_s)) + "\n";
    QFile conf(m_f->path(u"config/settings.conf"_s));
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (fault == u"autoexit") {
        // Read first: the boxes stay off, as nothing else was read.
        conf.write("[GlobalConfig]\nAutoExit=\nShowErrorMsgs=1\n" + profiles);
    } else if (fault == u"unnamed") {
        // No ProfilesConfigFile key: the agent logs and shows an empty file name.
        conf.write("[GlobalConfig]\nAutoExit=-1\nShowErrorMsgs=1\n");
    } else {
        conf.write("[GlobalConfig]\nAutoExit=-1\nShowErrorMsgs=1\n" + profiles);
        QFile file(m_f->path(u"config/PWick2Pf.cfg"_s));
        QVERIFY(file.resize(7000)); // the profile record cut in half
    }
    conf.close();

    // Created before load, so that boxes shown while starting are caught.
    MessageBoxRecorder boxes;
    m_agent.reset(m_f->load());
    // Every fault here stops the agent inside load, so it is already NotRunning when load returns.
    QCOMPARE(m_agent->state(), qint32(Agent::NotRunning));
    QCOMPARE(m_f->log(), log);
    if (box.isEmpty()) {
        QVERIFY(boxes.shown.isEmpty());
    } else {
        QVERIFY(!boxes.shown.isEmpty());
        QCOMPARE(boxes.shown.first().text, box);
        QCOMPARE(boxes.shown.first().icon, MessageBoxes::Icon::Exclamation);
    }
}

void TestAgent::directoriesAreCheckedAndTrimmed()
{
    // Both folders lie under a folder that does not exist.
    ProfileRecord missing = m_f->profile(u"Missing"_s);
    missing.InboundDir = QFile::encodeName(m_f->path(u"gone/in"_s));
    missing.OutboundDir = QFile::encodeName(m_f->path(u"gone/out"_s));
    // The same missing folders, but inactive: inactive profiles are not checked.
    ProfileRecord asleep = missing;
    asleep.ProfileName = "Asleep";
    asleep.Active = Flag::False;
    ProfileRecord spaced = m_f->profile(u"Spaced"_s);
    // Two trailing spaces that the reader must trim away.
    spaced.OutboundDir += "  ";

    // Active and missing: both lines, and the start fails.
    QVERIFY(m_f->writeProfiles({spaced, missing, asleep}));
    m_agent.reset(m_f->load());
    QCOMPARE(m_f->log(),
             Info({u"Starting Postwick Agent"_s, u"Reading Configuration File: \"PWick2Pf.cfg\""_s,
                   Err + u"Inbound Directory Not Found: "_s + m_f->path(u"gone/in"_s),
                   Err + u"Outbound Directory Not Found: "_s + m_f->path(u"gone/out"_s),
                   Err + u"Error Starting Postwick Agent"_s, u"Postwick Agent Stopped"_s}));

    // Inactive and missing: loaded without a word; the blanks are gone.
    QVERIFY(m_f->writeProfiles({spaced, asleep}));
    // Read straight from the file with the agent's log, without starting anything, so only parsing
    // and trimming are tested.
    ProfileTable profiles;
    QVERIFY(ReadProfileTable(m_f->path(u"config/PWick2Pf.cfg"_s), m_agent->log(), profiles));
    QCOMPARE(profiles.size(), size_t(2));
    // The spaces added above are gone from the path.
    QCOMPARE(profiles[0].OutboundDir, QFile::encodeName(m_f->path(u"Spaced/out"_s)));
}

void TestAgent::everyProfileInactive()
{
    ProfileRecord a = m_f->profile(u"A"_s), b = m_f->profile(u"B"_s);
    a.Active = b.Active = Flag::False;
    QVERIFY(m_f->writeProfiles({a, b}));
    m_f->setting(SettingsStore::AutoExit, u"51"_s); // it stops without AutoExit too
    runUntilStopped();
    QCOMPARE(m_f->log(), Info(Started() << u"There Not Exist Active Profiles"_s
                                        << u"Postwick Agent Stopped"_s));

    // No profile at all: the line is written twice.
    QVERIFY(m_f->writeProfiles({}));
    m_f->setting(SettingsStore::AutoExit, u"-1"_s); // a second start would wait otherwise
    runUntilStopped();
    // The first run wrote six lines: four start lines, the inactive line and the stop line. The
    // second run's lines follow them in the same log.
    QCOMPARE(m_f->log().mid(6),
             Info({u"Starting Postwick Agent"_s, u"Reading Configuration File: \"PWick2Pf.cfg\""_s,
                   u"There are no configured profiles"_s, u"Configuration File OK"_s,
                   u"Postwick Agent Started"_s, u"There Not Exist Active Profiles"_s,
                   u"There Not Exist Active Profiles"_s, u"Postwick Agent Stopped"_s}));
}

void TestAgent::intervalsOnTheClock_data()
{
    QTest::addColumn<QString>("autoExit");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QTime>("start");
    // AutoExit 300 is 30 seconds. Each row lets seconds - 1 pass with no new cycle, and the last
    // second brings one.
    QTest::newRow("30 seconds") << u"300"_s << 30 << QTime(10, 0, 0);
    // Starts ten seconds before midnight, so the due time falls on the next day.
    QTest::newRow("30 seconds across midnight") << u"300"_s << 30 << QTime(23, 59, 50);
    QTest::newRow("one hour") << u"12"_s << 3600 << QTime(12, 0, 0);
    // 36000 seconds is above 32767, the largest signed 16-bit number.
    QTest::newRow("ten hours: past 16 bits of seconds") << u"102"_s << 36000 << QTime(20, 0, 0);
}

void TestAgent::intervalsOnTheClock()
{
    QFETCH(QString, autoExit);
    QFETCH(int, seconds);
    QFETCH(QTime, start);
    // A profile whose mail folder is not there: every cycle says so.
    ProfileRecord p = m_f->profile(u"Probe"_s);
    // A maildir that does not exist makes every cycle fail on this profile with the same line,
    // which the test counts as its cycles.
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::AutoExit, autoExit);
    // The clock is fixed and moves only when the test sets `now`.
    m_f->now = QDateTime(QDate(2026, 12, 31), start);
    const QString cycle = Err + u"Cannot Start Session With The Profile: Probe"_s;

    m_agent.reset(m_f->load());
    QVERIFY(waitForCycles(1, cycle)); // the first cycle runs at once
    // Real time for the agent to read the clock and begin its wait before the clock moves.
    QTest::qWait(300);
    m_f->now = m_f->now.addSecs(seconds - 1);
    QTest::qWait(300);
    // One second short of the interval, and still only the first cycle.
    QCOMPARE(m_f->log().count(cycle), 1);
    m_f->now = m_f->now.addSecs(1);
    QVERIFY(waitForCycles(2, cycle));
    // With an interval set, the agent keeps running after its cycles.
    QCOMPARE(m_agent->state(), qint32(Agent::Running));
}

void TestAgent::wallClockSetBackDoesNotHoldTheCycles()
{
    ProfileRecord p = m_f->profile(u"Probe"_s);
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::AutoExit, u"300"_s);
    const QString cycle = Err + u"Cannot Start Session With The Profile: Probe"_s;

    m_agent.reset(m_f->load());
    QVERIFY(waitForCycles(1, cycle));
    QTest::qWait(300); // the wait has begun
    // NTP, or a virtual machine restored from a snapshot: an hour back.
    m_f->now = m_f->now.addSecs(-3600);
    QTest::qWait(300);
    // After the jump back, 29 seconds are not enough and the 30th brings the cycle. So the wait
    // counts from the clock as set back, and is not held until the old due time an hour ahead.
    m_f->now = m_f->now.addSecs(29);
    QTest::qWait(300);
    QCOMPARE(m_f->log().count(cycle), 1);
    m_f->now = m_f->now.addSecs(1);
    QVERIFY(waitForCycles(2, cycle));
}

void TestAgent::intervalsOutOfRange_data()
{
    QTest::addColumn<QString>("autoExit");
    // Every row falls back to the fixed interval. That includes a blank, which globalSettings
    // reads as 0 seconds, and "-12", which is minus one hour, not -1.
    QTest::newRow("zero") << u"0"_s;
    QTest::newRow("zero seconds") << u"00"_s;
    QTest::newRow("blank") << u" "_s;
    QTest::newRow("negative") << u"-50"_s;
    QTest::newRow("minus one hour is not the one-cycle mode") << u"-12"_s;
    QTest::newRow("not a number") << u"often"_s;
    QTest::newRow("unknown unit") << u"57"_s;
}

void TestAgent::intervalsOutOfRange()
{
    QFETCH(QString, autoExit);
    ProfileRecord p = m_f->profile(u"Probe"_s);
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::AutoExit, autoExit);
    const QString cycle = Err + u"Cannot Start Session With The Profile: Probe"_s;

    m_agent.reset(m_f->load());
    QVERIFY(waitForCycles(1, cycle));
    const QStringList log = m_f->log();
    // The warning comes just before the started line and quotes the raw setting.
    QCOMPARE(log.at(3), Err + u"Interval Not Valid (AutoExit \""_s + autoExit +
                            u"\"), Waiting 60 Seconds Between Cycles"_s);
    QCOMPARE(log.at(4), u"INFORMATION: Postwick Agent Started"_s);
    // Not a cycle a tick: the next one waits for the fallback interval.
    QTest::qWait(300);
    // One second short of the fallback interval, then its last second: only then does the count go
    // from one to two.
    m_f->now = m_f->now.addSecs(Agent::FallbackIntervalSeconds - 1);
    QTest::qWait(300);
    QCOMPARE(m_f->log().count(cycle), 1);
    m_f->now = m_f->now.addSecs(1);
    QVERIFY(waitForCycles(2, cycle));
}

void TestAgent::secondStartWaitsForTheInterval()
{
    ProfileRecord p = m_f->profile(u"Probe"_s);
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    const QString cycle = Err + u"Cannot Start Session With The Profile: Probe"_s;

    m_agent.reset(m_f->load());
    QVERIFY(waitForCycles(1, cycle));
    m_agent->startOrStop();
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    m_agent->startOrStop();
    // The restart is synchronous: the agent is Running at once, yet no cycle runs during 400 ms of
    // real time.
    QCOMPARE(m_agent->state(), qint32(Agent::Running));
    QTest::qWait(400);
    QCOMPARE(m_f->log().count(cycle), 1);
    // AutoExit 100 is 10 seconds, so the restarted agent's first cycle comes one whole interval
    // after the restart.
    m_f->now = m_f->now.addSecs(10);
    QVERIFY(waitForCycles(2, cycle));
}

void TestAgent::refusedProfileIsSkippedForTheRun()
{
    // "Nobody" has no messaging profile: its logon is refused.
    ProfileRecord good = m_f->profile(u"Sales"_s);
    ProfileRecord refused = m_f->profile(u"Orders"_s);
    refused.ProfileName = "Nobody";
    QVERIFY(m_f->writeProfiles({refused, good}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    const QString line = Err + u"Cannot Start Session With The Profile: Nobody"_s;
    MessageBoxRecorder boxes;

    m_agent.reset(m_f->load());
    QVERIFY(waitForCycles(1, line));
    // Two more intervals pass. The refused profile is not tried again, so both the line and the
    // box stay at one.
    m_f->now = m_f->now.addSecs(10);
    QTest::qWait(400);
    m_f->now = m_f->now.addSecs(10);
    QTest::qWait(400);
    QCOMPARE(m_f->log().count(line), 1);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"Cannot Start Session With The Profile: Nobody"_s);

    // A new start tries it again.
    m_agent->startOrStop();
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    // The restart makes the profile eligible again, and its cycle is due after one interval.
    m_agent->startOrStop();
    m_f->now = m_f->now.addSecs(10);
    QVERIFY(waitForCycles(2, line));
}

void TestAgent::singleRefusedProfileStopsTheAgent()
{
    ProfileRecord refused = m_f->profile(u"Orders"_s);
    refused.ProfileName = "Nobody";
    // The only profile. Once it is refused no active profile is left, so the agent stops although
    // AutoExit asks for 10-second cycles.
    QVERIFY(m_f->writeProfiles({refused}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    runUntilStopped();
    QCOMPARE(m_f->log(), Info(Started() << Err + u"Cannot Start Session With The Profile: Nobody"_s
                                        << Err + u"-2147221231 Unknown messaging profile: Nobody"_s
                                        << u"There Not Exist Active Profiles"_s
                                        << u"Postwick Agent Stopped"_s));
}

void TestAgent::refusalsSayWhy_data()
{
    // The messaging profile's lines (none: there is no such profile), and
    // the reason logged after the refusal.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown messaging profile")
        << QString() << u"-2147221231 Unknown messaging profile: Refused"_s;
    QTest::newRow("bad URL")
        << u"Incoming=ftp://user1@127.0.0.1:21\n"_s
        << u"-2147221231 Incoming is not a supported address: ftp://user1@127.0.0.1:21"_s;
    QTest::newRow("sends without a From")
        << u"Outgoing=maildir:///nonexistent/box\n"_s
        << u"-2147221231 Messaging profile Refused sends mail but has no From"_s;
}

void TestAgent::refusalsSayWhy()
{
    QFETCH(QString, lines);
    QFETCH(QString, reason);
    ProfileRecord p = m_f->profile(u"Sales"_s);
    p.ProfileName = "Refused";
    // A null row writes no section, so the name has no messaging profile at all.
    if (!lines.isNull())
        m_f->mailProfiles(u"[Refused]\n"_s + lines);
    QVERIFY(m_f->writeProfiles({p}));
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    MessageBoxRecorder boxes;
    runUntilStopped();
    const QStringList log = m_f->log();
    const qsizetype refused =
        log.indexOf(Err + u"Cannot Start Session With The Profile: Refused"_s);
    // Found, and not at index 0: the start lines come before it.
    QVERIFY(refused > 0);
    // The reason is the very next line, with the same error prefix as the refusal.
    QCOMPARE(log.value(refused + 1), Err + reason);
    // The box keeps its one line.
    QCOMPARE(boxes.shown.value(0).text, u"Cannot Start Session With The Profile: Refused"_s);
}

void TestAgent::unreachableProfileIsSkippedForOneCycle()
{
    ProfileRecord p = m_f->profile(u"Probe"_s);
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    QVERIFY(m_f->writeProfiles({p}));
    // With the fixture's AutoExit the agent makes one cycle and stops.
    runUntilStopped();
    const QStringList log = m_f->log();
    QCOMPARE(log.mid(0, 5),
             Info(Started() << Err + u"Cannot Start Session With The Profile: Probe"_s));
    QCOMPARE(log.at(5), Err + u"-2147221227 Mail folder not found: /nonexistent/box"_s);
    QCOMPARE(log.mid(6), Info({u"Postwick Agent Stopped"_s})); // not "no active profiles"
    // The profile stays active: unlike a refused logon, a missing folder costs only this cycle.
    QCOMPARE(m_agent->profiles()[0].Active, Flag::True);
}

void TestAgent::stopRequestEndsTheCycleBeforeTheNextProfile()
{
    ProfileRecord second = m_f->profile(u"Probe"_s);
    m_f->mailProfiles(u"[Probe]\nIncoming=maildir:///nonexistent/box\n"_s);
    // Probe comes second: its failure line would appear if the cycle went on past the stop.
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s), second}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);

    m_agent.reset(m_f->load());
    // The stop arrives while the cycle runs: posted when the tick reads the
    // clock, delivered at the cycle's first pump.
    bool armed = true;
    Agent* agent = m_agent.get();
    const QDateTime fixed = m_f->now;
    // Replaces the clock. The first read posts one queued startOrStop and clears `armed`, so later
    // reads post nothing. Every read returns the same time.
    m_f->clock.setNow([&armed, agent, fixed] {
        if (armed) {
            armed = false;
            QMetaObject::invokeMethod(agent, &Agent::startOrStop, Qt::QueuedConnection);
        }
        return fixed;
    });
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    // Nothing from Probe: the cycle ended before reaching it.
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
}

void TestAgent::outboundDirectoryRemovedAfterStart()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::AutoExit, u"100"_s);
    m_agent.reset(m_f->load());
    // Removed while the agent is running; the check of the outbound folder then fails and stops
    // it.
    QVERIFY(QDir(m_f->path(u"Sales/out"_s)).removeRecursively());
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    QCOMPARE(m_f->log(),
             Info(Started() << Err + u"Outbound Directory Not Found: "_s + m_f->path(u"Sales/out"_s)
                            << u"Postwick Agent Stopped"_s));
}

void TestAgent::permanentLog_data()
{
    QTest::addColumn<QString>("useLogFile");
    QTest::newRow("on") << u"1"_s;
    QTest::newRow("off") << u"0"_s;
}

void TestAgent::permanentLog()
{
    QFETCH(QString, useLogFile);
    const QString logFile = m_f->path(u"agent.log"_s);
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::UseLogFile, useLogFile);
    m_f->setting(SettingsStore::LogFileName, logFile);
    runUntilStopped();
    runUntilStopped(); // two runs append to the same files

    const QStringList temp = Info(Started() << u"Postwick Agent Stopped"_s);
    // The temporary log holds both runs, five lines each.
    QCOMPARE(m_f->log(), temp + temp);
    if (useLogFile == u"0") {
        QVERIFY(!QFile::exists(logFile));
        return;
    }
    QStringList permanent = AgentFixture::fileLines(logFile);
    // Six lines per run: a separator of 88 '#' and then the run's five lines. That puts the
    // separators at 0 and 6.
    QCOMPARE(permanent.size(), 12);
    QCOMPARE(permanent[0], QString(88, u'#'));
    QCOMPARE(permanent[6], QString(88, u'#'));
    // The first logged line is written the same way to both files.
    QCOMPARE(permanent[1], AgentFixture::fileLines(m_f->logName)[0]);
}

void TestAgent::logFileInMissingFolder()
{
    const QString logFile = m_f->path(u"nowhere/agent.log"_s);
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    m_f->setting(SettingsStore::UseLogFile, u"1"_s);
    m_f->setting(SettingsStore::LogFileName, logFile);
    MessageBoxRecorder boxes; // shown whatever ShowErrorMsgs says
    runUntilStopped();
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
    QCOMPARE(boxes.shown.size(), 6); // the separator and every line
    for (const auto& box : boxes.shown) {
        // Every write, the separator included, fails on the same missing path and shows the same
        // box.
        QCOMPARE(box.text, u"Error :76\nPath not found: "_s + logFile);
        QCOMPARE(box.icon, MessageBoxes::Icon::Critical);
    }
}

void TestAgent::temporaryLogAcrossUnloadAndReload()
{
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    runUntilStopped();
    const QString name = m_f->logName;
    // The temporary log's name has the PWQ prefix and the .TMP suffix.
    QVERIFY(QFileInfo(name).fileName().startsWith(u"PWQ"_s));
    QVERIFY(name.endsWith(u".TMP"_s));
    QVERIFY(QFile::exists(name));
    m_agent.reset(); // unload
    // Unloading deletes the file, but the fixture keeps the name, and the reload writes under that
    // same name.
    QVERIFY(!QFile::exists(name));
    QCOMPARE(m_f->logName, name);
    runUntilStopped(); // loads it again
    QCOMPARE(m_f->logName, name);
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
}

void TestAgent::temporaryLogStaysBounded()
{
    const qint64 normalLimit = AgentLog::TemporaryLogLimit;
    // Lowered so that 200 short lines overflow it. The guard restores the shared limit even when a
    // check fails.
    AgentLog::TemporaryLogLimit = 4000;
    const auto restore = qScopeGuard([normalLimit] { AgentLog::TemporaryLogLimit = normalLimit; });
    AgentSettings settings;
    const AgentLog log(settings, m_f->clock, m_f->logName);
    for (int k = 0; k < 200; ++k)
        log.write(AgentLog::Information + u"Line "_s + QString::number(k));

    const qint64 size = QFileInfo(m_f->logName).size();
    QVERIFY2(size <= AgentLog::TemporaryLogLimit, qPrintable(QString::number(size)));
    // At least 4000 / 2 - 100 = 1900 bytes must remain after trimming.
    QVERIFY(size >= AgentLog::TemporaryLogLimit / 2 - 100); // the recent half is kept
    // Whole lines, the newest last, after a line that says what happened.
    const QStringList lines = m_f->log(); // every line dated and whole
    QCOMPARE(lines.constFirst(),
             u"INFORMATION: Older Lines Of This Log Were Dropped To Keep It Small"_s);
    QCOMPARE(lines.constLast(), u"INFORMATION: Line 199"_s);
    // The number of the oldest kept line, taken after the 18 characters of "INFORMATION: Line ".
    const int first = lines.at(1).mid(18).toInt();
    // Each later line must carry the next number, with none missing up to 199.
    for (qsizetype k = 1; k < lines.size(); ++k)
        QCOMPARE(lines.at(k), u"INFORMATION: Line "_s + QString::number(first + k - 1));
    // The file that replaced the trimmed log is readable and writable by its owner only.
    QCOMPARE(FileMode(m_f->logName), 0600);
    // Nothing left beside it.
    QCOMPARE(QDir(QFileInfo(m_f->logName).absolutePath())
                 .entryList({u".PWQ*"_s}, QDir::Files | QDir::Hidden),
             QStringList());
    // The file that took the log's place is held as the log was.
    TemporaryLogFile::RemoveLeftovers();
    // RemoveLeftovers must not take the live log for a leftover.
    QVERIFY(QFile::exists(m_f->logName));
}

namespace {

enum class Planted
{
    SymbolicLink,
    FileOfAnotherUser,
    HardLink,
    Fifo,
};

} // namespace

void TestAgent::temporaryLogNeverOpensWhatTookItsName_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::newRow("a symbolic link to a file of the agent's user") << Planted::SymbolicLink;
    QTest::newRow("a file of another user") << Planted::FileOfAnotherUser;
    QTest::newRow("a second name of a file of the agent's user") << Planted::HardLink;
    QTest::newRow("a FIFO") << Planted::Fifo;
}

// The temporary log lives in the shared temporary folder: once its agent is
// unloaded, its name is free for anyone until the next agent logs again.
void TestAgent::temporaryLogNeverOpensWhatTookItsName()
{
    QFETCH(Planted, planted);
    QVERIFY(m_f->writeProfiles({m_f->profile(u"Sales"_s)}));
    runUntilStopped();
    const QString name = m_f->logName;
    m_agent.reset(); // unload: the log is deleted, its name kept

    const QString victim = m_f->path(u"victim"_s);
    const QByteArray content = "the user's own file\n";
    // This content is compared afterwards and must come out unchanged.
    QVERIFY(m_f->writeFile(u"victim"_s, content));
    const QByteArray path = QFile::encodeName(name);
    // Each case plants something at the freed name before the agent logs again.
    switch (planted) {
    case Planted::SymbolicLink:
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), path.constData()), 0);
        break;
    case Planted::FileOfAnotherUser:
        QVERIFY(QFile::copy(victim, name));
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0); // nobody
        QCOMPARE(::chmod(path.constData(), 0600), 0);
        break;
    case Planted::HardLink:
        QCOMPARE(::link(QFile::encodeName(victim).constData(), path.constData()), 0);
        break;
    case Planted::Fifo:
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        break;
    }
    // Removes the planted name however the test ends, so the shared temporary folder is left as it
    // was found.
    const auto removePlanted = qScopeGuard([path] { ::unlink(path.constData()); });

    {
        // As the desktop user the engine is, for whom another user's file
        // does not even open.
        const WithoutFileOverride rights;
        // Under root the override would let the agent open another user's file, so the case cannot
        // be shown here.
        if (!rights.isActive())
            QSKIP("root's file-permission override cannot be lowered here");
        runUntilStopped(); // loads it again
    }
    // A fresh PWQ name is chosen. The first line, ahead of the start lines, names the abandoned
    // one.
    QVERIFY(m_f->logName != name);
    QVERIFY(QFileInfo(m_f->logName).fileName().startsWith(u"PWQ"_s));
    QCOMPARE(m_f->log(), QStringList{Err + u"Another File Took The Place Of The Temporary Log "_s +
                                     name + u"; It Goes On Here"_s}
                             << Info(Started() << u"Postwick Agent Stopped"_s));
    // The file the planted name led to must be unchanged. For another user's file, that is the
    // planted copy itself.
    QFile file(planted == Planted::FileOfAnotherUser ? name : victim);
    // The FIFO case never touched the victim, so nothing is read back.
    if (planted != Planted::Fifo) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    // The planted name is left as planted: it is a symbolic link only in that case.
    QVERIFY(QFileInfo(name).isSymLink() == (planted == Planted::SymbolicLink));
}

// Runs every test slot under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestAgent)
#include "tst_agent.moc"
