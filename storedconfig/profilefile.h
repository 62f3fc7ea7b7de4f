#pragma once

#include "profilerecord.h"

#include <QString>

// The profile file: record 1 is the header, whose RecordNo is the number of
// the last record in use (1 + the number of profiles); record k + 1 holds the
// k-th profile, in the order the profiles were added. Every operation opens
// the file, works and closes it; nothing is cached.
class ProfileFile
{
public:
    static inline const QString DefaultName = QStringLiteral("PWick2Pf.cfg");

    // Records are numbered with 16 bits where profiles are looked up, and a
    // header counting more than this is taken as damage.
    static constexpr qint32 MaxRecords = 32767;

    // The form of every message about the profile file: `what` followed by
    // the file's name in double quotation marks.
    static QString Message(const QString& what);

    explicit ProfileFile(const QString& path)
        : m_path(path)
    {}
    const QString& path() const { return m_path; }

    // Writes a fresh header as record 1 (creating the file, mode 0600).
    bool create() const;

    // Writes `record` after the last profile and counts it in the header; on
    // success record.RecordNo holds the number it was written at. A record
    // whose texts exceed the record's room is refused and nothing changes.
    bool append(ProfileRecord& record) const;

    // Rewrites the profile at record.RecordNo, which must be a profile in use.
    bool update(const ProfileRecord& record) const;

    // Reads record `recordNo`. The directories come back without one closing
    // separator (the bytes in the file keep it). False for a record that is
    // missing, incomplete or damaged: then `record` is empty.
    bool read(ProfileRecord& record, qint32 recordNo) const;

    // The record number of the first profile whose name is exactly `name`;
    // -1 when there is none; 0, after telling the user, when the header
    // cannot be read.
    qint16 find(const QByteArray& name) const;

    // Removes the profile at `recordNo`, moving the later ones down. The file
    // keeps its length.
    bool remove(qint32 recordNo) const;

private:
    QString m_path;
};
