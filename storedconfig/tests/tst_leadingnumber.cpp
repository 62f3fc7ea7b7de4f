/*
 * Data-driven QtTest checks of LeadingNumber, which reads the number at the start of a text as a
 * double, and RoundToInt16, which rounds a double to a 16-bit integer. The leadingNumber rows set
 * the grammar: a sign, digits, one decimal point, an E or D exponent, &H and &O radix prefixes,
 * and blanks anywhere inside. Any text with no leading number gives 0. storedTextToInt16 chains
 * both calls, as a reader of a stored 16-bit setting does. roundToInt16 probes rounding and range
 * at the edges.
 */
#include "leadingnumber.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

class TestLeadingNumber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leadingNumber_data();
    void leadingNumber();
    void storedTextToInt16_data();
    void storedTextToInt16();
    void roundToInt16_data();
    void roundToInt16();
};

namespace {
// Expected result for exponents too large for a double, with either sign.
constexpr double Infinity = std::numeric_limits<double>::infinity();
}

void TestLeadingNumber::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");

    // Each row expects the value of the longest numeric prefix: "1.5.3" stops at the second point
    // and gives 1.5, and a comma ends the number.
    QTest::newRow("plain whole number") << u"302"_s << 302.0;
    QTest::newRow("leading zeros") << u"007"_s << 7.0;
    QTest::newRow("plus sign") << u"+3"_s << 3.0;
    QTest::newRow("fraction") << u"1.5"_s << 1.5;
    QTest::newRow("fraction without whole part") << u".5"_s << 0.5;
    QTest::newRow("negative fraction without whole part") << u"-.5"_s << -0.5;
    QTest::newRow("point with no digits after it") << u"7."_s << 7.0;
    QTest::newRow("second point ends the number") << u"1.5.3"_s << 1.5;
    QTest::newRow("comma is not a decimal point") << u"1,5"_s << 1.0;

    // D works as an exponent marker like E, in either case; an E with no digits after it, with or
    // without a sign, is dropped, so "1e+x" reads only the 1.
    QTest::newRow("exponent E") << u"1e2"_s << 100.0;
    QTest::newRow("exponent D") << u"1D2"_s << 100.0;
    QTest::newRow("negative exponent") << u"25d-1"_s << 2.5;
    QTest::newRow("exponent after bare point") << u"1.e2"_s << 100.0;
    QTest::newRow("E without digits is not an exponent") << u"1e"_s << 1.0;
    QTest::newRow("E and sign without digits is not an exponent") << u"1e+x"_s << 1.0;
    QTest::newRow("exponent alone is no number") << u"e5"_s << 0.0;
    // Overflow and underflow are not errors: 1e400 gives plus or minus infinity and 1e-400 gives
    // 0.
    QTest::newRow("too large for a double") << u"1e400"_s << Infinity;
    QTest::newRow("too large negative") << u"-1e400"_s << -Infinity;
    QTest::newRow("too small for a double") << u"1e-400"_s << 0.0;

    // Space, tab and line feed are skipped even between sign, digits and exponent, so " 1 2" is
    // 12; carriage return, no-break space and full-width digits end the number.
    QTest::newRow("trailing letters") << u"12abc"_s << 12.0;
    QTest::newRow("blanks between digits") << u" 1 2"_s << 12.0;
    QTest::newRow("tab and line feed between sign and digits") << u"\t-\n3"_s << -3.0;
    QTest::newRow("blanks inside an exponent") << u"1 e 2"_s << 100.0;
    QTest::newRow("carriage return is not a blank") << u"1\r2"_s << 1.0;
    QTest::newRow("no-break space is not a blank") << u"1\u00a02"_s << 1.0;
    QTest::newRow("other scripts' digits are not digits") << u"\uff11\uff12"_s << 0.0;

    // &H and &O take hex or octal digits in any letter case, up to the first character that is not
    // a digit of that radix: "&H1fz" gives 0x1f = 31, and "&o178" stops at the 8 and gives 15.
    QTest::newRow("hex") << u"&HFF"_s << 255.0;
    QTest::newRow("hex in lower case") << u"&h105"_s << 261.0;
    QTest::newRow("hex ends at a non-digit") << u"&H1fz"_s << 31.0;
    QTest::newRow("hex with blanks") << u"& H 1 0"_s << 16.0;
    // The digits are a magnitude, not a 16-bit pattern that wraps to -1.
    QTest::newRow("hex is never negative") << u"&HFFFF"_s << 65535.0;
    QTest::newRow("octal") << u"&O17"_s << 15.0;
    QTest::newRow("octal ends at 8") << u"&o178"_s << 15.0;
    // A prefix with no digits, an unknown radix letter or a sign before the & gives 0; "0x10"
    // reads as the decimal 0 followed by a stray x.
    QTest::newRow("radix prefix without digits") << u"&H"_s << 0.0;
    QTest::newRow("unknown radix") << u"&X10"_s << 0.0;
    QTest::newRow("sign before a radix prefix") << u"-&H10"_s << 0.0;
    QTest::newRow("C hex prefix stops at x") << u"0x10"_s << 0.0;

    // A second sign is not accepted, so "--1" and "+-1" give 0 like texts with no digits.
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("only blanks") << u" "_s << 0.0;
    QTest::newRow("letters") << u"abc"_s << 0.0;
    QTest::newRow("sign alone") << u"-"_s << 0.0;
    QTest::newRow("point alone") << u"."_s << 0.0;
    QTest::newRow("two signs") << u"--1"_s << 0.0;
    QTest::newRow("mixed signs") << u"+-1"_s << 0.0;
    // An embedded NUL ends the number like any other character that is not part of it.
    QTest::newRow("NUL ends the number") << u"1\u00002"_s << 1.0;
}

