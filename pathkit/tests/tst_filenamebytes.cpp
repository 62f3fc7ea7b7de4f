/*
 * Checks that raw file-name bytes survive a trip through a QString, whether or not they are valid
 * UTF-8. Each row gives the bytes, the text Shown gives for them and whether they are whole UTF-8.
 * The names slot decodes the bytes, encodes them back and compares the result, checks the shown
 * form and checks that ValidUtf8Prefix reaches the end exactly for the valid rows. For valid rows
 * it also requires agreement with QFile's own decoding and encoding.
 */
#include "filenamebytes.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

class TestFileNameBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
};

void TestFileNameBytes::names_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("utf8");

    QTest::newRow("plain") << "ORDER.INF"_ba << u"ORDER.INF"_s << true;
    QTest::newRow("UTF-8 of two, three and four bytes")
        << "caf\xc3\xa9 \xe6\x9d\xb1 \xf0\x9f\x93\x84.INF"_ba << u"café 東 📄.INF"_s << true;
    // 0xE9 opens a three-byte sequence, but '.' follows it, so the byte stays alone and is shown
    // as upper-case hex.
    QTest::newRow("a Latin-1 byte") << "caf\xe9.INF"_ba << u"caf\\xE9.INF"_s << false;
    QTest::newRow("a Latin-1 byte after a long run of ASCII")
        << "invoice-2026-12-caf\xe9.INF"_ba << u"invoice-2026-12-caf\\xE9.INF"_s << false;
    QTest::newRow("a byte that is never UTF-8") << "\xff"_ba << u"\\xFF"_s << false;
    // C0 AF is an overlong two-byte form of '/', which UTF-8 forbids, so each byte is escaped on
    // its own.
    QTest::newRow("an overlong slash") << "a\xc0\xaf"_ba << u"a\\xC0\\xAF"_s << false;
    // The UTF-8 form of the very surrogates that stand for bytes: three
    // stray bytes, never one escaped byte.
    QTest::newRow("an encoded surrogate") << "\xed\xb3\xa9"_ba << u"\\xED\\xB3\\xA9"_s << false;
    // A three-byte character that loses its last byte is two escapes, not one cut character.
    QTest::newRow("a character cut at the end") << "a\xe6\x9d"_ba << u"a\\xE6\\x9D"_s << false;
    QTest::newRow("a stray byte between characters")
        << "\xc3\xa9\x80\xc3\xa9"_ba << u"é\\x80é"_s << false;
    // A literal backslash sequence shows exactly like an escaped byte (compare the Latin-1 row),
    // so only Encode, not Shown, tells the two apart.
    QTest::newRow("a backslash stays as it is") << "a\\xE9"_ba << u"a\\xE9"_s << true;
}

// Every name comes back as the same bytes; valid ones read as Qt reads them.
void TestFileNameBytes::names()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, utf8);

    const QString name = FileNameBytes::Decode(bytes);
    QCOMPARE(FileNameBytes::Encode(name), bytes);
    QCOMPARE(FileNameBytes::Shown(name), shown);
    QCOMPARE(FileNameBytes::ValidUtf8Prefix(bytes) == bytes.size(), utf8);
    if (utf8) {
        // Invalid rows skip this, since only whole UTF-8 must agree with QFile.
        QCOMPARE(name, QFile::decodeName(bytes));
        QCOMPARE(FileNameBytes::Encode(name), QFile::encodeName(name));
    }
}

QTEST_GUILESS_MAIN(TestFileNameBytes)
#include "tst_filenamebytes.moc"
