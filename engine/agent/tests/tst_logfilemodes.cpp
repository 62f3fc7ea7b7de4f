/*
 * Checks the file modes the agent's logs end up with. In one row the log creates the permanent
 * file, which must come out 0600. In the other the file already exists with 0644, which it must
 * keep. Either way the temporary log is made under TMPDIR with mode 0600.
 */
#include "agentlog.h"
#include "agentsettings.h"
#include "clock.h"
#include "filemode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The logs say which profiles ran and why they failed: only their owner
// reads them. A log file someone made beforehand keeps the mode they chose.
class TestLogFileModes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void logFiles_data();
    void logFiles();
};

void TestLogFileModes::logFiles_data()
{
    QTest::addColumn<int>("existingMode"); // -1: the log makes the file
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("a log file it creates is private") << -1 << 0600;
    QTest::newRow("an existing log file keeps its mode") << 0644 << 0644;
}

void TestLogFileModes::logFiles()
{
    QFETCH(int, existingMode);
    QFETCH(int, expectedMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString userLog = dir.path() + u"/agent.log"_s;
    if (existingMode >= 0) {
        QFile f(userLog);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // QFile creates the file under the process umask, so chmod sets the exact mode the row
        // asks for.
        QVERIFY(::chmod(QFile::encodeName(userLog).constData(), mode_t(existingMode)) == 0);
    }
    AgentSettings settings;
    settings.useLogFile = true;
    settings.logFileName = userLog;
    const SystemClock clock;
    QString temporaryLog;
    const AgentLog log(settings, clock, temporaryLog);
    log.write(AgentLog::Information + u"one"_s);
    // A second write, so the mode is checked after the file has been written to more than once.
    log.write(AgentLog::Information + u"two"_s);
    QCOMPARE(FileMode(userLog), expectedMode);
    // TMPDIR was pointed at the temporary dir above, so the temporary log must be inside it.
    QVERIFY(temporaryLog.startsWith(dir.path()));
    QCOMPARE(FileMode(temporaryLog), 0600);
    QFile::remove(temporaryLog);
}

QTEST_GUILESS_MAIN(TestLogFileModes)
#include "tst_logfilemodes.moc"
