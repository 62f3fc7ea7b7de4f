#pragma once

#include "profilefile.h"
#include "pwsetuplib_export.h"

#include <QString>

// The profile file that the configuration windows work on: the main window
// finds its path when it opens, and the profile editor writes to the same
// file. One per process.
PWSETUPLIB_EXPORT ProfileFile ProfileFileInUse();
PWSETUPLIB_EXPORT void SetProfileFileInUse(const QString& path);
