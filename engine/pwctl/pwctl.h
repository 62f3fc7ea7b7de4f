#pragma once

#include <QStringList>

// Exit codes that scripts can rely on.
enum PwctlExit : int
{
    ExitOk = 0,
    ExitFailed = 1,      // the agent did not start, or its run logged errors
    ExitUsage = 2,       // wrong command line
    ExitUnreachable = 3, // no session bus, or no engine on it
    ExitTimeout = 4,     // wait gave up
};

// Runs one pwctl command line (without the program name).
int RunPwctl(const QStringList& arguments);
