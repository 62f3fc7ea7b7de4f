#include "profilefile.h"

#include "filefunctions.h"
#include "messageboxes.h"
#include "passwordscrambler.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <array>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ProfileRecordFormat::RecordSize;

// The header's fixed texts. No reader looks at them; they only tell a person
// who opens the file what it is.
constexpr char HeaderSignature[] = "Postwick2";
constexpr char HeaderPasswordWord[] = "VRLAN";
constexpr char HeaderNotice[] = "Postwick V2.0 profiles. ";
constexpr char HeaderInboundFileType[] = "CFG";
constexpr char HeaderOutboundDir[] = "PRF";
constexpr char HeaderInfoFileType[] = "HEADR";
static_assert(sizeof HeaderPasswordWord - 1 == 5 && sizeof HeaderNotice - 1 == 24 &&
              sizeof HeaderInboundFileType - 1 == 3 && sizeof HeaderOutboundDir - 1 == 3 &&
              sizeof HeaderInfoFileType - 1 == 5);

bool syncToDisk(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

// The profile file opened for one operation, read and written by record.
class OpenProfileFile
{
public:
    explicit OpenProfileFile(const QString& path)
        : m_file(path)
    {}

    bool openForReading() { return m_file.open(QIODevice::ReadOnly); }
    bool openForWriting() { return m_file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly); }

    // The raw bytes of record n, or nothing when the file does not hold all
    // of them.
    std::optional<QByteArray> readRaw(qint32 n)
    {
        if (n < 1 || !m_file.seek(qint64(n - 1) * RecordSize))
            return std::nullopt;
        QByteArray bytes = m_file.read(RecordSize);
        if (bytes.size() != RecordSize)
            return std::nullopt;
        return bytes;
    }

    // Record n, checked.
    std::optional<ProfileRecord> read(qint32 n)
    {
        const auto raw = readRaw(n);
        return raw ? check(n, *raw) : std::nullopt;
    }

    // The raw bytes of record n decoded and checked: every field lies inside
    // the record, a profile record carries its own number, and the header
    // counts no more records than the file holds.
    std::optional<ProfileRecord> check(qint32 n, QByteArrayView raw)
    {
        auto record = ProfileRecordFormat::Decode(raw);
        if (!record)
            return std::nullopt;
        if (n == 1) {
            const qint64 recordsInFile = m_file.size() / RecordSize;
            if (record->RecordNo < 1 || record->RecordNo > ProfileFile::MaxRecords ||
                record->RecordNo > recordsInFile)
                return std::nullopt;
        } else if (record->RecordNo != n) {
            return std::nullopt;
        }
        return record;
    }

    bool writeRaw(qint32 n, const QByteArray& bytes)
    {
        return m_file.seek(qint64(n - 1) * RecordSize) && m_file.write(bytes) == bytes.size();
    }

    // Writes only the header's RecordNo, so its other bytes stay as they are.
    bool writeHeaderCount(qint32 count)
    {
        std::array<char, sizeof count> le;
        qToLittleEndian(count, le.data());
        return m_file.seek(0) && m_file.write(le.data(), le.size()) == qint64(le.size());
    }

    bool sync() { return syncToDisk(m_file); }

private:
    QFile m_file;
};

QByteArray withRecordNo(QByteArray raw, qint32 n)
{
    qToLittleEndian(n, raw.data());
    return raw;
}

void dropClosingSeparator(QByteArray& dir)
{
    const char separator = char(FileFunctions::PathSeparator.unicode());
    if (dir.size() >= 2 && dir.endsWith(separator))
        dir.chop(1);
}

} // namespace

