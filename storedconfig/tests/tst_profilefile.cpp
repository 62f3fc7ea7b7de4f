/*
 * QtTest checks of ProfileFile against the fixed-record profile file format, each run in a fresh
 * temporary folder. Record 1 is the header, and its RecordNo holds the number of the last record
 * in use, so a file with profiles A and B says 3. create writes the header alone, append writes
 * the next record and raises that count, remove moves later records down and lowers it without
 * shortening the file, update rewrites one record in place, and find searches records 2 up to the
 * count. RecordBytes builds the expected bytes separately, so files can be compared byte for byte
 * and foreign or damaged files can be made.
 */
#include "filemode.h"
#include "messageboxrecorder.h"
#include "passwordscrambler.h"
#include "profilefile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using ProfileRecordFormat::RecordSize;

namespace {

// The record layout written out field by field, independently of the code
// under test, as another program that follows the format would.
class RecordBytes
{
public:
    // The filler pads each record after its fields; values other than zero show that readers
    // ignore the filler and writers keep it.
    explicit RecordBytes(char filler = '\0')
        : m_filler(filler)
        , m_out(&m_bytes, QIODevice::WriteOnly)
    {
        // QDataStream writes big-endian by default, but the format is little-endian.
        m_out.setByteOrder(QDataStream::LittleEndian);
    }
    // The comma operator streams v, then returns *this so calls can be chained.
    RecordBytes& i32(qint32 v) { return m_out << v, *this; }
    RecordBytes& i16(qint16 v) { return m_out << v, *this; }
    // The text is a 16-bit byte count followed by the raw bytes; writeRawData is used because
    // streaming a QByteArray would add QDataStream's own 32-bit length.
    RecordBytes& text(const QByteArray& t)
    {
        m_out << quint16(t.size());
        m_out.writeRawData(t.constData(), int(t.size()));
        return *this;
    }
    // The fields go in ProfileRecord's declaration order, as the format lays them out.
    RecordBytes& record(const ProfileRecord& r)
    {
        return i32(r.RecordNo)
            .i16(r.Active)
            .text(r.ProfileName)
            .text(r.Password)
            .text(r.InboundDir)
            .i16(r.CreateResultFiles)
            .text(r.InboundFileType)
            .text(r.ResultFileType)
            .text(r.OutboundDir)
            .text(r.InfoFileType)
            .text(r.RenamedFileType)
            .i16(r.AddressLine)
            .text(r.AddressSep1)
            .text(r.AddressSep2)
            .i16(r.FileLine)
            .text(r.FileSep1)
            .text(r.FileSep2)
            .i16(r.SubjectLine)
            .text(r.SubjectSep1)
            .text(r.SubjectSep2)
            .i16(r.MsgLine)
            .text(r.MsgSep1)
            .text(r.MsgSep2)
            .i16(r.DeleteAttachment);
    }
    // The result is padded with the filler to exactly RecordSize; the assert stops fields that
    // already overrun a record.
    QByteArray bytes() const
    {
        Q_ASSERT(m_bytes.size() <= RecordSize);
        return m_bytes + QByteArray(RecordSize - m_bytes.size(), m_filler);
    }

private:
    char m_filler;
    QByteArray m_bytes;
    QDataStream m_out;
};

// Every text is set and tied to the name, so a comparison catches any field that is mixed up;
// fixed key 42 makes the password bytes the same on every run.
ProfileRecord profile(const QByteArray& name)
{
    ProfileRecord r;
    r.Active = Flag::True;
    r.ProfileName = name;
    r.Password = PasswordScrambler::ScrambleTextWithKey(QByteArray("pass-" + name), 42);
    r.InboundDir = "/srv/mail/" + name + "/in";
    r.CreateResultFiles = Flag::True;
    r.InboundFileType = "*.TXT";
    r.ResultFileType = "*.RES";
    r.OutboundDir = "/srv/mail/" + name + "/out";
    r.InfoFileType = "*.INF";
    r.RenamedFileType = "*.PRC";
    r.AddressLine = 1;
    r.AddressSep1 = "TO:";
    r.AddressSep2 = ";";
    r.FileLine = 2;
    r.FileSep1 = "FILE:";
    r.FileSep2 = ";";
    r.SubjectLine = 3;
    r.SubjectSep1 = "SUBJ:";
    r.SubjectSep2 = ";";
    r.MsgLine = 4;
    r.MsgSep1 = "MSG:";
    r.MsgSep2 = ";";
    r.DeleteAttachment = Flag::False;
    return r;
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void newFileHoldsOneHeaderRecord();
    void recordsAreTheDocumentedBytes();
    void readsFileOfAnotherProgram();
    void addRemoveEditSequence();
    void removingTheLastProfileOnlyLowersTheCount();
    void refusedRecordNumbers_data();
    void refusedRecordNumbers();
    void textRoom_data();
    void textRoom();
    void directoriesLoseOneClosingSeparator_data();
    void directoriesLoseOneClosingSeparator();
    void find_data();
    void find();
    void findWithoutFile();
    void damagedFiles_data();
    void damagedFiles();

private:
    QByteArray fileBytes() const;
    QByteArray recordBytes(int n) const
    {
        // Record n starts at (n - 1) * RecordSize, so record 2 starts at byte 5000.
        return fileBytes().mid((n - 1) * RecordSize, RecordSize);
    }
    void writeFile(const QByteArray& bytes) const;
    void addProfiles(const QList<QByteArray>& names);
    ProfileRecord read(int n);
    // Each call builds a new ProfileFile, so nothing carries over between operations within a
    // test.
    ProfileFile profiles() const { return ProfileFile(m_path); }

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_path;
};

void TestProfileFile::init()
{
    // Qt runs init before each test function and each data row, so every case starts with no file.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The file name reappears in the message that findWithoutFile expects.
    m_path = m_tmp->path() + u"/PWick2Pf.cfg"_s;
}

void TestProfileFile::cleanup()
{
    // Destroying the QTemporaryDir removes the folder together with the file.
    m_tmp.reset();
    m_path.clear();
}

QByteArray TestProfileFile::fileBytes() const
{
    QFile f(m_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestProfileFile::writeFile(const QByteArray& bytes) const
{
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void TestProfileFile::addProfiles(const QList<QByteArray>& names)
{
    // The header is created only when the file is missing.
    if (!QFile::exists(m_path))
        QVERIFY(profiles().create());
    for (const QByteArray& name : names) {
        ProfileRecord r = profile(name);
        QVERIFY(profiles().append(r));
    }
}

ProfileRecord TestProfileFile::read(int n)
{
    ProfileRecord r;
    // A failed read only warns; the QCOMPARE that follows reports the mismatch.
    if (!profiles().read(r, n))
        qWarning("record %d cannot be read", n);
    return r;
}

void TestProfileFile::newFileHoldsOneHeaderRecord()
{
    // create makes exactly one record, readable and writable only by its owner.
    QVERIFY(profiles().create());
    QCOMPARE(QFileInfo(m_path).size(), RecordSize);
    QCOMPARE(FileMode(m_path), 0600);

    const ProfileRecord header = read(1);
    QCOMPARE(header.RecordNo, 1);
    QCOMPARE(header.Active, Flag::True);
    QCOMPARE(header.ProfileName, "Postwick2"_ba);
    // The header password is stored as 6 bytes: the key byte and 5 scrambled bytes.
    QCOMPARE(header.Password.size(), 6);
    QCOMPARE(PasswordScrambler::UnscrambleText(header.Password).size(), 5);
    QCOMPARE(header.InboundDir.size(), 24);
    QCOMPARE(header.InboundFileType.size(), 3);
    QCOMPARE(header.OutboundDir.size(), 3);
    QCOMPARE(header.InfoFileType.size(), 5);
    // Clearing the fields checked above must leave a default record, so the header sets no other
    // field.
    ProfileRecord rest = header;
    rest.RecordNo = 0;
    rest.Active = Flag::False;
    rest.ProfileName = rest.Password = rest.InboundDir = rest.InboundFileType = rest.OutboundDir =
        rest.InfoFileType = {};
    QCOMPARE(rest, ProfileRecord());

    ProfileRecord a = profile("A");
    QVERIFY(profiles().append(a));
    // append gives the record its number and raises the header count to that number.
    QCOMPARE(a.RecordNo, 2);
    QCOMPARE(read(1).RecordNo, 2);
    QCOMPARE(read(2), a);
    QCOMPARE(QFileInfo(m_path).size(), 2 * RecordSize);
}

void TestProfileFile::recordsAreTheDocumentedBytes()
{
    QVERIFY(profiles().create());
    ProfileRecord r = profile("Sales");
    r.Password = PasswordScrambler::ScrambleTextWithKey("", 9); // empty password: the key alone
    r.RenamedFileType.clear();                                  // empty text: a zero count
    // Texts are raw bytes: NUL, 0xff and 0x80 must pass through, counted in full.
    r.ProfileName = QByteArray("every\0byte\xff\x80", 12);
    // A negative number is stored as its signed 16-bit pattern.
    r.AddressLine = -2;
    QVERIFY(profiles().append(r));

    const QByteArray record2 = recordBytes(2);
    QCOMPARE(record2, RecordBytes().record(r).bytes());
    // RecordNo 2 as four little-endian bytes, then Active true as 0xffff.
    QCOMPARE(record2.left(6), "\x02\x00\x00\x00\xff\xff"_ba);
    QVERIFY(record2.contains("\x01\x00\x09"_ba)); // the password: count 1, key 9
    QCOMPARE(recordBytes(1).left(4), "\x02\x00\x00\x00"_ba);
    // The header holds Active true, then a name count of 9 and the nine name bytes.
    QCOMPARE(recordBytes(1).mid(4, 13), "\xff\xff\x09\x00Postwick2"_ba);
}

void TestProfileFile::readsFileOfAnotherProgram()
{
    ProfileRecord header;
    header.RecordNo = 3;
    header.Active = Flag::True;
    header.ProfileName = "written elsewhere";
    ProfileRecord a = profile("A"), b = profile("B"), stale = profile("Stale");
    a.RecordNo = 2;
    b.RecordNo = 3;
    stale.RecordNo = 4;
    // Every record except the last has non-zero filler, and a stale fourth record sits past the
    // header's count of 3.
    const QByteArray foreignHeader = RecordBytes('\xaa').record(header).bytes();
    writeFile(foreignHeader + RecordBytes('\x55').record(a).bytes() +
              RecordBytes('\x55').record(b).bytes() + RecordBytes().record(stale).bytes());

    QCOMPARE(read(1).ProfileName, "written elsewhere"_ba);
    QCOMPARE(read(2), a);
    QCOMPARE(read(3), b);
    QCOMPARE(profiles().find("B"), 3);
    QCOMPARE(profiles().find("Stale"), -1); // beyond the header's count

    ProfileRecord c = profile("C");
    QVERIFY(profiles().append(c));
    // The appended record takes number 4 and overwrites the stale record.
    QCOMPARE(c.RecordNo, 4);
    QCOMPARE(read(4), c);
    // Only the count changed in the foreign header: texts and filler stay.
    QCOMPARE(recordBytes(1), "\x04\x00\x00\x00"_ba + foreignHeader.mid(4));
}

void TestProfileFile::addRemoveEditSequence()
{
    // After A to D the header count is 5, and B is record 3.
    addProfiles({"A", "B", "C", "D"});
    QCOMPARE(profiles().find("B"), 3);
    QVERIFY(profiles().remove(3));

    QCOMPARE(read(1).RecordNo, 4);
    QCOMPARE(QFileInfo(m_path).size(), 5 * RecordSize); // never shortened
    const QList<QByteArray> expected{"A", "C", "D"};
    // The records after the removed one move down one place and are renumbered.
    for (int n = 2; n <= 4; ++n) {
        const ProfileRecord r = read(n);
        QCOMPARE(r.RecordNo, n);
        QCOMPARE(r.ProfileName, expected[n - 2]);
    }
    QCOMPARE(profiles().find("B"), -1);

    const QByteArray before = fileBytes();
    ProfileRecord c = read(3);
    c.Active = Flag::False;
    c.MsgSep1 = "TEXT=";
    QVERIFY(profiles().update(c));
    QCOMPARE(read(3), c);
    const QByteArray after = fileBytes();
    // update writes only record 3, so the header and the records before it keep their bytes.
    QCOMPARE(after.left(2 * RecordSize), before.left(2 * RecordSize));
    QCOMPARE(after.mid(3 * RecordSize), before.mid(3 * RecordSize)); // D and the stale copy
}

void TestProfileFile::removingTheLastProfileOnlyLowersTheCount()
{
    addProfiles({"A", "B"});
    const QByteArray before = fileBytes();
    // Removing the last profile moves nothing: only the count bytes change from 3 to 2, and B's
    // old bytes stay.
    QVERIFY(profiles().remove(3));
    const QByteArray after = fileBytes();
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.left(4), "\x02\x00\x00\x00"_ba);
    QCOMPARE(after.mid(4), before.mid(4));

    QVERIFY(profiles().remove(2));
    QCOMPARE(read(1).RecordNo, 1); // every profile removed: the file stays
    QCOMPARE(profiles().find("A"), -1);
}

// Only records 2 up to the header count are valid targets; with A and B in the file, that means 2
// and 3.
void TestProfileFile::refusedRecordNumbers_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("recordNo");
    QTest::newRow("remove the header") << true << 1;
    QTest::newRow("remove past the last profile") << true << 4;
    QTest::newRow("remove record zero") << true << 0;
    QTest::newRow("remove a negative record") << true << -5;
    QTest::newRow("update the header") << false << 1;
    QTest::newRow("update past the last profile") << false << 4;
    QTest::newRow("update far past the end") << false << 2000000000;
    QTest::newRow("update a negative record") << false << -1;
}

void TestProfileFile::refusedRecordNumbers()
{
    QFETCH(bool, remove);
    QFETCH(int, recordNo);
    addProfiles({"A", "B"});
    const QByteArray before = fileBytes();
    if (remove) {
        QVERIFY(!profiles().remove(recordNo));
    } else {
        ProfileRecord r = profile("X");
        r.RecordNo = recordNo;
        QVERIFY(!profiles().update(r));
    }
    // A refused call must leave every byte of the file as it was.
    QCOMPARE(fileBytes(), before);
}

void TestProfileFile::textRoom_data()
{
    QTest::addColumn<int>("textBytes");
    QTest::addColumn<bool>("accepted");
    // MaxTextBytes is 5000 - 50 = 4950 bytes for all sixteen texts together.
    QTest::newRow("texts fill the record exactly")
        << int(ProfileRecordFormat::MaxTextBytes) << true;
    QTest::newRow("one byte too many") << int(ProfileRecordFormat::MaxTextBytes) + 1 << false;
    // 70000 bytes overflow a 16-bit count and also exceed the room in a record.
    QTest::newRow("one text beyond a 16-bit count") << 70000 << false;
}

void TestProfileFile::textRoom()
{
    QFETCH(int, textBytes);
    QFETCH(bool, accepted);
    addProfiles({"A"});

    ProfileRecord big;
    big.ProfileName = "Big";
    // All text bytes go into two fields: ProfileName plus MsgSep2 add up to textBytes.
    big.MsgSep2 = QByteArray(textBytes - big.ProfileName.size(), 'x');

    QByteArray before = fileBytes();
    ProfileRecord asUpdate = big;
    asUpdate.RecordNo = 2;
    // The same record is tried as an update of record 2 and as an append.
    QCOMPARE(profiles().update(asUpdate), accepted);
    if (accepted)
        QCOMPARE(read(2), asUpdate);
    else
        QCOMPARE(fileBytes(), before);

    before = fileBytes();
    QCOMPARE(profiles().append(big), accepted);
    if (accepted) {
        QCOMPARE(big.RecordNo, 3);
        QCOMPARE(read(3), big);
        QCOMPARE(QFileInfo(m_path).size(), 3 * RecordSize);
    } else {
        // A refused append leaves RecordNo unset.
        QCOMPARE(big.RecordNo, 0);
        QCOMPARE(fileBytes(), before); // header count unchanged, nothing written
    }
}

void TestProfileFile::directoriesLoseOneClosingSeparator_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("read");
    // On read, one closing '/' is dropped from InboundDir and OutboundDir unless the text is just
    // "/"; the stored bytes stay as written.
    QTest::newRow("closing separator dropped") << "/data/in/"_ba
                                               << "/data/in"_ba;
    QTest::newRow("only one is dropped") << "/data/in//"_ba
                                         << "/data/in/"_ba;
    QTest::newRow("root stays") << "/"_ba
                                << "/"_ba;
    QTest::newRow("without separator") << "/data/in"_ba
                                       << "/data/in"_ba;
    QTest::newRow("empty") << ""_ba
                           << ""_ba;
}

void TestProfileFile::directoriesLoseOneClosingSeparator()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, read);
    QVERIFY(profiles().create());
    ProfileRecord r = profile("A");
    r.InboundDir = stored;
    r.OutboundDir = stored;
    QVERIFY(profiles().append(r));

    const ProfileRecord back = this->read(2);
    QCOMPARE(back.InboundDir, read);
    QCOMPARE(back.OutboundDir, read);
    QCOMPARE(recordBytes(2), RecordBytes().record(r).bytes()); // the file keeps it
}

