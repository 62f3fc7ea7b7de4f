#include "configfolder.h"
#include "crc32c.h"
#include "filebytes.h"
#include "filemode.h"
#include "statestore.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using Contents = QMap<QByteArray, QMap<QByteArray, QByteArray>>;

// Where a record's fields start, counted from the record: the format as a
// reader elsewhere would see it.
constexpr qsizetype LengthAt = 4;
constexpr qsizetype TypeAt = 8;
constexpr qsizetype PayloadAt = 9;

std::unique_ptr<StateStore> openStore(const QString& folder)
{
    std::unique_ptr<StateStore> store;
    const Outcome outcome = StateStore::open(folder, store);
    if (!outcome.ok())
        qWarning("%s", qPrintable(outcome.description));
    return store;
}

// Everything `store` shows in `spaces`.
Contents contentsOf(const StateStore& store, const QList<QByteArray>& spaces)
{
    Contents contents;
    for (const QByteArray& space : spaces) {
        for (const QByteArray& key : store.keys(space))
            contents[space].insert(key, store.value(space, key).value_or("(listed, no value)"_ba));
    }
    return contents;
}

bool putAll(StateStore& store, const Contents& changes)
{
    for (auto space = changes.cbegin(); space != changes.cend(); ++space) {
        for (auto entry = space->cbegin(); entry != space->cend(); ++entry) {
            if (!store.put(space.key(), entry.key(), entry.value()).ok())
                return false;
        }
    }
    return true;
}

const QList<QByteArray> Spaces{"sent"_ba, "written"_ba, "owner"_ba};

// A store of three groups, as the damage tests start from: the log's bytes,
// where each group ends, and what the store holds after the first two.
struct ThreeGroups
{
    QByteArray log;
    qint64 ends[3] = {};
    Contents afterFirst;
    Contents afterSecond;
};

ThreeGroups writeThreeGroups(const QString& folder)
{
    ThreeGroups t;
    auto store = openStore(folder);
    if (!store)
        return t;
    const Contents first{{"sent", {{"/out/a.inf", "1"}, {"/out/b.inf", AllByteValues()}}},
                         {"owner", {{"/out", "agent 1"}}}};
    putAll(*store, first);
    store->commit();
    t.ends[0] = store->logSize();
    t.afterFirst = contentsOf(*store, Spaces);

    store->put("sent", "/out/a.inf", "2");
    store->remove("sent", "/out/b.inf");
    store->put("written", "msg-1", "/in/msg-1.txt");
    store->commit();
    t.ends[1] = store->logSize();
    t.afterSecond = contentsOf(*store, Spaces);

    store->put("sent", "/out/c.inf", "3");
    store->remove("owner", "/out");
    store->put("written", "msg-2", QByteArray(40, 'x'));
    store->commit();
    t.ends[2] = store->logSize();
    store.reset();
    t.log = ReadBytes(folder + u"/state.log");
    return t;
}

struct Umask
{
    mode_t old;
    explicit Umask(mode_t mask)
        : old(::umask(mask))
    {}
    ~Umask() { ::umask(old); }
};

} // namespace

class TestStateStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksumIsCrc32c();
    void roundTripAcrossReopen();
    void uncommittedChangesEndWithTheStore();
    void tornTailAtEveryOffset();
    void damagedGroup_data();
    void damagedGroup();
    void header_data();
    void header();
    void secondOpenIsRefused();
    void ownerOnlyWithPermissiveUmask();
    void limits_data();
    void limits();
    void compaction();
    void failedCommitLeavesLastCommittedState();
    void notes_data();
    void notes();
    void defaultFolder();
};

void TestStateStore::checksumIsCrc32c()
{
    // The published check value: another reader of the file computes the same.
    QCOMPARE(Crc32c("123456789"), 0xE3069283u);
    QCOMPARE(Crc32c("6789", Crc32c("12345")), 0xE3069283u);
}

