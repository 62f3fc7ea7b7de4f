#pragma once

#include "configwindows_export.h"

#include <QString>

// A file type as the windows store it, "*.TXT", from whatever was typed:
// blanks around it, asterisks and trailing dots dropped, "*." put in front
// (or "*" before a leading dot). Letter case and inner dots stay. Nothing
// left ("*.*", "*", dots only) gives the empty text.
CONFIGWINDOWS_EXPORT QString FileTypeOf(const QString& typed);
