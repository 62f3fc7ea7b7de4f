/*
 * Exercises RepeatedFailures, which counts failures per key in a StateStore and sets a key aside
 * once the count reaches TriesBeforeSettingAside. The pause starts at FirstPauseSeconds after the
 * last failure, doubles with each further failure and stops growing at MaxPauseSeconds. Counts
 * survive a reopen of the store only after commit(), and with no store nothing is ever set aside.
 */
#include "repeatedfailures.h"
#include "statestore.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestRepeatedFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setAsideAfterThreeFailures_data();
    void setAsideAfterThreeFailures();
    void rememberedAcrossRestarts();
    void withoutStoreNothingIsSetAside();
};

namespace {

// A fixed clock reading, so every failure and every check uses the same instants rather than the
// real time.
const QDateTime Start = QDateTime::fromSecsSinceEpoch(1'800'000'000);

} // namespace

void TestRepeatedFailures::setAsideAfterThreeFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("later"); // seconds after the last failure
    QTest::addColumn<bool>("setAside");
    QTest::newRow("two failures: still tried") << 2 << qint64(0) << false;
    QTest::newRow("three failures: set aside") << 3 << qint64(0) << true;
    // At exactly FirstPauseSeconds after the third failure the key is tried again, so the pause
    // has fully run by then.
    QTest::newRow("three failures: tried again after the first pause")
        << 3 << RepeatedFailures::FirstPauseSeconds << false;
    // After a fourth failure the same delay is too short, because the pause is now twice
    // FirstPauseSeconds.
    QTest::newRow("four failures: the pause doubles")
        << 4 << RepeatedFailures::FirstPauseSeconds << true;
    QTest::newRow("forty failures: the pause stops growing at a day")
        << 40 << RepeatedFailures::MaxPauseSeconds << false;
    // A check time a year before the last failure must not count as still inside the pause.
    QTest::newRow("a clock that went back a year does not stretch the pause")
        << 3 << qint64(-365) * 24 * 3600 << false;
}

void TestRepeatedFailures::setAsideAfterThreeFailures()
{
    QFETCH(int, failures);
    QFETCH(qint64, later);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(dir.path(), store).ok());
    RepeatedFailures memory(store.get(), "failed");
    for (int i = 1; i <= failures; ++i)
        QCOMPARE(memory.recordFailure("m1", Start), i >= RepeatedFailures::TriesBeforeSettingAside);
    QCOMPARE(memory.isSetAside("m1", Start.addSecs(later)), setAside);
    QVERIFY(!memory.isSetAside("m2", Start));
    // forget drops the key's count entirely, so failures reads zero afterwards and the key is no
    // longer set aside.
    memory.forget("m1");
    QVERIFY(!memory.isSetAside("m1", Start));
    QCOMPARE(memory.failures("m1"), 0);
}

void TestRepeatedFailures::rememberedAcrossRestarts()
{
    QTemporaryDir dir;
    {
        std::unique_ptr<StateStore> store;
        QVERIFY(StateStore::open(dir.path(), store).ok());
        RepeatedFailures memory(store.get(), "failed");
        for (int i = 0; i < 3; ++i)
            memory.recordFailure("m1", Start);
        memory.recordFailure("m2", Start);
        QVERIFY(memory.commit().ok());
        // Recorded after the last commit and dropped along with this store, so it must not appear
        // after the reopen.
        memory.recordFailure("lost", Start);
    }
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(dir.path(), store).ok());
    RepeatedFailures memory(store.get(), "failed");
    QVERIFY(memory.isSetAside("m1", Start.addSecs(60)));
    // keys lists only the committed keys, here in the order m1, m2.
    QCOMPARE(memory.keys(), (QList<QByteArray>{"m1", "m2"}));
}

void TestRepeatedFailures::withoutStoreNothingIsSetAside()
{
    // With no store, failures are neither kept nor acted on, yet commit still reports success.
    RepeatedFailures memory(nullptr, "failed");
    for (int i = 0; i < 5; ++i)
        memory.recordFailure("m1", Start);
    QVERIFY(!memory.isSetAside("m1", Start));
    QVERIFY(memory.commit().ok());
}

QTEST_GUILESS_MAIN(TestRepeatedFailures)
#include "tst_repeatedfailures.moc"
