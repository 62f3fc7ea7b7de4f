// The state store's open on any file. The input is written as the store's
// log and opened. The outcome is checked against a reading of the format
// written out here again: a file that is not a store is refused and left as
// it is; otherwise the store holds exactly what the complete groups put,
// every value read back is one such a group put, the file is cut after the
// last complete group, and a commit made then is read back by the next open
// without any recovery.

#include "crc32c.h"
#include "fuzzcheck.h"
#include "statestore.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Contents = QMap<QByteArray, QMap<QByteArray, QByteArray>>;

struct Reading
{
    Contents contents;
    qsizetype groupsEnd = 0;
    // Every space named by a sound record, ended group or not.
    QSet<QByteArray> spaces;
    // Every value a complete group put.
    QSet<QByteArray> putValues;
};

quint32 u32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The log as its format describes it; nullopt for a file that is not one.
std::optional<Reading> read(const QByteArray& file)
{
    Reading r;
    if (file.isEmpty()) {
        r.groupsEnd = 0;
        return r;
    }
    if (file.size() < 16 || !file.startsWith("PWKSTATE") || u32(file, 8) != 1 ||
        u32(file, 12) != Crc32c(file.first(12)))
        return std::nullopt;
    r.groupsEnd = 16;
    struct Change
    {
        QByteArray space, key;
        std::optional<QByteArray> value;
    };
    QList<Change> group;
    qsizetype at = 16;
    while (file.size() - at >= 9) {
        const qint64 length = u32(file, at + 4);
        const int type = quint8(file[at + 8]);
        if (length > file.size() - at - 9)
            break;
        const QByteArray payload = file.mid(at + 9, length);
        if (Crc32c(file.mid(at + 4, 5 + length)) != u32(file, at))
            break;
        if (type == 1 || type == 2) {
            if (length < 2)
                break;
            const qint64 spaceSize = qFromLittleEndian<quint16>(payload.constData());
            if (spaceSize > 255 || 2 + spaceSize > length)
                break;
            Change c{payload.mid(2, spaceSize), {}, {}};
            if (type == 1) {
                if (2 + spaceSize + 4 > length)
                    break;
                const qint64 keySize = u32(payload, 2 + spaceSize);
                const qint64 valueAt = 2 + spaceSize + 4 + keySize;
                if (keySize > 65536 || valueAt > length || length - valueAt > 65536)
                    break;
                c.key = payload.mid(2 + spaceSize + 4, keySize);
                c.value = payload.mid(valueAt);
            } else {
                if (length - 2 - spaceSize > 65536)
                    break;
                c.key = payload.mid(2 + spaceSize);
            }
            r.spaces.insert(c.space);
            group.append(c);
        } else if (type == 3) {
            if (length != 4 || u32(payload, 0) != quint32(group.size()))
                break;
            for (const Change& c : std::as_const(group)) {
                if (c.value) {
                    r.contents[c.space][c.key] = *c.value;
                    r.putValues.insert(*c.value);
                } else {
                    r.contents[c.space].remove(c.key);
                    if (r.contents[c.space].isEmpty())
                        r.contents.remove(c.space);
                }
            }
            group.clear();
            r.groupsEnd = at + 9 + length;
        } else {
            break;
        }
        at += 9 + length;
    }
    return r;
}

Contents contentsOf(const StateStore& store, const QSet<QByteArray>& spaces)
{
    Contents contents;
    for (const QByteArray& space : spaces) {
        for (const QByteArray& key : store.keys(space)) {
            const auto value = store.value(space, key);
            FUZZ_CHECK(value, u"key %1 listed without a value"_s.arg(Printable(key)));
            contents[space][key] = *value;
        }
    }
    return contents;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly), f.errorString());
    return f.readAll();
}

struct Scratch
{
    QTemporaryDir dir;
    QString folder;
    QString log;

    Scratch()
    {
        FUZZ_CHECK(dir.isValid(), dir.errorString());
        folder = dir.filePath(u"state"_s);
        log = folder + u'/' + QLatin1StringView(StateStore::LogName);
        FUZZ_CHECK(QDir().mkpath(folder), folder);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& s = scratch();
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    QFile::remove(s.log);
    {
        QFile f(s.log);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(file) == file.size(), f.errorString());
    }

    const std::optional<Reading> expected = read(file);
    std::unique_ptr<StateStore> store;
    const Outcome opened = StateStore::open(s.folder, store);
    if (!expected) {
        FUZZ_CHECK(!opened.ok() && !store, u"a file that is not a store was opened"_s);
        FUZZ_CHECK(fileBytes(s.log) == file, u"a refused file was changed"_s);
        return 0;
    }
    FUZZ_CHECK(opened.ok() && store, opened.description);

    QSet<QByteArray> spaces = expected->spaces;
    spaces.insert("fuzz"_ba);
    const Contents contents = contentsOf(*store, spaces);
    for (const auto& space : contents) {
        for (const QByteArray& value : space)
            FUZZ_CHECK(expected->putValues.contains(value),
                       u"the value %1 was never put by a complete group"_s.arg(Printable(value)));
    }
    FUZZ_CHECK(contents == expected->contents, u"the store holds other data than the file"_s);
    const qsizetype end = file.isEmpty() ? 16 : expected->groupsEnd;
    FUZZ_CHECK(store->recovered() == (!file.isEmpty() && end != file.size()),
               u"recovered() is %1 for a log of %2 bytes whose groups end at %3"_s
                   .arg(int(store->recovered()))
                   .arg(file.size())
                   .arg(end));
    FUZZ_CHECK(store->logSize() == end,
               u"logSize() %1, expected %2"_s.arg(store->logSize()).arg(end));
    const QByteArray cut = fileBytes(s.log);
    FUZZ_CHECK(cut.size() == end && (file.isEmpty() || cut == file.first(end)),
               u"the log was not cut after its last complete group"_s);

    // What comes after the cut is read back whole.
    const QByteArray key = file.left(64);
    FUZZ_CHECK(store->put("fuzz", key, "after").ok(), u"put refused"_s);
    const Outcome committed = store->commit();
    FUZZ_CHECK(committed.ok(), committed.description);
    store.reset();
    const Outcome reopened = StateStore::open(s.folder, store);
    FUZZ_CHECK(reopened.ok() && store && !store->recovered(), reopened.description);
    Contents after = expected->contents;
    after["fuzz"][key] = "after";
    FUZZ_CHECK(contentsOf(*store, spaces) == after, u"the commit after the cut was not kept"_s);
    return 0;
}
