// The profile file reader on any bytes. The input is written as the profile
// file; then the header and every record the file holds or the header claims
// are read, and FindProfileRecord looks for the names found. Each answer is
// checked against a decoding of the record written out here again, field by
// field in file order, and against the rules of the reader: which records may
// be read, what a failed read leaves, which directories lose their closing
// separator. A record that decodes must encode back to the same bytes up to
// its last field (the filler after it is the writer's, not the record's).

#include "fuzzcheck.h"
#include "messageboxes.h"
#include "profilefile.h"
#include "profilerecord.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;
using ProfileRecordFormat::RecordSize;

namespace {

// Answers every box without showing it, and counts them.
class SilentBoxes final : public MessageBoxes::Presenter
{
public:
    MessageBoxes::Answer present(const QString&, MessageBoxes::Icon,
                                 MessageBoxes::Buttons buttons) override
    {
        ++shown;
        return buttons == MessageBoxes::Buttons::YesNo ? MessageBoxes::Answer::No
                                                       : MessageBoxes::Answer::Ok;
    }
    int shown = 0;
};

enum class Width
{
    Int32,
    Int16,
    Text
};

// The record's fields in file order.
constexpr Width Layout[] = {
    Width::Int32, Width::Int16, Width::Text,  Width::Text, Width::Text, Width::Int16,
    Width::Text,  Width::Text,  Width::Text,  Width::Text, Width::Text, Width::Int16,
    Width::Text,  Width::Text,  Width::Int16, Width::Text, Width::Text, Width::Int16,
    Width::Text,  Width::Text,  Width::Int16, Width::Text, Width::Text, Width::Int16,
};
constexpr int FieldCount = int(std::size(Layout));
static_assert(FieldCount == 24);

// A record cut into its fields: numbers as their little-endian bytes, texts
// without their byte count.
struct Fields
{
    QList<QByteArray> values;
    qsizetype end = 0; // the first byte after the last field
};

std::optional<Fields> cut(const QByteArray& raw)
{
    Fields f;
    qsizetype at = 0;
    for (const Width w : Layout) {
        qsizetype size = w == Width::Int32 ? 4 : 2;
        if (w == Width::Text) {
            if (at + 2 > raw.size())
                return std::nullopt;
            size = qsizetype(quint8(raw[at]) | quint8(raw[at + 1]) << 8);
            at += 2;
        }
        if (at + size > raw.size())
            return std::nullopt;
        f.values.append(raw.mid(at, size));
        at += size;
    }
    f.end = at;
    return f;
}

template <typename Int>
QByteArray le(Int value)
{
    QByteArray bytes(sizeof value, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The record's fields in file order, as cut() gives them.
QList<QByteArray> fieldsOf(const ProfileRecord& r)
{
    return {le(r.RecordNo),    le(r.Active),      r.ProfileName,
            r.Password,        r.InboundDir,      le(r.CreateResultFiles),
            r.InboundFileType, r.ResultFileType,  r.OutboundDir,
            r.InfoFileType,    r.RenamedFileType, le(r.AddressLine),
            r.AddressSep1,     r.AddressSep2,     le(r.FileLine),
            r.FileSep1,        r.FileSep2,        le(r.SubjectLine),
            r.SubjectSep1,     r.SubjectSep2,     le(r.MsgLine),
            r.MsgSep1,         r.MsgSep2,         le(r.DeleteAttachment)};
}

QByteArray withoutClosingSeparator(QByteArray dir)
{
    if (dir.size() >= 2 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

struct Scratch
{
    QTemporaryDir dir;
    QString path;
    SilentBoxes boxes;

    Scratch()
    {
        FUZZ_CHECK(dir.isValid(), dir.errorString());
        path = dir.filePath(ProfileFile::DefaultName);
        MessageBoxes::SetPresenter(&boxes);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

// What reading record `n` of `file` must give: the record as decoded here,
// or nothing when the reader must refuse it.
std::optional<ProfileRecord> expectedRead(const QByteArray& file, qint32 n)
{
    const qint64 records = file.size() / RecordSize;
    if (n < 1 || n > records)
        return std::nullopt;
    const QByteArray raw = file.mid(qsizetype(n - 1) * RecordSize, RecordSize);
    const auto fields = cut(raw);
    if (!fields)
        return std::nullopt;
    const auto decoded = ProfileRecordFormat::Decode(raw);
    FUZZ_CHECK(decoded, u"record %1 has all its fields but does not decode"_s.arg(n));
    FUZZ_CHECK(fieldsOf(*decoded) == fields->values,
               u"record %1 decodes to other fields than it holds"_s.arg(n));

    // Encoded again, the same bytes up to the last field, zeros after it.
    const auto encoded = ProfileRecordFormat::Encode(*decoded);
    FUZZ_CHECK(encoded, u"record %1 decodes but does not encode"_s.arg(n));
    FUZZ_CHECK(encoded->size() == RecordSize,
               u"record %1 encodes to %2 bytes"_s.arg(n).arg(encoded->size()));
    FUZZ_CHECK(encoded->first(fields->end) == raw.first(fields->end),
               u"record %1 encodes to other bytes than it was read from"_s.arg(n));
    FUZZ_CHECK(encoded->sliced(fields->end).count('\0') == RecordSize - fields->end,
               u"record %1: the filler written is not zeros"_s.arg(n));
    FUZZ_CHECK(ProfileRecordFormat::Decode(*encoded) == decoded,
               u"record %1 does not decode to itself once encoded"_s.arg(n));

    ProfileRecord record = *decoded;
    if (n == 1) {
        // The header counts the records in use: at least itself, no more
        // than the file holds, and no more than a 16-bit number can find.
        if (record.RecordNo < 1 || record.RecordNo > records ||
            record.RecordNo > ProfileFile::MaxRecords)
            return std::nullopt;
    } else if (record.RecordNo != n) {
        return std::nullopt;
    }
    record.InboundDir = withoutClosingSeparator(record.InboundDir);
    record.OutboundDir = withoutClosingSeparator(record.OutboundDir);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& s = scratch();
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(s.path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       f.write(file) == file.size(),
                   f.errorString());
    }

    // Every record the file holds, one past them, the ones before the first,
    // and the last one the header claims.
    const qint32 records = qint32(file.size() / RecordSize);
    QList<qint32> numbers{-1, 0};
    for (qint32 n = 1; n <= records + 1; ++n)
        numbers.append(n);
    if (file.size() >= 4) {
        const qint32 claimed = qFromLittleEndian<qint32>(file.constData());
        if (!numbers.contains(claimed))
            numbers.append(claimed);
    }

    std::optional<ProfileRecord> header;
    QList<std::optional<ProfileRecord>> profiles; // records 2, 3, ...
    for (const qint32 n : std::as_const(numbers)) {
        ProfileRecord record;
        record.ProfileName = "left over";
        record.RecordNo = 12345;
        const bool ok = ProfileFile(s.path).read(record, n);
        const auto expected = expectedRead(file, n);
        FUZZ_CHECK(ok == bool(expected),
                   u"record %1: read %2, expected %3"_s.arg(n).arg(
                       ok ? u"ok"_s : u"failed"_s, expected ? u"ok"_s : u"failed"_s));
        if (ok) {
            FUZZ_CHECK(record == *expected, u"record %1 read with other values"_s.arg(n));
        } else {
            // A failed read leaves nothing of an earlier record behind.
            FUZZ_CHECK(record == ProfileRecord(), u"record %1: failed read not empty"_s.arg(n));
        }
        if (n == 1)
            header = expected;
        if (n >= 2 && n <= records)
            profiles.append(expected);
    }

    // The bytes are still those written: reading never writes.
    {
        QFile f(s.path);
        FUZZ_CHECK(f.open(QIODevice::ReadOnly) && f.readAll() == file,
                   u"the profile file changed while it was read"_s);
    }

    // FindProfileRecord for every name found, one that only differs in case,
    // and the empty name.
    QList<QByteArray> names{QByteArray()};
    for (const auto& p : std::as_const(profiles)) {
        if (p && !names.contains(p->ProfileName)) {
            names.append(p->ProfileName);
            const QByteArray other = p->ProfileName.toUpper() == p->ProfileName
                                         ? p->ProfileName.toLower()
                                         : p->ProfileName.toUpper();
            if (!names.contains(other))
                names.append(other);
        }
    }
    for (const QByteArray& name : std::as_const(names)) {
        s.boxes.shown = 0;
        const qint16 found = ProfileFile(s.path).find(name);
        qint16 expected = 0;
        if (header) {
            expected = -1;
            for (qint32 n = 2; n <= header->RecordNo; ++n) {
                const auto& p = profiles.value(n - 2);
                if (p && p->ProfileName == name) {
                    expected = qint16(n);
                    break;
                }
            }
        }
        FUZZ_CHECK(found == expected,
                   u"FindProfileRecord(%1) gave %2, expected %3"_s.arg(Printable(name))
                       .arg(found)
                       .arg(expected));
        // Only an unreadable header is told to the user, once.
        FUZZ_CHECK(s.boxes.shown == (header ? 0 : 1),
                   u"FindProfileRecord showed %1 boxes"_s.arg(s.boxes.shown));
    }
    return 0;
}
