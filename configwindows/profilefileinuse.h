#pragma once

#include "configwindows_export.h"
#include "profilefile.h"

#include <QString>

// The profile file that the configuration windows work on: the main window
// finds its path when it opens, and the profile editor writes to the same
// file. One per process.
CONFIGWINDOWS_EXPORT ProfileFile ProfileFileInUse();
CONFIGWINDOWS_EXPORT void SetProfileFileInUse(const QString& path);
