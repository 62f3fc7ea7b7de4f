#pragma once

#include <QString>

// The agent's global settings, read at every start from the section
// GlobalConfig of the settings store; nothing is re-read until the next start.
struct AgentSettings
{
    bool autoExit = false;       // "-1": one cycle per start
    QString autoExitText;        // as stored, for the log
    qint16 intervalCount = 0;    // otherwise: the interval's number...
    qint16 intervalUnit = 0;     // ...and its unit: 0 seconds, 1 minutes, 2 hours
    bool showErrorBoxes = false; // errors also shown as boxes
    bool useLogFile = false;     // lines also go to logFileName
    QString logFileName;
    QString profilesFile;

    // True when every setting was read. AutoExit must be "-1" or a number
    // followed by its unit digit; an empty value, or a number that does not
    // fit in 16 bits once rounded, fails (the settings read before the
    // failure are kept).
    bool read();

    // The interval between cycles in seconds (0 for an unknown unit).
    qint64 intervalSeconds() const;
};