void TestProfileFile::find_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("first profile") << "Sales"_ba << 2;
    // For duplicate names find returns the lower record number; matching is case-sensitive and
    // skips the header.
    QTest::newRow("first of two with the same name") << "Twice"_ba << 4;
    QTest::newRow("letter case differs") << "sales"_ba << -1;
    QTest::newRow("not there") << "Nobody"_ba << -1;
    QTest::newRow("the header's signature is no profile") << "Postwick2"_ba << -1;
}

void TestProfileFile::find()
{
    QFETCH(QByteArray, name);
    QFETCH(int, expected);
    addProfiles({"Sales", "Orders", "Twice", "Twice"});
    MessageBoxRecorder boxes;
    QCOMPARE(profiles().find(name), expected);
    // A normal search shows no message box.
    QVERIFY(boxes.shown.isEmpty());
}

void TestProfileFile::findWithoutFile()
{
    MessageBoxRecorder boxes;
    // Without a file, find returns 0 rather than -1 and shows one warning that names the file by
    // its name only.
    QCOMPARE(profiles().find("Sales"), 0);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"Error reading configuration file: \"PWick2Pf.cfg\""_s);
    QCOMPARE(boxes.shown[0].icon, MessageBoxes::Icon::Exclamation);
}

void TestProfileFile::damagedFiles_data()
{
    QTest::addColumn<int>("truncateTo"); // -1: keep the length
    QTest::addColumn<int>("patchAt");    // -1: no patch
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<bool>("headerOk");
    QTest::addColumn<bool>("secondOk");
    QTest::addColumn<bool>("removeSecondOk");

    // The base file: header (count 3), profiles A and B.
    const int r2 = RecordSize, r3 = 2 * RecordSize;
    const int nameCount = 6; // after RecordNo and Active
    QTest::newRow("empty file") << 0 << -1 << QByteArray() << false << false << false;
    QTest::newRow("shorter than a record")
        << RecordSize - 1 << -1 << QByteArray() << false << false << false;
    // A file cut short fails whichever records the cut reaches; a cut in record 3 still lets
    // record 2 be read but blocks its removal, which must move record 3.
    QTest::newRow("cut in the first profile")
        << r2 + 2500 << -1 << QByteArray() << false << false << false;
    QTest::newRow("cut in the last profile")
        << r3 + 2500 << -1 << QByteArray() << false << true << false;
    // 0xffff is larger than a whole record, so record 2 cannot be decoded; removing record 2 still
    // works, since it copies record 3 down.
    QTest::newRow("byte count past the record end")
        << -1 << r2 + nameCount << "\xff\xff"_ba << true << false << true;
    // 0x1380 is 4992; with the name data at offset 8, the name fills record 2 to its end and the
    // fields after it would lie in record 3.
    QTest::newRow("byte count into the next record")
        << -1 << r2 + nameCount << "\x80\x13"_ba << true << false << true;
    // A header count that is negative, zero, absurd or past the end of the file makes the header
    // unreadable, while record 2 still reads on its own.
    QTest::newRow("header count negative")
        << -1 << 0 << "\xff\xff\xff\xff"_ba << false << true << false;
    QTest::newRow("header count zero")
        << -1 << 0 << "\x00\x00\x00\x00"_ba << false << true << false;
    QTest::newRow("header count absurd")
        << -1 << 0 << "\xff\xff\xff\x7f"_ba << false << true << false;
    QTest::newRow("header count past the file")
        << -1 << 0 << "\x05\x00\x00\x00"_ba << false << true << false;
    // A record whose RecordNo differs from its place fails to read but can still be removed; a
    // damaged record that a removal must move makes the removal fail.
    QTest::newRow("profile with another number")
        << -1 << r2 << "\x07\x00\x00\x00"_ba << true << false << true;
    QTest::newRow("damaged profile after the removed one")
        << -1 << r3 << "\x07\x00\x00\x00"_ba << true << true << false;
}

