#pragma once

#include <QByteArray>
#include <QString>

// The engine's temporary log, a file in the temporary folder that every user
// shares: another user can put a file, a symbolic link or a hard link under
// the name the engine would write to next, and an engine that was killed
// cannot delete its own.
//
// So the process holds a lock (flock) on its log for as long as it runs:
// taken as the file is made, before anyone else can know it is ours, and
// taken on the file that replaces it (see Replace()) before the rename, so
// that it moves with the log. A name is written to only while it leads to
// the very file locked; a log whose lock can be taken belongs to no live
// engine, and the next engine to start removes it.
class TemporaryLogFile
{
public:
    // A new, empty, private file "PWQ??????.TMP" in the temporary folder,
    // locked; "" when none can be made.
    static QString Make();

    struct Opened
    {
        int fd = -1;          // open for reading and appending; the caller closes it
        int error = 0;        // errno, when it could not be opened
        bool refused = false; // something else has the name: log under a new one
    };
    // Opens the log `path`. When it is missing (deleted when its agent was
    // unloaded) it is made anew under that name, and locked.
    static Opened OpenToAppend(const QString& path);

    // Replaces the content of the log `path` with `bytes`: written beside it
    // under a hidden name, locked and renamed over it, so that a reader sees
    // the old file or the new one, whole. False when it stays as it was.
    static bool Replace(const QString& path, const QByteArray& bytes);

    // Deletes the log `path` when the name still leads to this process's
    // log, and lets go of its lock.
    static void Remove(const QString& path);

    // Removes the temporary logs, and hidden replacements, that this user's
    // engines left behind when they ended without deleting them: those whose
    // lock can be taken. The log of a live engine, also one on another bus,
    // stays.
    static void RemoveLeftovers();
};
