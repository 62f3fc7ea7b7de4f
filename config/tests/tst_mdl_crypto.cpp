/*
 * Tests Mdl_Crypto's scrambling, where a scrambled text starts with its key byte. Worked examples
 * fix the exact bytes. Every byte value is round-tripped at the smallest, middle and largest key.
 * Keys drawn by ScrambleText are checked to stay in range and to reach every value. Empty input
 * must unscramble to empty.
 */
#include "mdl_crypto.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMdlCrypto : public QObject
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

void TestMdlCrypto::workedExamples_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("scrambled");
    QTest::addColumn<QByteArray>("unscrambled");

    QTest::newRow("empty password is the key alone") << ""_ba << 7 << "\x07"_ba
                                                     << ""_ba;
    // The expected bytes show sums above 255 losing 255: 65 + 10 = 75 (0x4b), and 250 + 10 = 260
    // becomes 5.
    QTest::newRow("key 10 wraps 250 to 5") << "\x41\xfa"_ba << 10 << "\x0a\x4b\x05"_ba
                                           << "\x41\xfa"_ba;
    // 255 + 1 = 256 wraps to 1, the same byte that 0 + 1 gives, so both unscramble to 0.
    QTest::newRow("255 wraps to 1 and comes back as 0")
        << "\xff"_ba << 1 << "\x01\x01"_ba << QByteArray(1, '\0');
    QTest::newRow("0 scrambles to the key")
        << QByteArray(1, '\0') << 1 << "\x01\x01"_ba << QByteArray(1, '\0');
    // 25 + 230 = 255 stays as it is, while 26 + 230 = 256 wraps to 1.
    QTest::newRow("largest key") << "\x19\x1a"_ba << 230 << "\xe6\xff\x01"_ba
                                 << "\x19\x1a"_ba;
}

void TestMdlCrypto::workedExamples()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, key);
    QFETCH(QByteArray, scrambled);
    QFETCH(QByteArray, unscrambled);
    QCOMPARE(Mdl_Crypto::ScrambleTextWithKey(plain, quint8(key)), scrambled);
    QCOMPARE(Mdl_Crypto::UnscrambleText(scrambled), unscrambled);
}

void TestMdlCrypto::roundTripOfEveryByte_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("smallest key") << Mdl_Crypto::MinKey;
    QTest::newRow("middle key") << 128;
    QTest::newRow("largest key") << Mdl_Crypto::MaxKey;
}

void TestMdlCrypto::roundTripOfEveryByte()
{
    QFETCH(int, key);
    QByteArray plain;
    for (int c = 0; c <= 255; ++c)
        plain.append(char(c));

    const QByteArray scrambled = Mdl_Crypto::ScrambleTextWithKey(plain, quint8(key));
    QCOMPARE(scrambled.size(), plain.size() + 1);
    QCOMPARE(quint8(scrambled.front()), quint8(key));
    QVERIFY2(!scrambled.contains('\0'), "a scrambled text never holds a zero byte");

    QByteArray expected = plain;
    // Only the last plain byte, 255, is lost, because it scrambles to the same byte as 0.
    expected.back() = '\0'; // 255 collapses onto 0
    QCOMPARE(Mdl_Crypto::UnscrambleText(scrambled), expected);
}

void TestMdlCrypto::keysCoverTheWholeRange()
{
    // 20000 draws miss one of 230 equally likely keys with a chance of about
    // 230 * e^-87: never, in practice.
    QSet<int> keys;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray s = Mdl_Crypto::ScrambleText("secret");
        // Read through quint8, because char may be signed and a key such as 230 would otherwise
        // come out negative.
        const int key = quint8(s.front());
        QVERIFY2(key >= Mdl_Crypto::MinKey && key <= Mdl_Crypto::MaxKey,
                 qPrintable(u"key %1 out of range"_s.arg(key)));
        QCOMPARE(Mdl_Crypto::UnscrambleText(s), "secret"_ba);
        keys.insert(key);
    }
    QCOMPARE(keys.size(), Mdl_Crypto::MaxKey - Mdl_Crypto::MinKey + 1);
}

void TestMdlCrypto::unscramblingNothingGivesNothing()
{
    QCOMPARE(Mdl_Crypto::UnscrambleText({}), QByteArray());
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestMdlCrypto)
#include "tst_mdl_crypto.moc"
