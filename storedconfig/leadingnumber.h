#pragma once

#include <QStringView>
#include <QtGlobal>

// Settings are stored as texts; every reader of a numeric setting turns the
// text into a number the same way, so that a hand-edited value such as
// " 12 lines" or "&H1F" means the same thing everywhere.
//
// Blanks, tabs and line feeds are dropped wherever they stand (" 1 2" is
// 12). What remains is read from the start: an optional sign, digits, an
// optional decimal point with digits, an optional exponent (E or D, either
// case, an optional sign, digits), up to the first character that cannot
// continue the number. "&H" (hex) and "&O" (octal), either case, introduce
// an unsigned whole number in that radix. Texts that do not start with a
// number give 0; a number too large for a double gives an infinity.

// The number at the start of `text`, 0 when there is none.
double LeadingNumber(QStringView text);

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2); false, leaving `result` untouched, when the result
// does not fit in 16 bits signed (-32768..32767) or `value` is not finite.
bool RoundToInt16(double value, qint16& result);