void TestStateStore::roundTripAcrossReopen()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"config/state"_s);
    const Contents first{
        {"sent", {{AllByteValues(), AllByteValues(4)}, {"", "empty key"}, {"/out/a.inf", ""}}},
        {"written", {{"/out/a.inf", "other space, same key"}, {"msg-1", "x"}}}};
    Contents expected = first;
    {
        auto store = openStore(folder);
        QVERIFY(store);
        QVERIFY(!store->recovered());
        QVERIFY(putAll(*store, first));
        // Seen before the commit.
        QCOMPARE(contentsOf(*store, Spaces), expected);
        QVERIFY(store->commit().ok());

        store->put("sent", "/out/a.inf", "now set");
        store->remove("written", "msg-1");
        store->remove("written", "never there");
        store->remove("owner", "never there");
        store->put("owner", "/out", "1");
        store->remove("owner", "/out");
        expected["sent"]["/out/a.inf"] = "now set";
        expected["written"].remove("msg-1");
        QCOMPARE(contentsOf(*store, Spaces), expected);
        QVERIFY(store->commit().ok());
        QCOMPARE(contentsOf(*store, Spaces), expected);
    }
    auto store = openStore(folder);
    QVERIFY(store);
    QVERIFY(!store->recovered());
    QCOMPARE(contentsOf(*store, Spaces), expected);
    QCOMPARE(store->keys("sent"), (QList<QByteArray>{"", AllByteValues(), "/out/a.inf"}));
    QCOMPARE(store->value("sent", "/out/a.inf"), std::optional<QByteArray>("now set"));
    QCOMPARE(store->value("owner", "/out"), std::nullopt);
    QCOMPARE(store->keys("owner"), QList<QByteArray>());
}

void TestStateStore::uncommittedChangesEndWithTheStore()
{
    QTemporaryDir dir;
    {
        auto store = openStore(dir.path());
        QVERIFY(store);
        QVERIFY(store->put("sent", "kept", "1").ok());
        QVERIFY(store->commit().ok());
        QVERIFY(store->put("sent", "lost", "2").ok());
        store->remove("sent", "kept");
        QCOMPARE(store->keys("sent"), QList<QByteArray>{"lost"});
    }
    auto store = openStore(dir.path());
    QVERIFY(store);
    QCOMPARE(store->keys("sent"), QList<QByteArray>{"kept"});
}

// A crash in the middle of a commit leaves any prefix of its group on disk.
// Whatever the prefix, the open shows exactly the groups before it, cuts
// the file after them, and a later commit is read back after them.
void TestStateStore::tornTailAtEveryOffset()
{
    QTemporaryDir dir;
    const ThreeGroups t = writeThreeGroups(dir.filePath(u"original"_s));
    QVERIFY(t.ends[2] > t.ends[1]);
    QCOMPARE(t.log.size(), t.ends[2]);

    const QString folder = dir.filePath(u"torn"_s);
    QVERIFY(QDir().mkpath(folder));
    for (qint64 cut = t.ends[1]; cut < t.ends[2]; ++cut) {
        const QByteArray where = "cut at " + QByteArray::number(cut);
        QVERIFY2(WriteBytes(folder + u"/state.log", t.log.first(cut)), where.constData());
        auto store = openStore(folder);
        QVERIFY2(store, where.constData());
        QVERIFY2(contentsOf(*store, Spaces) == t.afterSecond, where.constData());
        QVERIFY2(store->recovered() == (cut > t.ends[1]), where.constData());
        QVERIFY2(QFileInfo(folder + u"/state.log").size() == t.ends[1], where.constData());

        QVERIFY2(store->put("sent", "after", where).ok() && store->commit().ok(),
                 where.constData());
        store.reset();
        store = openStore(folder);
        QVERIFY2(store && !store->recovered(), where.constData());
        Contents expected = t.afterSecond;
        expected["sent"]["after"] = where;
        QVERIFY2(contentsOf(*store, Spaces) == expected, where.constData());
    }
}

void TestStateStore::damagedGroup_data()
{
    QTest::addColumn<qsizetype>("at");     // from the second group's start
    QTest::addColumn<QByteArray>("bytes"); // written there; empty: one bit flipped
    QTest::addColumn<qsizetype>("junk");   // bytes appended to the file

    const QByteArray huge("\xff\xff\xff\xff", 4);
    QByteArray pastLimit(4, '\0');
    qToLittleEndian<quint32>(2 + 255 + 4 + 2 * 64 * 1024 + 1, pastLimit.data());

    QTest::newRow("checksum") << qsizetype(0) << QByteArray() << qsizetype(0);
    QTest::newRow("length") << LengthAt << QByteArray() << qsizetype(0);
    QTest::newRow("type") << TypeAt << QByteArray() << qsizetype(0);
    QTest::newRow("space name") << PayloadAt + 2 << QByteArray() << qsizetype(0);
    QTest::newRow("type unknown, checksum matching") << TypeAt << "\x07"_ba << qsizetype(0);
    // A length that would have a reader allocate 4 GiB, or more than any
    // record can hold in a file long enough for it.
    QTest::newRow("length 4 GiB") << LengthAt << huge << qsizetype(0);
    QTest::newRow("length past the limit") << LengthAt << pastLimit << qsizetype(300 * 1024);
}

