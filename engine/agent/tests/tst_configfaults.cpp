#include "agent.h"
#include "agentfixture.h"
#include "configfolder.h"
#include "mailprofile.h"
#include "onlogline.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString Sent = u"INFORMATION: Message Successfully Sent"_s;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces a file the way its writers do: another file renamed over it.
bool replace(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// Cuts a file where it is, as a full disk or a writer that died would.
bool truncate(const QString& path, qint64 size)
{
    return QFile::resize(path, size);
}

// Makes a file look finished by its writer long ago, so that the pass takes
// it at once instead of waiting for it to settle.
void backdate(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                          QFileDevice::FileModificationTime));
}

} // namespace

// The profile file and the settings file changed behind the running agent:
// it keeps to what it read at its start until the next start, never crashes,
// and a start that finds them broken says so and stops.
class TestConfigFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changedWhileRunning_data();
    void changedWhileRunning();
    void messagingProfilesEmptiedBetweenCycles();
};

void TestConfigFaults::changedWhileRunning_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("duringCycle");
    QTest::addColumn<QStringList>("restart"); // the log of the next start
    const QString readError = u"ERROR:       Error reading configuration file: \"PWick2Pf.cfg\""_s;
    const QStringList brokenProfiles{u"INFORMATION: Starting Postwick Agent"_s,
                                     u"INFORMATION: Reading Configuration File: \"PWick2Pf.cfg\""_s,
                                     readError, u"ERROR:       Error Starting Postwick Agent"_s,
                                     u"INFORMATION: Postwick Agent Stopped"_s};
    const QStringList brokenSettings{
        u"ERROR:       Error Starting Postwick Agent: Error reading Registry"_s,
        u"INFORMATION: Postwick Agent Stopped"_s};
    const QStringList oneCycle = Info(Started() << u"Postwick Agent Stopped"_s);
    const QList<std::pair<QString, QStringList>> changes{
        {u"profile file emptied"_s, brokenProfiles},
        {u"profile file cut inside a record"_s, brokenProfiles},
        {u"profile file replaced by bytes of no profile file"_s, brokenProfiles},
        {u"settings file emptied"_s, brokenSettings},
        {u"settings file replaced by bytes of no settings file"_s, brokenSettings},
        {u"settings file replaced by one that runs once"_s, oneCycle},
    };
    for (const auto& [change, restart] : changes) {
        QTest::addRow("%s, between two cycles", qPrintable(change)) << change << false << restart;
        QTest::addRow("%s, during a cycle", qPrintable(change)) << change << true << restart;
    }
}

