#pragma once

#include <QString>

// A bare address as it may stand in an SMTP envelope: local@domain, printable,
// no blanks, no angle brackets, no quoting. Deliberately stricter than the
// full address grammar: a recipient that an information file names must be
// unambiguous.
bool IsValidMailAddress(const QString& address);
