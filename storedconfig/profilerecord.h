#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Flags are 16-bit values: -1 for true, 0 for false, in memory, in results
// and in the profile file. Readers take any non-zero value as true.
namespace Flag {
inline constexpr qint16 True = -1;
inline constexpr qint16 False = 0;
constexpr qint16 From(bool value)
{
    return value ? True : False;
}
} // namespace Flag

// One record of the profile file: the header (record 1) or a profile. Texts
// are stored bytes and pass through unchanged.
struct ProfileRecord
{
    qint32 RecordNo = 0;
    qint16 Active = Flag::False;
    QByteArray ProfileName;
    QByteArray Password; // scrambled
    QByteArray InboundDir;
    qint16 CreateResultFiles = Flag::False;
    QByteArray InboundFileType;
    QByteArray ResultFileType;
    QByteArray OutboundDir;
    QByteArray InfoFileType;
    QByteArray RenamedFileType; // empty: delete processed information files
    qint16 AddressLine = 0;
    QByteArray AddressSep1;
    QByteArray AddressSep2;
    qint16 FileLine = 0;
    QByteArray FileSep1;
    QByteArray FileSep2;
    qint16 SubjectLine = 0;
    QByteArray SubjectSep1;
    QByteArray SubjectSep2;
    qint16 MsgLine = 0;
    QByteArray MsgSep1;
    QByteArray MsgSep2;
    qint16 DeleteAttachment = Flag::False;

    bool operator==(const ProfileRecord&) const = default;
};

// The on-disk form: fixed records of RecordSize bytes, fields in declaration
// order with no padding; numbers little-endian and signed; a text is a 16-bit
// little-endian byte count and that many bytes; the rest of the record is
// zero filler that no reader looks at.
namespace ProfileRecordFormat {

inline constexpr qsizetype RecordSize = 5000;
// The numbers and the sixteen byte counts.
inline constexpr qsizetype FixedSize = 50;
inline constexpr qsizetype MaxTextBytes = RecordSize - FixedSize;

// Exactly RecordSize bytes, or nothing when the texts together exceed
// MaxTextBytes.
std::optional<QByteArray> Encode(const ProfileRecord& record);

// Nothing unless `bytes` holds exactly one record whose fields all lie within
// it.
std::optional<ProfileRecord> Decode(QByteArrayView bytes);

} // namespace ProfileRecordFormat
