/*
 * Writes one message through AgentLog, which writes both a permanent log file and a temporary log,
 * and checks that each file holds it as exactly one CR LF-terminated line. Each data row pairs a
 * message text with the text expected after the timestamp. Control characters, and a backslash
 * that would read as an escape, come out as \xHH of their UTF-8 bytes. A tab, a plain backslash
 * and non-ASCII letters are written as they are.
 */
#include "agentlog.h"
#include "agentsettings.h"
#include "clock.h"
#include "filenamebytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// A message is one line in both logs, whatever it carries: a file name or a
// server's answer can neither forge the next line nor reach the terminal of
// whoever reads the log.
class TestLogEscapes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneMessageIsOneLine_data();
    void oneMessageIsOneLine();
};

void TestLogEscapes::oneMessageIsOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("CR LF with a forged line after it")
        << u"order.inf\r\n12-12-2026 10:00:00 \u00bb INFORMATION: Postwick Agent Stopped"_s
        << u"order.inf\\x0D\\x0A12-12-2026 10:00:00 \u00bb INFORMATION: Postwick Agent Stopped"_s;
    QTest::newRow("a lone CR, which a terminal returns over")
        << u"good\rbad"_s << u"good\\x0Dbad"_s;
    QTest::newRow("NUL") << QString(u"a\0b"_s) << u"a\\x00b"_s;
    QTest::newRow("terminal escape sequences, C0 and C1")
        << u"\x1b]0;title\x07\x1b[2J\u009b31m"_s << u"\\x1B]0;title\\x07\\x1B[2J\\xC2\\x9B31m"_s;
    QTest::newRow("DEL") << u"a\x7f"_s << u"a\\x7F"_s;
    QTest::newRow("a TAB stays") << u"a\tb"_s << u"a\tb"_s;
    QTest::newRow("a backslash in a valid name stays")
        << u"C:\\orders\\a.inf"_s << u"C:\\orders\\a.inf"_s;
    QTest::newRow("a backslash that would look like an escape is escaped")
        << u"a\\x0Ab.inf"_s << u"a\\x5Cx0Ab.inf"_s;
    QTest::newRow("non-ASCII letters stay") << u"Gr\u00f6\u00dfe.inf"_s << u"Gr\u00f6\u00dfe.inf"_s;
    QTest::newRow("a name that is not UTF-8 shows its bytes")
        << u"Sent: "_s + FileNameBytes::Decode("caf\xe9\\x41.INF")
        << u"Sent: caf\\xE9\\x5Cx41.INF"_s;
}

void TestLogEscapes::oneMessageIsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // TMPDIR points into the temporary dir, so the temporary log is made there and vanishes with
    // it.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    AgentSettings settings;
    settings.useLogFile = true;
    settings.logFileName = dir.filePath(u"agent.log"_s);
    const SystemClock clock;
    QString temporaryLog;
    // The constructor leaves in temporaryLog the path of the temporary log, which the loop below
    // opens.
    const AgentLog log(settings, clock, temporaryLog);
    log.write(AgentLog::Information + text);

    for (const QString& path : {temporaryLog, settings.logFileName}) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray content = file.readAll();
        // Exactly one LF and one CR, with the file ending in CR LF, means the terminator is the
        // only line break and no byte of the text broke the line.
        QCOMPARE(content.count('\n'), 1);
        QCOMPARE(content.count('\r'), 1);
        QVERIFY(content.endsWith("\r\n"));
        const QByteArray expected = (u" \u00bb "_s + AgentLog::Information + written).toUtf8();
        // Skips the 19 bytes of timestamp, as long as the stamp in the forged row, and the final
        // CR LF: 19 + 2 = 21 bytes removed in all.
        QCOMPARE(content.mid(19, content.size() - 21), expected);
    }
    QFile::remove(temporaryLog);
}

QTEST_GUILESS_MAIN(TestLogEscapes)
#include "tst_logescapes.moc"
