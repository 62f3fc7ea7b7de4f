// ReadField on any file and any layout, checked against the reading rule
// written out again as plainly as it can be: split the whole file into lines,
// take one, find the separators with a loop, decode the whole file with Qt's
// own UTF-8 decoder to choose the code page. The reader streams the file in
// blocks and stops early; the two must agree on every input.
//
// Input: byte 0 chooses what the name points at (bits 0-2) and, with bit 3,
// puts a filler line in front of the contents so that they meet the reader's
// block boundary (bits 4-6 move it by a few bytes); bytes 1-2 are LineNo
// (little-endian, signed); byte 3 holds the separators' lengths (Sep1 in the
// low four bits, Sep2 in the high four); then come Sep1, Sep2 and the file's
// contents.

#include "fuzzcheck.h"
#include "infofile.h"
#include "windows1252.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

using namespace Qt::StringLiterals;
using InfoFile::MaxLineBytes;

namespace {

// The reader takes the file in blocks of this size.
constexpr qsizetype ReadBlock = qsizetype(1) << 16;

enum class Target
{
    File,       // the file with the contents
    Missing,    // nothing of that name
    Folder,     // a folder
    Pipe,       // a named pipe nobody writes to: must not wait
    NulInName,  // the file's name, a NUL and more: must not open the file
    LinkToFile, // a symbolic link to the file: read like the file
};

Target targetOf(quint8 selector)
{
    switch (selector & 7) {
    case 1:
        return Target::Missing;
    case 2:
        return Target::Folder;
    case 3:
        return Target::Pipe;
    case 4:
        return Target::NulInName;
    case 5:
        return Target::LinkToFile;
    default:
        return Target::File;
    }
}

struct Places
{
    QTemporaryDir dir;
    QString file, missing, folder, pipe, link;

    Places()
    {
        FUZZ_CHECK(dir.isValid(), dir.errorString());
        file = dir.filePath(u"ORDER.INF"_s);
        missing = dir.filePath(u"MISSING.INF"_s);
        folder = dir.filePath(u"FOLDER.INF"_s);
        pipe = dir.filePath(u"PIPE.INF"_s);
        link = dir.filePath(u"LINK.INF"_s);
        FUZZ_CHECK(::mkdir(QFile::encodeName(folder).constData(), 0700) == 0, folder);
        FUZZ_CHECK(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0, pipe);
        FUZZ_CHECK(QFile::link(file, link), link);
    }
};

Places& places()
{
    static Places p;
    return p;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Where `pattern` first occurs in `line` at or after `from`, letters A-Z in
// either case; -1 when it does not. An empty pattern occurs at `from`.
qsizetype find(const QByteArray& line, const QByteArray& pattern, qsizetype from)
{
    for (qsizetype at = from; at + pattern.size() <= line.size(); ++at) {
        qsizetype k = 0;
        while (k < pattern.size() && upper(line[at + k]) == upper(pattern[k]))
            ++k;
        if (k == pattern.size())
            return at;
    }
    return -1;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

// A separator as the profile holds it, written as a file in that code page
// writes it; false when it cannot be.
bool separatorIn(const QByteArray& separator, bool utf8, QByteArray& bytes)
{
    const QString text =
        isUtf8(separator) ? QString::fromUtf8(separator) : Windows1252::Decode(separator);
    if (!utf8)
        return Windows1252::Encode(text, bytes);
    bytes = text.toUtf8();
    return true;
}

// The reading rule, on the contents held whole in memory.
QString expectedValue(const QByteArray& contents, int lineNo, const QByteArray& profileSep1,
                      const QByteArray& profileSep2)
{
    // One code page for the whole file.
    const bool utf8 = isUtf8(contents);
    QByteArray sep1, sep2;
    if (!separatorIn(profileSep1, utf8, sep1) || !separatorIn(profileSep2, utf8, sep2))
        return {};

    // Where each line starts and ends, then line lineNo itself.
    std::vector<std::pair<qsizetype, qsizetype>> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const char c = contents[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(start, i);
            if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    lines.emplace_back(start, contents.size());
    if (lineNo < 1 || size_t(lineNo) > lines.size())
        return {};
    const auto [from, to] = lines[size_t(lineNo - 1)];
    const QByteArray line = contents.mid(from, std::min(to - from, MaxLineBytes));
    // An empty line holds no separator, not even an empty one.
    if (line.isEmpty())
        return {};
    const qsizetype at1 = find(line, sep1, 0);
    if (at1 < 0)
        return {};
    const qsizetype valueStart = at1 + sep1.size();
    const qsizetype at2 = find(line, sep2, valueStart);
    if (at2 < 0)
        return {};
    const QByteArray value = line.mid(valueStart, at2 - valueStart);
    return utf8 ? QString::fromUtf8(value) : Windows1252::Decode(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Places& p = places();
    const quint8 selector = data[0];
    const auto lineNo = qint16(quint16(data[1] | data[2] << 8));
    const qsizetype sep1Size = data[3] & 0x0f;
    const qsizetype sep2Size = data[3] >> 4;
    const char* rest = reinterpret_cast<const char*>(data + 4);
    const qsizetype restSize = qsizetype(size) - 4;
    if (restSize < sep1Size + sep2Size)
        return 0;
    const QByteArray sep1(rest, sep1Size);
    const QByteArray sep2(rest + sep1Size, sep2Size);
    QByteArray contents(rest + sep1Size + sep2Size, restSize - sep1Size - sep2Size);
    if (selector & 8) {
        // A line of filler ending just before a block boundary: the line end
        // after it, or a CR LF split by the boundary, is read in two blocks.
        const qsizetype filler = ReadBlock - 1 - ((selector >> 4) & 7);
        contents.prepend(QByteArray(filler, 'x'));
    }

    QFile file(p.file);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(contents) == contents.size(),
               file.errorString());
    file.close();

    QString name;
    bool readable = false;
    switch (targetOf(selector)) {
    case Target::File:
        name = p.file;
        readable = true;
        break;
    case Target::Missing:
        name = p.missing;
        break;
    case Target::Folder:
        name = p.folder;
        break;
    case Target::Pipe:
        name = p.pipe;
        break;
    case Target::NulInName:
        name = p.file + QChar(u'\0') + u"X"_s;
        break;
    case Target::LinkToFile:
        name = p.link;
        readable = true;
        break;
    }

    const QString value = InfoFile::ReadField(name, lineNo, sep1, sep2);
    const QString expected = readable ? expectedValue(contents, lineNo, sep1, sep2) : QString();
    FUZZ_CHECK(value == expected,
               u"line %1, separators %2 and %3: read %4, expected %5"_s.arg(lineNo).arg(
                   Printable(sep1), Printable(sep2), Printable(value.toUtf8()),
                   Printable(expected.toUtf8())));
    return 0;
}
