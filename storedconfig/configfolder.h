#pragma once

#include <QString>

// The folder that holds the settings file and, by default, the profile file:
// $POSTWICK_CONFIG_DIR when set, else "Vorlan/Postwick V2.0" in the user's
// configuration folder ($XDG_CONFIG_HOME, normally ~/.config).
QString ConfigFolder();

// The settings file inside ConfigFolder().
QString SettingsFilePath();

// Creates ConfigFolder() and any missing parents, each with mode 0700, since
// the files in it hold mail passwords. True when the folder exists afterwards.
bool EnsureConfigFolder();

// Creates `path` as an empty file of mode 0600 when it does not exist; an
// existing file is left exactly as it is. True when the file exists afterwards.
bool EnsurePrivateFile(const QString& path);

// True when a file can be created in `folder` by this process, with the
// permissions in force for it now (root's included).
bool CanCreateFilesIn(const QString& folder);
