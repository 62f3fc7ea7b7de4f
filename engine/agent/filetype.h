#pragma once

#include <QString>

class AgentLog;

// `path` with the type of its file name replaced by `type` ("*.RES" or
// "RES"), the name without a type given one. Only the name is looked at: a
// dot in a folder's name is no type, so the file stays in its folder.
QString WithFileType(const QString& path, const QString& type);

// Whether a file of `infoType` ("*.INF"), once renamed to `renamedType`
// ("*.PRC"), may be of `infoType` again, and so be taken and sent again at
// every cycle: "*" or "*.*" with any renamed type, or two equal types.
bool RenamedFileMatchesType(const QString& infoType, const QString& renamedType);

// The file renamed to the given type ("*.PRC", "BAD"), under a name not taken
// yet; "" (after an error line in `log`) when it could not be renamed.
QString ChangeFileType(const QString& path, const QString& type, const AgentLog& log);
