#pragma once

#include "outcome.h"

#include <QString>

// Copies `source` into a new file at `target`: complete and on disk under
// that name, or not there at all; an existing file is never replaced
// (CallFailed with the reason).
Outcome CopyToNewFile(const QString& source, const QString& target);

// Copies everything readable from `from` to `to`; false with the reason in
// `error` when a read or write fails.
bool CopyFileDescriptor(int from, int to, QString& error);
