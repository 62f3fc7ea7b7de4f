#include "newfile.h"
#include "spoolfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr long TmpfsMagic = 0x01021994; // memory files report it too

long FileSystemOf(const QString& path)
{
    struct statfs fs;
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 ? long(fs.f_type) : -1;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Where a message waits: in memory while it is small, in the temporary
// folder once it is large, under one path all along.
class TestSpoolFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keptWhereItsSizeSays_data();
    void keptWhereItsSizeSays();
    void movedToDiskWithWhatItHolds();
    void temporaryFolderMissing();

private:
    QTemporaryDir m_tmp;
    QByteArray m_tmpdir;
};

void TestSpoolFile::init()
{
    QVERIFY(m_tmp.isValid());
    m_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
}

void TestSpoolFile::cleanup()
{
    qputenv("TMPDIR", m_tmpdir);
}

void TestSpoolFile::keptWhereItsSizeSays_data()
{
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("size unknown: in memory") << qint64(0) << true;
    QTest::newRow("at the limit: in memory") << SpoolFile::InMemoryBytes << true;
    QTest::newRow("past the limit: on disk") << SpoolFile::InMemoryBytes + 1 << false;
}

void TestSpoolFile::keptWhereItsSizeSays()
{
    QFETCH(qint64, expected);
    QFETCH(bool, inMemory);
    if (FileSystemOf(m_tmp.path()) == TmpfsMagic)
        QSKIP("the temporary folder is in memory itself: the two cannot be told apart");
    Outcome status;
    const auto spool = SpoolFile::Create(status, expected);
    QVERIFY2(spool, qPrintable(status.description));
    QCOMPARE(FileSystemOf(spool->fileName()) == TmpfsMagic, inMemory);
}

void TestSpoolFile::movedToDiskWithWhatItHolds()
{
    if (FileSystemOf(m_tmp.path()) == TmpfsMagic)
        QSKIP("the temporary folder is in memory itself: the two cannot be told apart");
    Outcome status;
    const auto spool = SpoolFile::Create(status);
    QVERIFY2(spool, qPrintable(status.description));
    int fd = OpenSpoolForWriting(spool->fileName());
    QVERIFY(fd >= 0);
    const QByteArray first(200000, 'a');
    QVERIFY(WriteAll(fd, first.constData(), first.size()));

    QVERIFY(MoveSpoolToDisk(spool->fileName(), fd).ok());
    QVERIFY(FileSystemOf(spool->fileName()) != TmpfsMagic);
    // The writer goes on where it was, in the file on disk.
    QVERIFY(WriteAll(fd, "end", 3));
    ::close(fd);
    QVERIFY(ReadAll(spool->fileName()) == first + "end");
    // Nameless: nothing of it stands in the temporary folder.
    QVERIFY(QDir(m_tmp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // On disk already: nothing to do.
    fd = ::open(QFile::encodeName(spool->fileName()).constData(), O_WRONLY | O_APPEND);
    QVERIFY(fd >= 0);
    QVERIFY(MoveSpoolToDisk(spool->fileName(), fd).ok());
    ::close(fd);
    QVERIFY(ReadAll(spool->fileName()) == first + "end");
}

// A missing temporary folder costs only the messages that need it, and
// moving one there fails with the folder named, keeping what it held.
void TestSpoolFile::temporaryFolderMissing()
{
    qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(u"gone"_s)));
    Outcome status;
    QVERIFY(!SpoolFile::Create(status, SpoolFile::InMemoryBytes + 1));
    QCOMPARE(status.error, ErrorCode::CallFailed);
    QVERIFY2(status.description.contains(m_tmp.filePath(u"gone"_s)),
             qPrintable(status.description));

    const auto spool = SpoolFile::Create(status);
    QVERIFY2(spool, qPrintable(status.description));
    int fd = OpenSpoolForWriting(spool->fileName());
    QVERIFY(fd >= 0 && WriteAll(fd, "kept", 4));
    const Outcome moved = MoveSpoolToDisk(spool->fileName(), fd);
    QCOMPARE(moved.error, ErrorCode::CallFailed);
    QVERIFY2(moved.description.contains(m_tmp.filePath(u"gone"_s)), qPrintable(moved.description));
    ::close(fd);
    QVERIFY(ReadAll(spool->fileName()) == "kept");
}

QTEST_GUILESS_MAIN(TestSpoolFile)
#include "tst_spoolfile.moc"