bool ProfileFile::create() const
{
    ProfileRecord header;
    header.RecordNo = 1;
    header.Active = Flag::True;
    header.ProfileName = HeaderSignature;
    header.Password = PasswordScrambler::ScrambleText(HeaderPasswordWord);
    header.InboundDir = HeaderNotice;
    header.InboundFileType = HeaderInboundFileType;
    header.OutboundDir = HeaderOutboundDir;
    header.InfoFileType = HeaderInfoFileType;
    const QByteArray bytes = *ProfileRecordFormat::Encode(header);

    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (file.write(bytes) != bytes.size() || !syncToDisk(file))
        return false;
    file.close();

    // Make the new directory entry durable too.
    const QByteArray folder = QFile::encodeName(FileFunctions().FolderOf(m_path));
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool ProfileFile::append(ProfileRecord& record) const
{
    OpenProfileFile file(m_path);
    if (!file.openForWriting())
        return false;
    const auto header = file.read(1);
    if (!header || header->RecordNo >= MaxRecords)
        return false;

    const qint32 n = header->RecordNo + 1;
    ProfileRecord numbered = record;
    numbered.RecordNo = n;
    const auto bytes = ProfileRecordFormat::Encode(numbered);
    // The record must be on disk before the header counts it: a crash between
    // the two leaves an uncounted record, which is ignored.
    if (!bytes || !file.writeRaw(n, *bytes) || !file.sync())
        return false;
    if (!file.writeHeaderCount(n) || !file.sync())
        return false;
    record.RecordNo = n;
    return true;
}

bool ProfileFile::update(const ProfileRecord& record) const
{
    OpenProfileFile file(m_path);
    if (!file.openForWriting())
        return false;
    const auto header = file.read(1);
    // Only a profile in use may be rewritten: a stale or made-up number would
    // overwrite the header or write far past the end of the file.
    if (!header || record.RecordNo < 2 || record.RecordNo > header->RecordNo)
        return false;
    const auto bytes = ProfileRecordFormat::Encode(record);
    return bytes && file.writeRaw(record.RecordNo, *bytes) && file.sync();
}

bool ProfileFile::read(ProfileRecord& record, qint32 recordNo) const
{
    record = {};
    OpenProfileFile file(m_path);
    if (!file.openForReading())
        return false;
    auto read = file.read(recordNo);
    if (!read)
        return false;
    dropClosingSeparator(read->InboundDir);
    dropClosingSeparator(read->OutboundDir);
    record = std::move(*read);
    return true;
}

QString ProfileFile::Message(const QString& what)
{
    return what % u": \"" % DefaultName % u'"';
}

qint16 ProfileFile::find(const QByteArray& name) const
{
    ProfileRecord record;
    if (!read(record, 1)) {
        MessageBoxes::Show(Message(QStringLiteral("Error reading configuration file")),
                           MessageBoxes::Icon::Exclamation);
        return 0;
    }
    const qint32 last = record.RecordNo;
    for (qint32 n = 2; n <= last; ++n) {
        if (read(record, n) && record.ProfileName == name)
            return qint16(n);
    }
    return -1;
}

bool ProfileFile::remove(qint32 recordNo) const
{
    OpenProfileFile file(m_path);
    if (!file.openForWriting())
        return false;
    const auto header = file.read(1);
    if (!header)
        return false;
    const qint32 last = header->RecordNo;
    // Any other number would drop the last profile or move the header.
    if (recordNo < 2 || recordNo > last)
        return false;

    // Check every record that moves before moving any, so that a damaged one
    // fails the removal instead of leaving it half done.
    QList<QByteArray> moving;
    for (qint32 m = recordNo + 1; m <= last; ++m) {
        auto raw = file.readRaw(m);
        if (!raw || !file.check(m, *raw))
            return false;
        moving.append(std::move(*raw));
    }
    qint32 to = recordNo;
    for (const QByteArray& raw : std::as_const(moving)) {
        if (!file.writeRaw(to, withRecordNo(raw, to)))
            return false;
        ++to;
    }
    // Moved records first, then the count: a crash in between leaves the last
    // profile listed twice rather than lost.
    return file.sync() && file.writeHeaderCount(last - 1) && file.sync();
}
