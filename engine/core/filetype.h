#pragma once

#include <QString>

// `path` with the type of its file name replaced by `type` ("*.RES" or
// "RES"), the name without a type given one. Only the name is looked at: a
// dot in a folder's name is no type, so the file stays in its folder.
QString WithFileType(const QString& path, const QString& type);
