#pragma once

#include "profilerecord.h"

#include <QString>

// The profile file: record 1 is the header, whose RecordNo is the number of
// the last record in use (1 + the number of profiles); record k + 1 holds the
// k-th profile, in the order the profiles were added. Every operation opens
// the file, works and closes it; nothing is cached.
//
// Each operation works on `path`, by default the process-wide
// ProfilesFilePath that the configuration windows set once.
namespace Mdl_FicheiroConf {

inline const QString ProfilesFileName = QStringLiteral("PWick2Pf.cfg");

// Records are numbered with 16 bits where profiles are looked up, and a
// header counting more than this is taken as damage.
inline constexpr qint32 MaxRecords = 32767;

// The form of every message about the profile file: `what` followed by the
// file's name in double quotation marks.
QString FileMessage(const QString& what);

// Set once by the configuration windows; one per process.
extern QString ProfilesFilePath;

// Writes a fresh header as record 1 (creating the file, mode 0600).
bool CreateProfileFile(const QString& path = ProfilesFilePath);

// Writes `record` after the last profile and counts it in the header; on
// success record.RecordNo holds the number it was written at. A record whose
// texts exceed the record's room is refused and nothing changes.
bool AppendProfileRecord(ProfileRecord& record, const QString& path = ProfilesFilePath);

// Rewrites the profile at record.RecordNo, which must be a profile in use.
bool UpdateProfileRecord(const ProfileRecord& record, const QString& path = ProfilesFilePath);

// Reads record `recordNo`. The directories come back without one closing
// separator (the bytes in the file keep it). False for a record that is
// missing, incomplete or damaged: then `record` is empty.
bool ReadProfileRecord(ProfileRecord& record, qint32 recordNo,
                       const QString& path = ProfilesFilePath);

// The record number of the first profile whose name is exactly `name`; -1
// when there is none; 0, after telling the user, when the header cannot be
// read.
qint16 FindProfileRecord(const QByteArray& name, const QString& path = ProfilesFilePath);

// Removes the profile at `recordNo`, moving the later ones down. The file
// keeps its length.
bool RemoveProfileRecord(qint32 recordNo, const QString& path = ProfilesFilePath);

} // namespace Mdl_FicheiroConf
