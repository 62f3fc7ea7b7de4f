#pragma once

#include "configwindows_export.h"

#include <QtGlobal>

// The way into the configuration windows for the console and the launcher.
// It holds nothing itself: the window and its flag are one per process.
class CONFIGWINDOWS_EXPORT ConfigurationEntry
{
public:
    // Opens the configuration window; with `modal` true (non-zero) it returns
    // once the window has closed. A window already open is brought to the
    // front instead.
    void ShowWindow(qint16& modal);

    // True (-1) from the window's opening until it is closed with OK; false
    // (0) after OK. Closing it any other way leaves it true until the next
    // ShowWindow.
    qint16 WindowActive() const;
};

namespace ConfigurationWindowState {
// The flag behind ConfigurationEntry::WindowActive.
CONFIGWINDOWS_EXPORT extern qint16 WindowActive;
} // namespace ConfigurationWindowState
