#pragma once

#include "outcome.h"
#include "profilerecord.h"

#include <QString>

#include <vector>

// The agent engine's process-wide state: the running flag, the settings read
// at every start, and the table of profiles loaded at every start. The cycle
// works only from these; nothing is re-read until the next start.
namespace MdlAgent {

enum AgentStateConsts : qint32
{
    NotRunning = 0,
    Running = 1
};

inline qint32 AgentRunning = NotRunning;
inline bool AgentWindowLoaded = false;

// Settings, from the section GlobalConfig.
inline bool AutoExit = false;      // "-1": one cycle per start
inline qint16 IntervalCount = 0;   // otherwise: the interval's number...
inline qint16 IntervalUnit = 0;    // ...and its unit: 0 seconds, 1 minutes, 2 hours
inline bool ShowErrorMsgs = false; // errors also shown as boxes
inline bool UseLogFile = false;    // lines also go to LogFileName
inline QString LogFileName;
inline QString ProfilesFile;

// Entry k (from 1) is ProfileTable[k - 1], record k + 1 of the profile file.
inline std::vector<ProfileRecord> ProfileTable;
inline qint32 ProfileCount = 0;

// True when every setting was read. AutoExit must be "-1" or a number
// followed by its unit digit; an empty value, or a number that does not fit
// in 16 bits once rounded, fails.
bool ReadGlobalSettings();

// Fills the table from ProfilesFile. True when it was read and every active
// profile's folders exist; the folder names are kept trimmed and without a
// closing separator.
bool LoadProfiles();

// The interval between cycles in seconds (0 for an unknown unit).
qint64 IntervalSeconds();

// A message box of the engine: shown only when ShowErrorMsgs is set.
void AgentBox(const QString& text);

// An error line, and the same text in a box.
void ReportError(const QString& text);

// An error without a reaction of its own: the line "number description" and
// the box "Error :number", a line break, the description.
void ReportStatus(const Outcome& status);

// Lets the engine's clients in: pending calls and timers are served here.
void Pump();

} // namespace MdlAgent