// Damage inside the second of three groups: only the first is read, the
// rest of the file is cut off, and the open says so.
void TestStateStore::damagedGroup()
{
    QFETCH(qsizetype, at);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, junk);

    QTemporaryDir dir;
    const ThreeGroups t = writeThreeGroups(dir.path());
    QByteArray log = t.log;
    const qsizetype second = t.ends[0];
    if (bytes.isEmpty()) {
        log[second + at] = char(log[second + at] ^ 0x10);
    } else {
        log.replace(second + at, bytes.size(), bytes);
        if (at == TypeAt) {
            // Re-summed, so that only the type is wrong.
            const quint32 length = qFromLittleEndian<quint32>(log.constData() + second + LengthAt);
            qToLittleEndian(Crc32c(log.mid(second + LengthAt, 5 + length)), log.data() + second);
        }
    }
    log.append(QByteArray(junk, '\x5a'));
    QVERIFY(WriteBytes(dir.filePath(u"state.log"_s), log));

#if !defined(__SANITIZE_ADDRESS__)
    // An allocation of gigabytes fails instead of passing unseen.
    rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 2048ul << 20;
    QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
#endif
    auto store = openStore(dir.path());
#if !defined(__SANITIZE_ADDRESS__)
    ::setrlimit(RLIMIT_AS, &old);
#endif
    QVERIFY(store);
    QCOMPARE(contentsOf(*store, Spaces), t.afterFirst);
    QVERIFY(store->recovered());
    QVERIFY2(store->recoveryReport().contains(dir.filePath(u"state.log"_s)),
             qPrintable(store->recoveryReport()));
    QCOMPARE(QFileInfo(dir.filePath(u"state.log"_s)).size(), t.ends[0]);
}

void TestStateStore::header_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    QByteArray newer("PWKSTATE\x02\0\0\0", 12);
    newer.resize(16);
    qToLittleEndian(Crc32c(newer.first(12)), newer.data() + 12);
    QByteArray damaged = newer;
    damaged[8] = 1;

    QTest::newRow("empty file, a new store") << QByteArray() << true << QString();
    QTest::newRow("another program's file")
        << "[General]\nkey=value\n"_ba << false << u"does not start as one"_s;
    QTest::newRow("shorter than a header") << "PWKSTATE"_ba << false << u"too short"_s;
    QTest::newRow("newer version") << newer << false << u"format version 2"_s;
    QTest::newRow("header damaged") << damaged << false << u"header is damaged"_s;
}

// A file that is not a store this program wrote is refused and left as it
// is, never cut back to nothing.
void TestStateStore::header()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"state.log"_s);
    QVERIFY(WriteBytes(path, file));
    std::unique_ptr<StateStore> store;
    const Outcome outcome = StateStore::open(dir.path(), store);
    QCOMPARE(outcome.ok(), opens);
    QCOMPARE(bool(store), opens);
    if (opens) {
        QVERIFY(store->put("sent", "a", "1").ok() && store->commit().ok());
        store.reset();
        QVERIFY(StateStore::open(dir.path(), store).ok());
        QCOMPARE(store->value("sent", "a"), std::optional<QByteArray>("1"));
    } else {
        QVERIFY2(outcome.description.contains(path) && outcome.description.contains(reason),
                 qPrintable(outcome.description));
        QCOMPARE(ReadBytes(path), file);
    }
}

void TestStateStore::secondOpenIsRefused()
{
    QTemporaryDir dir;
    auto first = openStore(dir.path());
    QVERIFY(first);

    std::unique_ptr<StateStore> second;
    const Outcome refused = StateStore::open(dir.path(), second);
    QVERIFY(!refused.ok());
    QVERIFY(!second);
    QVERIFY2(refused.description.contains(dir.path()) && refused.description.contains(u"in use"),
             qPrintable(refused.description));

    // The first goes on as if nothing happened, and its end frees the folder.
    QVERIFY(first->put("owner", "/out", "first").ok() && first->commit().ok());
    first.reset();
    second = openStore(dir.path());
    QVERIFY(second);
    QCOMPARE(second->value("owner", "/out"), std::optional<QByteArray>("first"));
}

