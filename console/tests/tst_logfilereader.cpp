/*
 * Tests a reader that follows a log which another process appends to, deletes and makes anew. Each
 * test writes bytes through append and then checks the Result and the lines of each read. Each
 * read leaves in the list only the lines that are new since the previous read. QtTest runs init
 * before every test function, so each one starts without the file, in a single temporary folder
 * kept for the whole run.
 */
#include "logfilereader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Result = LogFileReader::Result;
Q_DECLARE_METATYPE(LogFileReader::Result)

// Following a log that another process appends to, deletes and makes anew.
class TestLogFileReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void readsWhatWasAppended_data();
    void readsWhatWasAppended();
    void deletedFileIsUnreadableAndChangesNothing();
    void fileMadeAnewIsReadFromItsStart();
    void hugeLogIsReadFromItsTail();

private:
    void append(const QByteArray& bytes);

    QTemporaryDir m_dir;
    QString m_file;
};

void TestLogFileReader::init()
{
    m_file = m_dir.filePath(u"PWQ1234.TMP"_s);
    // Removing what an earlier test or loop pass left means the first append creates the file
    // anew.
    QFile::remove(m_file);
}

void TestLogFileReader::append(const QByteArray& bytes)
{
    QFile file(m_file);
    // Append mode creates the file when it is missing and always writes at its end, as a process
    // appending to the log would.
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestLogFileReader::readsWhatWasAppended_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QStringList>("firstLines");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("secondLines");

    QTest::newRow("CR LF, CR and LF all end a line")
        << "a\r\nb\rc\n"_ba << QStringList{u"a"_s, u"b"_s, u"c"_s} << "d\r\n"_ba
        << QStringList{u"d"_s};
    QTest::newRow("a half-written line is shown complete next time")
        << "a\r\nhal"_ba << QStringList{u"a"_s} << "f\r\n"_ba << QStringList{u"half"_s};
    QTest::newRow("CR at the end waits for its LF: no empty line")
        << "a\r"_ba << QStringList{} << "\nb\r\n"_ba << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("the arrow and accents come through as UTF-8")
        << "01-02-2024 10:00:00 \xc2\xbb INFORMATION: caf\xc3\xa9\r\n"_ba
        << QStringList{u"01-02-2024 10:00:00 \u00bb INFORMATION: caf\u00e9"_s} << ""_ba
        << QStringList{};
    QTest::newRow("empty lines are entries")
        << "\r\n\r\n"_ba << QStringList{QString(), QString()} << ""_ba << QStringList{};
}

void TestLogFileReader::readsWhatWasAppended()
{
    QFETCH(QByteArray, first);
    QFETCH(QStringList, firstLines);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, secondLines);

    LogFileReader reader;
    reader.setFileName(m_file);
    QStringList lines;
    append(first);
    // For a small new file, even the first read reports Appended. The second read returns only the
    // bytes added since, so a half line held back the first time comes out whole here.
    QCOMPARE(reader.read(lines), Result::Appended);
    QCOMPARE(lines, firstLines);
    append(second);
    QCOMPARE(reader.read(lines), Result::Appended);
    QCOMPARE(lines, secondLines);
}

void TestLogFileReader::deletedFileIsUnreadableAndChangesNothing()
{
    LogFileReader reader;
    reader.setFileName(m_file);
    QStringList lines;
    append("a\r\nb\r\n"_ba);
    QCOMPARE(reader.read(lines), Result::Appended);
    QVERIFY(QFile::remove(m_file));
    // Once the file is gone, read reports Unreadable and empties the list, and it keeps doing so
    // on later calls.
    QCOMPARE(reader.read(lines), Result::Unreadable);
    QVERIFY(lines.isEmpty());
    QCOMPARE(reader.read(lines), Result::Unreadable);
}

void TestLogFileReader::fileMadeAnewIsReadFromItsStart()
{
    // Made anew both shorter and longer than what was read: either way the
    // new file's lines must not be taken for a continuation of the old one.
    for (const QByteArray& renewed : {"x\r\n"_ba, "new first line\r\nsecond\r\nthird\r\n"_ba}) {
        init();
        LogFileReader reader;
        reader.setFileName(m_file);
        QStringList lines;
        append("old one\r\nold two\r\n"_ba);
        QCOMPARE(reader.read(lines), Result::Appended);
        QVERIFY(QFile::remove(m_file));
        append(renewed);
        // Whether the new file is shorter or longer than the old one, read reports Restarted and
        // reads from its first byte. Joining the lines with CR LF rebuilds the ASCII bytes that
        // were written.
        QCOMPARE(reader.read(lines), Result::Restarted);
        QCOMPARE(lines.join(u"\r\n"_s) + u"\r\n"_s, QString::fromLatin1(renewed));
    }
}

void TestLogFileReader::hugeLogIsReadFromItsTail()
{
    // More than the reader takes at once: only whole lines of the tail.
    const QByteArray line = QByteArray(99, 'x') + "\r\n"_ba; // 101 bytes
    // Each entry is an eight-digit number plus the 101-byte line, 109 bytes in all. Writing 1000
    // entries more than MaxReadBytes/101 makes the file larger than one read takes.
    const int count = int(LogFileReader::MaxReadBytes / line.size()) + 1000;
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += QByteArray::number(i).rightJustified(8, '0') + line;
    append(content);

    LogFileReader reader;
    reader.setFileName(m_file);
    QStringList lines;
    // The checks below show that this read took only a tail of whole entries. It holds fewer lines
    // than were written, ends with the last number, and each line has 107 characters once CR LF is
    // dropped.
    QCOMPARE(reader.read(lines), Result::Restarted);
    QVERIFY(lines.size() < count);
    QVERIFY(lines.size() * 109 <= LogFileReader::MaxReadBytes);
    QCOMPARE(lines.last().left(8), QString::number(count - 1).rightJustified(8, u'0'));
    for (const QString& l : std::as_const(lines))
        QCOMPARE(l.size(), 107);

    append("after\r\n"_ba);
    // After the tail read, the next read continues from the end of the file.
    QCOMPARE(reader.read(lines), Result::Appended);
    QCOMPARE(lines, QStringList{u"after"_s});
}

QTEST_GUILESS_MAIN(TestLogFileReader)
#include "tst_logfilereader.moc"