void TestConfigFaults::changedWhileRunning()
{
    QFETCH(QString, change);
    QFETCH(bool, duringCycle);
    QFETCH(QStringList, restart);
    AgentFixture f;
    f.setting(u"AutoExit"_s, u"100"_s); // every 10 seconds
    ProfileRecord p = f.sendingProfile(u"Desk"_s);
    QVERIFY(f.writeProfiles({p}));
    QVERIFY(f.writeFile(u"Desk/data.bin"_s, "data"));
    backdate(f.path(u"Desk/data.bin"_s));
    const auto drop = [&f](const QString& name) {
        QVERIFY(f.writeFile(u"Desk/out/"_s + name,
                            "TO:[x@example.com]\nFILE:[" +
                                QFile::encodeName(f.path(u"Desk/data.bin"_s)) + "]\n"));
        backdate(f.path(u"Desk/out/"_s + name));
    };
    drop(u"A.INF"_s);
    drop(u"B.INF"_s);

    const QString profiles = f.path(u"config/PWick2Pf.cfg"_s);
    const QString settings = SettingsFilePath();
    const auto apply = [&] {
        if (change == u"profile file emptied")
            QVERIFY(truncate(profiles, 0));
        else if (change == u"profile file cut inside a record")
            QVERIFY(truncate(profiles, QFileInfo(profiles).size() / 2 + 7));
        else if (change == u"profile file replaced by bytes of no profile file")
            QVERIFY(replace(profiles, "[GlobalConfig]\r\nAutoExit=-1\r\n"));
        else if (change == u"settings file emptied")
            QVERIFY(truncate(settings, 0));
        else if (change == u"settings file replaced by bytes of no settings file")
            QVERIFY(
                replace(settings, QByteArray("\x00\xff[\x01=\n\xfe]=", 10) + readAll(profiles)));
        else
            QVERIFY(replace(settings, "[GlobalConfig]\nAutoExit=-1\nProfilesConfigFile=" +
                                          QFile::encodeName(profiles) + '\n'));
    };

    std::unique_ptr<OnLogLine> duringFirstCycle;
    if (duringCycle)
        duringFirstCycle = std::make_unique<OnLogLine>(f, Sent, 1, apply);
    std::unique_ptr<Agent> agent(f.load());
    QTRY_COMPARE_WITH_TIMEOUT(f.log().count(Sent), 2, 10000);
    QTRY_VERIFY(QDir(f.path(u"Desk/out"_s)).entryList({u"*.INF"_s}, QDir::Files).isEmpty());
    if (!duringCycle)
        apply();

    // The running agent keeps to what it read at its start: the next cycle
    // works as before.
    drop(u"C.INF"_s);
    f.now = f.now.addSecs(10);
    QTRY_COMPARE_WITH_TIMEOUT(f.log().count(Sent), 3, 10000);
    QVERIFY2(f.log().filter(u"ERROR:"_s).isEmpty(), qPrintable(f.log().join(u'\n')));
    QCOMPARE(agent->state(), qint32(Agent::Running));
    agent->startOrStop();
    QTRY_COMPARE(agent->state(), qint32(Agent::NotRunning));

    // The next start reads them again, and says what it found.
    const qsizetype before = f.log().size();
    agent->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 10000);
    QCOMPARE(f.log().mid(before), restart);
}

void TestConfigFaults::messagingProfilesEmptiedBetweenCycles()
{
    // Read at every logon, unlike the two files above.
    AgentFixture f;
    f.setting(u"AutoExit"_s, u"100"_s);
    ProfileRecord p = f.sendingProfile(u"Desk"_s);
    QVERIFY(f.writeProfiles({p}));
    QVERIFY(f.writeFile(u"Desk/data.bin"_s, "data"));
    const QByteArray info =
        "TO:[x@example.com]\nFILE:[" + QFile::encodeName(f.path(u"Desk/data.bin"_s)) + "]\n";
    QVERIFY(f.writeFile(u"Desk/out/A.INF"_s, info));
    std::unique_ptr<Agent> agent(f.load());
    QTRY_COMPARE_WITH_TIMEOUT(f.log().count(Sent), 1, 10000);
    QTRY_VERIFY(!QFile::exists(f.path(u"Desk/out/A.INF"_s)));

    QVERIFY(truncate(MailProfilesFilePath(), 0));
    QVERIFY(f.writeFile(u"Desk/out/B.INF"_s, info));
    const qsizetype before = f.log().size();
    f.now = f.now.addSecs(10);
    QTRY_COMPARE_WITH_TIMEOUT(agent->state(), qint32(Agent::NotRunning), 10000);
    // The profile is refused as unknown, skipped for the rest of the run; the
    // file waits for a start that finds the profile again.
    QCOMPARE(f.log().mid(before),
             QStringList({u"ERROR:       Cannot Start Session With The Profile: DeskOut"_s,
                          u"ERROR:       -2147221231 Unknown messaging profile: DeskOut"_s,
                          u"INFORMATION: There Not Exist Active Profiles"_s,
                          u"INFORMATION: Stopping Session with the Profile: DeskOut"_s,
                          u"INFORMATION: Postwick Agent Stopped"_s}));
    QVERIFY(QFile::exists(f.path(u"Desk/out/B.INF"_s)));
}

QTEST_GUILESS_MAIN(TestConfigFaults)
#include "tst_configfaults.moc"