void TestStateStore::ownerOnlyWithPermissiveUmask()
{
    QTemporaryDir dir;
    const QString parent = dir.filePath(u"config"_s);
    const QString folder = parent + u"/state";
    const QString log = folder + u"/state.log";
    {
        const Umask permissive(0);
        auto store = openStore(folder);
        QVERIFY(store);
        QCOMPARE(FileMode(parent), 0700);
        QCOMPARE(FileMode(folder), 0700);
        QCOMPARE(FileMode(log), 0600);
        // A compacted log is a new file.
        QVERIFY(store->put("sent", "a", "1").ok() && store->commit().ok());
        QVERIFY(store->compact().ok());
        QCOMPARE(FileMode(log), 0600);
    }

    // Rights widened behind the store's back are narrowed again.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(log).constData(), 0644) == 0);
    auto store = openStore(folder);
    QVERIFY(store);
    QCOMPARE(FileMode(folder), 0700);
    QCOMPARE(FileMode(log), 0600);
    QCOMPARE(store->value("sent", "a"), std::optional<QByteArray>("1"));

    // A folder others use is not closed to them: the store refuses it.
    const QString shared = dir.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(shared) && WriteBytes(shared + u"/theirs", "x"));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    std::unique_ptr<StateStore> refused;
    const Outcome outcome = StateStore::open(shared, refused);
    QVERIFY(!outcome.ok() && !refused);
    QVERIFY2(outcome.description.contains(shared), qPrintable(outcome.description));
    QCOMPARE(FileMode(shared), 01777);
    QCOMPARE(FolderEntries(shared), QStringList{u"theirs"_s});
}

void TestStateStore::limits_data()
{
    QTest::addColumn<QByteArray>("space");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("taken");

    const QByteArray space(StateStore::MaxSpaceSize, 's');
    const QByteArray key(StateStore::MaxKeySize, 'k');
    const QByteArray value(StateStore::MaxValueSize, 'v');
    QTest::newRow("all at the limit") << space << key << value << true;
    QTest::newRow("space name too long") << space + 's' << key << value << false;
    QTest::newRow("key too long") << space << key + 'k' << value << false;
    QTest::newRow("value too long") << space << key << value + 'v' << false;
}

void TestStateStore::limits()
{
    QFETCH(QByteArray, space);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, taken);

    QTemporaryDir dir;
    auto store = openStore(dir.path());
    QVERIFY(store);
    const qint64 emptySize = store->logSize();
    const Outcome put = store->put(space, key, value);
    QCOMPARE(put.ok(), taken);
    QVERIFY(store->commit().ok());
    if (!taken) {
        QVERIFY2(put.description.contains(u"at most"), qPrintable(put.description));
        QCOMPARE(store->value(space, key), std::nullopt);
        QCOMPARE(store->logSize(), emptySize);
        return;
    }
    store.reset();
    store = openStore(dir.path());
    QVERIFY(store);
    QVERIFY(!store->recovered());
    QCOMPARE(store->value(space, key), std::optional<QByteArray>(value));
}

void TestStateStore::compaction()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(u"state.log"_s);
    auto store = openStore(dir.path());
    QVERIFY(store);
    for (int k = 0; k < 20; ++k)
        QVERIFY(store->put("owner", "folder " + QByteArray::number(k), "agent").ok());
    QVERIFY(store->commit().ok());
    const qint64 live = store->logSize();

    // One value changed again and again: the log grows past four times the
    // live data and 64 KiB, and the commit that crosses that compacts it.
    bool compacted = false;
    for (int round = 0; round < 40; ++round) {
        const qint64 before = store->logSize();
        QVERIFY(store->put("sent", "/out/a.inf", QByteArray(4000, char('a' + round % 26))).ok());
        QVERIFY(store->commit().ok());
        if (store->logSize() < before) {
            // The live data only: the first group's puts and the last value.
            compacted = true;
            QVERIFY2(store->logSize() < live + 4100,
                     QByteArray::number(store->logSize()).constData());
        }
        QCOMPARE(QFileInfo(log).size(), store->logSize());
        QVERIFY2(store->logSize() <= 64 * 1024 + 4100,
                 QByteArray::number(store->logSize()).constData());
    }
    QVERIFY(compacted);
    const Contents expected = contentsOf(*store, Spaces);
    QCOMPARE(expected["owner"].size(), 20);
    QCOMPARE(expected["sent"]["/out/a.inf"], QByteArray(4000, char('a' + 39 % 26)));

    // An explicit compaction leaves the current group pending, not written.
    QVERIFY(store->put("sent", "pending", "1").ok());
    QVERIFY(store->compact().ok());
    QCOMPARE(store->value("sent", "pending"), std::optional<QByteArray>("1"));
    store.reset();

    // A compaction cut short by a crash before its rename leaves its file
    // behind; the next open removes it and reads the log it did not replace.
    QVERIFY(WriteBytes(dir.filePath(QLatin1StringView(StateStore::CompactingName)),
                       "PWKSTATE half written"));
    store = openStore(dir.path());
    QVERIFY(store);
    QVERIFY(!store->recovered());
    QCOMPARE(contentsOf(*store, Spaces), expected);
    QCOMPARE(FolderEntries(dir.path()), QStringList{u"state.log"_s});
}

