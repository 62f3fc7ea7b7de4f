#pragma once

#include "pathkit_export.h"

#include <QStringView>

// A file-type pattern such as "*.INF" against a file name. "*" stands for any
// run of characters, "?" for exactly one; every other character stands for
// itself, with the letters A-Z matched without regard to case (as the users'
// file types were always matched). Other letters must match exactly.
PATHKIT_EXPORT bool MatchesFileType(QStringView fileName, QStringView pattern);

// True when the text holds "*" or "?", so that it names a set of files
// rather than one file.
PATHKIT_EXPORT bool HasWildcard(QStringView text);
