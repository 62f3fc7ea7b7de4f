#pragma once

#include <QDBusConnection>

// The configuration launcher: opens the configuration windows apart from the
// console, but never while the agent runs. Returns the program's exit code
// once the windows have closed (or the user has been told why they did not
// open).
int LaunchConfiguration(const QDBusConnection& bus = QDBusConnection::sessionBus());
