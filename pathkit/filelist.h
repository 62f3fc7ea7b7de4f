#pragma once

#include "pathkit_export.h"

#include <QStringList>

// The regular, non-hidden files of `folder` whose names match the file type
// `pattern` ("*.INF" takes order.inf and ORDER.INF), in name order: a
// snapshot, so that renaming or deleting them afterwards disturbs nothing.
PATHKIT_EXPORT QStringList ListFiles(const QString& folder, const QString& pattern);
