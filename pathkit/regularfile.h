#pragma once

#include "pathkit_export.h"

#include <QFile>
#include <QString>

// Opens `path` for reading into `file` only when it is a regular file: a
// named pipe put under a log's name would otherwise hold the reader in its
// open, and a device would never end. With `followLinks` false a symbolic
// link is refused too (a name in a folder that others may write to).
PATHKIT_EXPORT bool OpenRegularFile(QFile& file, const QString& path, bool followLinks);