// A file system that runs out of room in the middle of a commit. The
// commit fails naming the file, the store shows and holds what it held
// before it, and commits again once there is room.
void TestStateStore::failedCommitLeavesLastCommittedState()
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(u"small"_s);
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                "size=128k,mode=0700") != 0)
        QSKIP(qPrintable(u"a full disk is simulated with a small tmpfs, which needs the "
                         u"right to mount (root): "_s +
                         QString::fromLocal8Bit(std::strerror(errno))));
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });

    const QString folder = mountPoint + u"/state";
    auto store = openStore(folder);
    QVERIFY(store);
    QVERIFY(store->put("sent", "a", "1").ok() && store->commit().ok());
    const qint64 committedSize = store->logSize();

    // Fills the file system up.
    QFile filler(mountPoint + u"/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    QVERIFY(store->put("sent", "large", QByteArray(60000, 'x')).ok());
    store->remove("sent", "a");
    const Outcome failed = store->commit();
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error, ErrorCode::DiskFull);
    QVERIFY2(failed.description.contains(store->filePath()), qPrintable(failed.description));
    QCOMPARE(store->value("sent", "a"), std::optional<QByteArray>("1"));
    QCOMPARE(store->value("sent", "large"), std::nullopt);
    QCOMPARE(store->logSize(), committedSize);
    QCOMPARE(QFileInfo(store->filePath()).size(), committedSize);

    QVERIFY(QFile::remove(mountPoint + u"/filler"));
    QVERIFY(store->put("sent", "b", "2").ok() && store->commit().ok());
    store.reset();
    store = openStore(folder);
    QVERIFY(store);
    QVERIFY(!store->recovered());
    QCOMPARE(store->keys("sent"), (QList<QByteArray>{"a", "b"}));
}

void TestStateStore::notes_data()
{
    QTest::addColumn<QList<QByteArray>>("written"); // in turn, one store each
    QTest::addColumn<int>("cutTo");                 // bytes left of the file, or -1
    QTest::addColumn<std::optional<QByteArray>>("read");
    using Notes = QList<QByteArray>;
    QTest::newRow("kept across stores")
        << Notes{AllByteValues()} << -1 << std::optional<QByteArray>(AllByteValues());
    QTest::newRow("a shorter one written over a longer")
        << Notes{"a longer note", "short"} << -1 << std::optional<QByteArray>("short");
    QTest::newRow("an empty one removes it")
        << Notes{"gone", ""} << -1 << std::optional<QByteArray>();
    QTest::newRow("torn in its bytes: none")
        << Notes{"torn note"} << 12 << std::optional<QByteArray>();
    QTest::newRow("torn in its length: none")
        << Notes{"torn note"} << 3 << std::optional<QByteArray>();
}

// A note lives outside the log: it is never committed, and a torn one (a
// power cut while it was written) reads as none rather than as a part.
void TestStateStore::notes()
{
    QFETCH(QList<QByteArray>, written);
    QFETCH(int, cutTo);
    QFETCH(std::optional<QByteArray>, read);
    QTemporaryDir dir;
    for (const QByteArray& note : written) {
        auto store = openStore(dir.path());
        QVERIFY(store);
        const qint64 logSize = store->logSize();
        QVERIFY(store->putNote("inbox-current", note).ok());
        QCOMPARE(store->note("inbox-current"),
                 note.isEmpty() ? std::nullopt : std::optional<QByteArray>(note));
        QCOMPARE(store->logSize(), logSize); // nothing committed
    }
    const QString file = dir.filePath(u"note-inbox-current"_s);
    if (cutTo >= 0)
        QVERIFY(QFile::resize(file, cutTo));
    QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    auto store = openStore(dir.path());
    QVERIFY(store);
    QCOMPARE(store->note("inbox-current"), read);
    QVERIFY(!store->putNote("../escape", "x").ok());
    QVERIFY(!store->note("../escape"));
}

void TestStateStore::defaultFolder()
{
    qunsetenv("POSTWICK_STATE_DIR");
    QCOMPARE(DefaultStateFolder(), ConfigFolder() + u"/state");
    qputenv("POSTWICK_STATE_DIR", "/var/tmp/agent-2/state/");
    QCOMPARE(DefaultStateFolder(), u"/var/tmp/agent-2/state"_s);
    qunsetenv("POSTWICK_STATE_DIR");
}

QTEST_GUILESS_MAIN(TestStateStore)
#include "tst_statestore.moc"