void TestLeadingNumber::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QCOMPARE(LeadingNumber(text), number);
}

// What a reader of a 16-bit setting does with the stored text.
void TestLeadingNumber::storedTextToInt16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("rounded");

    // Halves go to the even neighbour: 1.5 and 2.5 both give 2, 3.5 gives 4 and -2.5 gives -2.
    QTest::newRow("negative") << u"-1"_s << -1.0 << true << -1;
    QTest::newRow("small") << u"51"_s << 51.0 << true << 51;
    QTest::newRow("hundred") << u"100"_s << 100.0 << true << 100;
    QTest::newRow("1.5 rounds up to even") << u"1.5"_s << 1.5 << true << 2;
    QTest::newRow("2.5 rounds down to even") << u"2.5"_s << 2.5 << true << 2;
    QTest::newRow("3.5 rounds up to even") << u"3.5"_s << 3.5 << true << 4;
    QTest::newRow("-2.5 rounds to even") << u"-2.5"_s << -2.5 << true << -2;
    QTest::newRow("nothing numeric is 0") << u"abc"_s << 0.0 << true << 0;
    // The range is checked after rounding: 32767.5 rounds to 32768 and fails, while -32768.5
    // rounds to the even -32768 and fits.
    QTest::newRow("largest") << u"32767"_s << 32767.0 << true << 32767;
    QTest::newRow("one past the largest") << u"32768"_s << 32768.0 << false << 0;
    QTest::newRow("half past the largest rounds out of range")
        << u"32767.5"_s << 32767.5 << false << 0;
    QTest::newRow("half below the smallest rounds back in range")
        << u"-32768.5"_s << -32768.5 << true << -32768;
    QTest::newRow("infinite") << u"1e400"_s << Infinity << false << 0;
}

void TestLeadingNumber::storedTextToInt16()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(bool, fits);
    QFETCH(int, rounded);

    // The text passes through LeadingNumber first and the resulting double through RoundToInt16.
    const double read = LeadingNumber(text);
    QCOMPARE(read, number);
    // 1234 is a sentinel: when the value does not fit, RoundToInt16 returns false and leaves
    // result unchanged.
    qint16 result = 1234;
    QCOMPARE(RoundToInt16(read, result), fits);
    QCOMPARE(int(result), fits ? rounded : 1234);
}

void TestLeadingNumber::roundToInt16_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("rounded");

    // The nearest doubles on either side of a half round normally; only an exact half goes to the
    // even neighbour.
    QTest::newRow("just below a half rounds down") << 0.49999999999999994 << true << 0;
    QTest::newRow("just above a half rounds up") << 2.5000000000000004 << true << 3;
    QTest::newRow("0.5 rounds to 0") << 0.5 << true << 0;
    QTest::newRow("-0.5 rounds to 0") << -0.5 << true << 0;
    QTest::newRow("-1.5 rounds to -2") << -1.5 << true << -2;
    QTest::newRow("-0.6 rounds away from 0") << -0.6 << true << -1;
    // A tiny negative rounds to 0 and fits.
    QTest::newRow("tiny negative") << -1e-300 << true << 0;
    QTest::newRow("half below the largest") << 32766.5 << true << 32766;
    // Values below -32768, infinities and NaN all return false without writing result.
    QTest::newRow("one below the smallest") << -32769.0 << false << 0;
    QTest::newRow("half below one below the smallest") << -32769.5 << false << 0;
    QTest::newRow("huge") << 1e300 << false << 0;
    QTest::newRow("negative infinity") << -Infinity << false << 0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << false << 0;
}

void TestLeadingNumber::roundToInt16()
{
    QFETCH(double, value);
    QFETCH(bool, fits);
    QFETCH(int, rounded);

    qint16 result = 1234;
    QCOMPARE(RoundToInt16(value, result), fits);
    QCOMPARE(int(result), fits ? rounded : 1234);
}

QTEST_GUILESS_MAIN(TestLeadingNumber)
#include "tst_leadingnumber.moc"
