#pragma once

#include "pwsetuplib_export.h"

#include <QtGlobal>

// The way into the configuration windows for the console and the launcher.
// It holds nothing itself: the window and its flag are one per process.
class PWSETUPLIB_EXPORT PWickConf
{
public:
    // Opens the configuration window; with `Modal` true (non-zero) it returns
    // once the window has closed. A window already open is brought to the
    // front instead.
    void ShowConf(qint16& Modal);

    // True (-1) from the window's opening until it is closed with OK; false
    // (0) after OK. Closing it any other way leaves it true until the next
    // ShowConf.
    qint16 ConfDlgActive() const;
};

namespace PWickConfState {
// The flag behind PWickConf::ConfDlgActive.
PWSETUPLIB_EXPORT extern qint16 ConfDlgActive;
} // namespace PWickConfState
