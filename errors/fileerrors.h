#pragma once

#include "outcome.h"

#include <QString>

// The text of a system error number (errno), as strerror gives it.
QString SystemErrorText(int error);

// A failed file operation (errno) as one of the file error numbers, with its
// usual description.
Outcome FileErrorOutcome(int error);
