/*
 * QtTest checks of PasswordScrambler. ScrambleTextWithKey puts the key byte first and adds the key
 * to every byte, and UnscrambleText takes that first byte as the key and undoes the addition.
 * ScrambleText chooses the key itself, from MinKey to MaxKey. The worked rows show that a sum
 * above 255 loses 255, so no scrambled byte is ever 0, and the bytes 0 and 255 both unscramble to
 * 0.
 */
#include "passwordscrambler.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPasswordScrambler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workedExamples_data();
    void workedExamples();
    void roundTripOfEveryByte_data();
    void roundTripOfEveryByte();
    void keysCoverTheWholeRange();
    void unscramblingNothingGivesNothing();
};

void TestPasswordScrambler::workedExamples_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("scrambled");
    QTest::addColumn<QByteArray>("unscrambled");

    QTest::newRow("empty password is the key alone") << ""_ba << 7 << "\x07"_ba
                                                     << ""_ba;
    // 0x41 + 10 gives 0x4b; 250 + 10 = 260 wraps to 5.
    QTest::newRow("key 10 wraps 250 to 5") << "\x41\xfa"_ba << 10 << "\x0a\x4b\x05"_ba
                                           << "\x41\xfa"_ba;
    QTest::newRow("255 wraps to 1 and comes back as 0")
        << "\xff"_ba << 1 << "\x01\x01"_ba << QByteArray(1, '\0');
    QTest::newRow("0 scrambles to the key")
        << QByteArray(1, '\0') << 1 << "\x01\x01"_ba << QByteArray(1, '\0');
    // 230 is the largest key: 25 + 230 = 255 stays, and 26 + 230 = 256 wraps to 1.
    QTest::newRow("largest key") << "\x19\x1a"_ba << 230 << "\xe6\xff\x01"_ba
                                 << "\x19\x1a"_ba;
}

void TestPasswordScrambler::workedExamples()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, key);
    QFETCH(QByteArray, scrambled);
    QFETCH(QByteArray, unscrambled);
    QCOMPARE(PasswordScrambler::ScrambleTextWithKey(plain, quint8(key)), scrambled);
    QCOMPARE(PasswordScrambler::UnscrambleText(scrambled), unscrambled);
}

void TestPasswordScrambler::roundTripOfEveryByte_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("smallest key") << PasswordScrambler::MinKey;
    QTest::newRow("middle key") << 128;
    QTest::newRow("largest key") << PasswordScrambler::MaxKey;
}

void TestPasswordScrambler::roundTripOfEveryByte()
{
    QFETCH(int, key);
    QByteArray plain;
    // All 256 byte values, so both wrap cases are met for each key.
    for (int c = 0; c <= 255; ++c)
        plain.append(char(c));

    const QByteArray scrambled = PasswordScrambler::ScrambleTextWithKey(plain, quint8(key));
    QCOMPARE(scrambled.size(), plain.size() + 1);
    // The first scrambled byte is the key itself.
    QCOMPARE(quint8(scrambled.front()), quint8(key));
    QVERIFY2(!scrambled.contains('\0'), "a scrambled text never holds a zero byte");

    QByteArray expected = plain;
    expected.back() = '\0'; // 255 collapses onto 0
    QCOMPARE(PasswordScrambler::UnscrambleText(scrambled), expected);
}

void TestPasswordScrambler::keysCoverTheWholeRange()
{
    // 20000 draws miss one of 230 equally likely keys with a chance of about
    // 230 * e^-87: never, in practice.
    QSet<int> keys;
    // Each draw must unscramble with the key it carries, and every key in the range must turn up.
    for (int i = 0; i < 20000; ++i) {
        const QByteArray s = PasswordScrambler::ScrambleText("secret");
        const int key = quint8(s.front());
        QVERIFY2(key >= PasswordScrambler::MinKey && key <= PasswordScrambler::MaxKey,
                 qPrintable(u"key %1 out of range"_s.arg(key)));
        QCOMPARE(PasswordScrambler::UnscrambleText(s), "secret"_ba);
        keys.insert(key);
    }
    QCOMPARE(keys.size(), PasswordScrambler::MaxKey - PasswordScrambler::MinKey + 1);
}

void TestPasswordScrambler::unscramblingNothingGivesNothing()
{
    // An empty input holds no key byte and gives an empty result.
    QCOMPARE(PasswordScrambler::UnscrambleText({}), QByteArray());
}

QTEST_GUILESS_MAIN(TestPasswordScrambler)
#include "tst_passwordscrambler.moc"
