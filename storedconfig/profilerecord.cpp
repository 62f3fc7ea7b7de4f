/*
 * Encodes a profile record into the fixed-size block kept in the profile file, and decodes it
 * back. One field walk drives both directions: Writer appends each integer little-endian and each
 * text as a 16-bit length followed by its bytes. Reader consumes the same layout from a
 * bounds-checked position. Encode pads with zero bytes to RecordSize, and Decode accepts exactly
 * RecordSize bytes.
 */
#include "profilerecord.h"

#include <QtEndian>

#include <array>

namespace ProfileRecordFormat {
namespace {

// The fields in file order, so that encoding and decoding cannot drift apart.
template <typename Record, typename Visitor>
bool visitFields(Record& r, Visitor&& v)
{
    // The && chain stops at the first field that fails, so a too-long text or a short input ends
    // the walk.
    return v(r.RecordNo) && v(r.Active) && v(r.ProfileName) && v(r.Password) && v(r.InboundDir) &&
           v(r.CreateResultFiles) && v(r.InboundFileType) && v(r.ResultFileType) &&
           v(r.OutboundDir) && v(r.InfoFileType) && v(r.RenamedFileType) && v(r.AddressLine) &&
           v(r.AddressSep1) && v(r.AddressSep2) && v(r.FileLine) && v(r.FileSep1) &&
           v(r.FileSep2) && v(r.SubjectLine) && v(r.SubjectSep1) && v(r.SubjectSep2) &&
           v(r.MsgLine) && v(r.MsgSep1) && v(r.MsgSep2) && v(r.DeleteAttachment);
}

class Writer
{
public:
    QByteArray out;

    template <typename Int>
    bool operator()(Int value)
    {
        std::array<char, sizeof(Int)> le;
        qToLittleEndian(value, le.data());
        out.append(le.data(), le.size());
        return true;
    }
    bool operator()(const QByteArray& text)
    {
        if (text.size() > MaxTextBytes)
            return false;
        (*this)(quint16(text.size()));
        out.append(text);
        return true;
    }
};

class Reader
{
public:
    explicit Reader(QByteArrayView in)
        : m_in(in)
    {}

    template <typename Int>
    bool operator()(Int& value)
    {
        if (m_in.size() - m_pos < qsizetype(sizeof(Int)))
            return false;
        value = qFromLittleEndian<Int>(m_in.data() + m_pos);
        m_pos += sizeof(Int);
        return true;
    }
    bool operator()(QByteArray& text)
    {
        quint16 count = 0;
        // A length that runs past the end fails instead of reading beyond the input.
        if (!(*this)(count) || m_in.size() - m_pos < count)
            return false;
        text = m_in.sliced(m_pos, count).toByteArray();
        m_pos += count;
        return true;
    }

private:
    QByteArrayView m_in;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QByteArray> Encode(const ProfileRecord& record)
{
    Writer w;
    w.out.reserve(RecordSize);
    if (!visitFields(record, w) || w.out.size() > RecordSize)
        return std::nullopt;
    // The padding makes every record exactly RecordSize bytes long, so record n starts at
    // (n-1)*RecordSize.
    w.out.append(RecordSize - w.out.size(), '\0');
    return w.out;
}

std::optional<ProfileRecord> Decode(QByteArrayView bytes)
{
    if (bytes.size() != RecordSize)
        return std::nullopt;
    ProfileRecord record;
    Reader r(bytes);
    if (!visitFields(record, r))
        return std::nullopt;
    return record;
}

} // namespace ProfileRecordFormat
