#include "leadingnumber.h"

#include <QByteArray>

#include <cmath>
#include <locale.h>
#include <stdlib.h>

namespace {

// Reads `text` one character at a time, stepping over the blanks that the
// conversion ignores wherever they stand.
class Reader
{
public:
    explicit Reader(QStringView text)
        : m_text(text)
    {}

    // The next character that is not a blank; 0 at the end.
    char16_t peek()
    {
        while (m_pos < m_text.size() && isBlank(m_text[m_pos]))
            ++m_pos;
        return m_pos < m_text.size() ? m_text[m_pos].unicode() : u'\0';
    }

    void skip() { ++m_pos; }

    // Takes the next character when it is an ASCII digit.
    bool takeDigit(QByteArray& into)
    {
        const char16_t c = peek();
        if (c < u'0' || c > u'9')
            return false;
        into.append(char(c));
        skip();
        return true;
    }

private:
    static bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

    QStringView m_text;
    qsizetype m_pos = 0;
};

int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// A whole number after "&H" or "&O". Exact up to 2^53, which is far beyond
// any stored setting.
double radixNumber(Reader& in, int radix)
{
    double value = 0;
    for (;;) {
        const int digit = digitValue(in.peek());
        if (digit < 0 || digit >= radix)
            return value;
        value = value * radix + digit;
        in.skip();
    }
}

// Parses the decimal number already checked for shape. strtod alone would
// follow the process locale (QCoreApplication adopts the user's, where the
// decimal point may be a comma); the text always uses a point.
double decimalNumber(const QByteArray& number)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!cLocale)
        return 0;
    return strtod_l(number.constData(), nullptr, cLocale);
}

} // namespace

double LeadingNumber(QStringView text)
{
    Reader in(text);

    if (in.peek() == u'&') {
        in.skip();
        const char16_t kind = in.peek();
        in.skip();
        if (kind == u'H' || kind == u'h')
            return radixNumber(in, 16);
        if (kind == u'O' || kind == u'o')
            return radixNumber(in, 8);
        return 0;
    }

    QByteArray number;
    if (in.peek() == u'-' || in.peek() == u'+') {
        number.append(char(in.peek()));
        in.skip();
    }
    bool anyDigit = false;
    while (in.takeDigit(number))
        anyDigit = true;
    if (in.peek() == u'.') {
        number.append('.');
        in.skip();
        while (in.takeDigit(number))
            anyDigit = true;
    }
    if (!anyDigit)
        return 0;

    // The exponent counts only when digits follow: "1e" and "1e+" are 1.
    const char16_t e = in.peek();
    if (e == u'E' || e == u'e' || e == u'D' || e == u'd') {
        in.skip();
        QByteArray exponent("e");
        if (in.peek() == u'-' || in.peek() == u'+') {
            exponent.append(char(in.peek()));
            in.skip();
        }
        bool anyExponentDigit = false;
        while (in.takeDigit(exponent))
            anyExponentDigit = true;
        if (anyExponentDigit)
            number.append(exponent);
    }
    return decimalNumber(number);
}

bool RoundToInt16(double value, qint16& result)
{
    if (!std::isfinite(value))
        return false;
    // std::round is exact but sends halves away from zero; halves, found
    // exactly by value - trunc(value), go to the even neighbour instead.
    // (floor(value + 0.5) would also turn 0.49999999999999994 into 1.)
    double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5)
        rounded = 2.0 * std::round(value / 2.0);
    if (rounded < -32768.0 || rounded > 32767.0)
        return false;
    result = qint16(rounded);
    return true;
}
