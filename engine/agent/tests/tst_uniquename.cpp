#include "uniquename.h"

#include <QTest>

#include <set>

// The numbers put in front of a taken name: the first free one while the
// taken ones are few, and a free one in few probes however many are taken.
class TestUniqueName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstFreeNumber_data();
    void firstFreeNumber();
};

void TestUniqueName::firstFreeNumber_data()
{
    QTest::addColumn<qint64>("run");         // 1..run are taken
    QTest::addColumn<QList<qint64>>("gaps"); // free numbers inside the run
    QTest::addColumn<qint64>("expected");

    QTest::newRow("none taken") << qint64(0) << QList<qint64>() << qint64(1);
    QTest::newRow("a short run") << qint64(10) << QList<qint64>() << qint64(11);
    QTest::newRow("a gap in a short run is filled")
        << qint64(40) << QList<qint64>{5, 7} << qint64(5);
    QTest::newRow("a run as long as the scan") << qint64(64) << QList<qint64>() << qint64(65);
    QTest::newRow("a run just past the scan") << qint64(65) << QList<qint64>() << qint64(66);
    QTest::newRow("past 16-bit numbers") << qint64(32767) << QList<qint64>() << qint64(32768);
    QTest::newRow("a million taken") << qint64(1000000) << QList<qint64>() << qint64(1000001);
    QTest::newRow("a run far beyond any folder")
        << qint64(1000000000000000) << QList<qint64>() << qint64(1000000000000001);
}

void TestUniqueName::firstFreeNumber()
{
    QFETCH(qint64, run);
    QFETCH(QList<qint64>, gaps);
    QFETCH(qint64, expected);
    const std::set<qint64> free(gaps.cbegin(), gaps.cend());
    int probes = 0;
    const qint64 n = FirstFreeNumber([&](qint64 k) {
        ++probes;
        return k > run || free.count(k) > 0;
    });
    QCOMPARE(n, expected);
    // Linear probing made every new file of a popular name cost as many
    // probes as there were files of that name: quadratic over a folder's life.
    QVERIFY2(probes <= 64 + 2 * 64, qPrintable(QString::number(probes)));
}

QTEST_GUILESS_MAIN(TestUniqueName)
#include "tst_uniquename.moc"