void TestProfileFile::damagedFiles()
{
    QFETCH(int, truncateTo);
    QFETCH(int, patchAt);
    QFETCH(QByteArray, patch);
    QFETCH(bool, headerOk);
    QFETCH(bool, secondOk);
    QFETCH(bool, removeSecondOk);

    addProfiles({"A", "B"});
    QByteArray bytes = fileBytes();
    if (truncateTo >= 0)
        bytes.truncate(truncateTo);
    if (patchAt >= 0)
        bytes.replace(patchAt, patch.size(), patch);
    writeFile(bytes);

    // The record is filled first to show that a failed read clears it.
    ProfileRecord r = profile("left over");
    QCOMPARE(profiles().read(r, 1), headerOk);
    if (!headerOk) {
        QCOMPARE(r.RecordNo, 0);
        QVERIFY(r.ProfileName.isEmpty());
    }
    r = profile("left over");
    QCOMPARE(profiles().read(r, 2), secondOk);
    if (!secondOk) {
        QCOMPARE(r.RecordNo, 0);
        QVERIFY(r.ProfileName.isEmpty());
    }

    // With an unreadable header, find, append and update refuse, and the file keeps the bytes
    // written above.
    if (!headerOk) {
        MessageBoxRecorder boxes;
        QCOMPARE(profiles().find("A"), 0);
        QCOMPARE(boxes.shown.size(), 1);

        ProfileRecord c = profile("C");
        QVERIFY(!profiles().append(c));
        ProfileRecord a = profile("A");
        a.RecordNo = 2;
        QVERIFY(!profiles().update(a));
        QCOMPARE(fileBytes(), bytes);
    }

    // remove either succeeds and leaves B in record 2, or leaves the file untouched.
    QCOMPARE(profiles().remove(2), removeSecondOk);
    if (!removeSecondOk)
        QCOMPARE(fileBytes(), bytes);
    else
        QCOMPARE(read(2).ProfileName, "B"_ba);
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
