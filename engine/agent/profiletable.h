#pragma once

#include "profilerecord.h"

#include <QString>

#include <vector>

class AgentLog;

// The agent's table of profiles, read at every start. Entry k (from 0) is
// record k + 2 of the profile file.
using ProfileTable = std::vector<ProfileRecord>;

// Fills `table` from the profile file `path`. True when it was read and every
// active profile's folders exist; the folder names are kept trimmed and
// without a closing separator. What went wrong goes to `log`.
bool ReadProfileTable(const QString& path, const AgentLog& log, ProfileTable& table);
