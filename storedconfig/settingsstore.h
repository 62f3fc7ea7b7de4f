#pragma once

#include <QString>

// The global settings, kept in one INI file (SettingsFilePath()) with the
// sections AppSettings and GlobalConfig. Every call opens the file afresh and
// lets it go, so each process sees the last write of any other. Values are
// texts: an empty text is stored as " ", and a value over MaxValueBytes
// (UTF-8) reads as empty.
namespace SettingsStore {

inline const QString AppSettings = QStringLiteral("AppSettings");
inline const QString GlobalConfig = QStringLiteral("GlobalConfig");

inline const QString AppPath = QStringLiteral("AppPath");
inline const QString ProfilesConfigFile = QStringLiteral("ProfilesConfigFile");
inline const QString AutoInit = QStringLiteral("AutoInit");
inline const QString AutoExit = QStringLiteral("AutoExit");
inline const QString ShowErrorMsgs = QStringLiteral("ShowErrorMsgs");
inline const QString InitMinimized = QStringLiteral("InitMinimized");
inline const QString UseLogFile = QStringLiteral("UseLogFile");
inline const QString LogFileName = QStringLiteral("LogFileName");

inline constexpr qsizetype MaxValueBytes = 1024;

// Reads one value. False, with an empty text, when the file, the section or
// the value is missing, the file cannot be read, or the value is too long.
// A value that is not text (written by hand in another form) reads as empty
// with true.
bool ReadValue(const QString& section, const QString& valueName, QString& value);

// Writes one value, creating the folder (0700) and the file (0600) when
// missing. True only when the value reached the file.
bool WriteValue(const QString& section, const QString& valueName, const QString& value);

// The value's text; empty whenever it cannot be read.
QString Value(const QString& section, const QString& valueName);

// AppSettings / AppPath.
QString ReadAppPath();

// Records the configuration folder as AppPath when AppPath is blank, so that
// the profile file's path can be derived from it. What the write gives is
// not looked at: a failure shows where the path is derived.
void RecordAppPath();

// GlobalConfig / ProfilesConfigFile.
bool WriteProfilesFilePath(const QString& path);

// The profile file's path: ProfilesConfigFile when set, else derived from
// AppPath and stored, so that it is never derived again. Empty, after telling
// the user, when neither is known or the derived path cannot be stored.
QString ResolveProfilesFilePath();

} // namespace SettingsStore
