#include "logfollower.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// pwctl's view of the temporary log, which the engine appends to, makes anew
// with only its recent half, and deletes and makes again.
class TestLogFollower : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsAcrossChanges_data();
    void followsAcrossChanges();
    void readsOnlyARegularFile_data();
    void readsOnlyARegularFile();

private:
    static void write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | mode));
        QCOMPARE(f.write(bytes), bytes.size());
    }
};

void TestLogFollower::followsAcrossChanges_data()
{
    // What the file holds when the follower starts, what it holds next,
    // and what the follower must hand out then.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QByteArray>("handedOut");
    QTest::newRow("lines appended") << "a\r\nb\r\n"_ba
                                    << "a\r\nb\r\nc\r\n"_ba
                                    << "c\r\n"_ba;
    QTest::newRow("an unfinished line waits for its end") << "a\r\n"_ba
                                                          << "a\r\nb"_ba << QByteArray();
    QTest::newRow("older half dropped: carries on after the last line seen")
        << "a\r\nb\r\nc\r\n"_ba
        << "dropped\r\nc\r\nd\r\n"_ba
        << "d\r\n"_ba;
    QTest::newRow("older half dropped, nothing new yet")
        << "a\r\nb\r\nc\r\n"_ba
        << "dropped\r\nb\r\nc\r\n"_ba << QByteArray();
    QTest::newRow("made anew without the last line seen: from the top") << "a\r\nb\r\n"_ba
                                                                        << "x\r\n"_ba
                                                                        << "x\r\n"_ba;
    QTest::newRow("made anew and grown past where it was read") << "a\r\n"_ba
                                                                << "x\r\ny\r\nz\r\n"_ba
                                                                << "x\r\ny\r\nz\r\n"_ba;
}

void TestLogFollower::followsAcrossChanges()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, handedOut);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"PWQ123456.TMP"_s);
    write(path, first, QIODevice::Truncate);

    LogFollower follower(path);
    follower.skipPresent();
    QCOMPARE(follower.newLines(), QByteArray());
    // Replaced as the engine does it, by a rename over the name.
    write(path + u".new"_s, then, QIODevice::Truncate);
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(path + u".new"_s, path));
    QCOMPARE(follower.newLines(), handedOut);
    QCOMPARE(follower.newLines(), QByteArray()); // nothing twice
}

void TestLogFollower::readsOnlyARegularFile_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("a named pipe, which would hold the open") << true;
    QTest::newRow("a link to another file") << false;
}

// Another user may put anything under the name of a log its engine gave up.
void TestLogFollower::readsOnlyARegularFile()
{
    QFETCH(bool, pipe);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"PWQ123456.TMP"_s));
    const QString other = dir.filePath(u"other"_s);
    write(other, "not the log\r\n"_ba, QIODevice::Truncate);
    if (pipe)
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else
        QCOMPARE(::symlink(QFile::encodeName(other).constData(), path.constData()), 0);
    QCOMPARE(LogFollower(QFile::decodeName(path)).newLines(), QByteArray());
}

QTEST_GUILESS_MAIN(TestLogFollower)
#include "tst_logfollower.moc"
