#pragma once

#include <QString>

#include <functional>

// Whether a name in a folder is taken, by anything at all (a file, a folder,
// a dangling link, a new file of this thread waiting to be placed under it):
// a new file or a rename must never replace it.
bool NameTaken(const QString& path);

// The number n >= 1 to put in front of a name ("n-name") so that isFree(n)
// holds, -1 when there is none. Numbers are handed out from 1 upwards, so the
// taken ones run from 1 without a gap unless files were removed since: the
// smallest free one is found by a scan while the run is short, and past that
// by a search that costs a few dozen probes however long the run is (a scan
// would make each new file cost as many probes as there are files of its
// name already: a folder that keeps years of "invoice.pdf", or a message of
// thousands of parts named alike). Past the scan, a gap inside the run may be
// jumped over; the number found is free all the same.
qint64 FirstFreeNumber(const std::function<bool(qint64)>& isFree);

// `path`, or, when its name is taken, the same folder with "1-", "2-", ... in
// front of the name; `path` itself on any failure.
QString UniqueFileName(const QString& path);
