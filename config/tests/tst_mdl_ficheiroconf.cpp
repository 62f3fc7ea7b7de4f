/*
 * Checks the fixed-size record profile file functions of Mdl_FicheiroConf against a file in a
 * fresh temporary directory. init points the shared ProfilesFilePath at that file and cleanup
 * clears it, so each test starts with no file at all. RecordBytes builds the expected bytes of a
 * record without the code under test, and most tests compare the file's bytes against it. Record 1
 * is a header whose RecordNo is the number of the last profile record; the tests cover appending,
 * removing by shifting, updating in place, text limits, directory trimming, lookup and damaged
 * files.
 */
#include "filemode.h"
#include "mdl_crypto.h"
#include "mdl_ficheiroconf.h"
#include "msgboxrecorder.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Mdl_FicheiroConf;
using ProfileRecordFormat::RecordSize;

namespace {

// The record layout written out field by field, independently of the code
// under test, as another program that follows the format would.
class RecordBytes
{
public:
    // `filler` fills the rest of the record after the last field; a non-zero filler shows whether
    // the code under test reads, keeps or overwrites the bytes past the fields.
    explicit RecordBytes(char filler = '\0')
        : m_filler(filler)
        , m_out(&m_bytes, QIODevice::WriteOnly)
    {
        // QDataStream writes big-endian by default, while the format is little-endian: qint32 2
        // becomes 02 00 00 00.
        m_out.setByteOrder(QDataStream::LittleEndian);
    }
    // The comma expression streams the value and then returns *this, so calls can be chained.
    RecordBytes& i32(qint32 v) { return m_out << v, *this; }
    RecordBytes& i16(qint16 v) { return m_out << v, *this; }
    // A text is a 16-bit byte count followed by the raw bytes, with no terminator: "ab" becomes 02
    // 00 61 62, and an empty text is just 00 00.
    RecordBytes& text(const QByteArray& t)
    {
        m_out << quint16(t.size());
        m_out.writeRawData(t.constData(), int(t.size()));
        return *this;
    }
    // The call order is the record layout: RecordNo is 32-bit, flags and line numbers 16-bit,
    // everything else counted text. Reordering these calls changes the expected bytes of every
    // comparison.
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
    // Pads the fields to exactly RecordSize; the assertion stops a record whose fields already
    // overflow it.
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

// Fills every field, with texts derived from the name so that records of different profiles
// differ; the password is scrambled with key 42.
ProfileRecord profile(const QByteArray& name)
{
    ProfileRecord r;
    r.Active = Flag::True;
    r.ProfileName = name;
    r.Password = Mdl_Crypto::ScrambleTextWithKey(QByteArray("pass-" + name), 42);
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

class TestMdlFicheiroConf : public QObject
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
        // Record n starts at (n - 1) * RecordSize; record 2 starts at RecordSize. A truncated file
        // gives a shorter result.
        return fileBytes().mid((n - 1) * RecordSize, RecordSize);
    }
    void writeFile(const QByteArray& bytes) const;
    void addProfiles(const QList<QByteArray>& names);
    ProfileRecord read(int n);

    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestMdlFicheiroConf::init()
{
    // A new directory for each test, so no file survives from the previous one.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // ProfilesFilePath is the global path every Mdl_FicheiroConf function works on.
    ProfilesFilePath = m_tmp->path() + u"/PWick2Pf.cfg"_s;
}

void TestMdlFicheiroConf::cleanup()
{
    m_tmp.reset();
    ProfilesFilePath.clear();
}

QByteArray TestMdlFicheiroConf::fileBytes() const
{
    QFile f(ProfilesFilePath);
    // A file that cannot be opened reads as empty, so comparing with earlier bytes also catches a
    // lost file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestMdlFicheiroConf::writeFile(const QByteArray& bytes) const
{
    QFile f(ProfilesFilePath);
    // Truncate, so a damaged file shorter than the old one replaces it entirely.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void TestMdlFicheiroConf::addProfiles(const QList<QByteArray>& names)
{
    // The file is created only when missing; otherwise profiles are appended to what is there.
    if (!QFile::exists(ProfilesFilePath))
        QVERIFY(CreateProfileFile());
    for (const QByteArray& name : names) {
        ProfileRecord r = profile(name);
        // AppendProfileRecord sets r.RecordNo to the number it was written at.
        QVERIFY(AppendProfileRecord(r));
    }
}

ProfileRecord TestMdlFicheiroConf::read(int n)
{
    ProfileRecord r;
    // A failed read only warns, and the record returned is what ReadProfileRecord left, so the
    // comparison that follows fails and shows its fields.
    if (!ReadProfileRecord(r, n))
        qWarning("record %d cannot be read", n);
    return r;
}

void TestMdlFicheiroConf::newFileHoldsOneHeaderRecord()
{
    QVERIFY(CreateProfileFile());
    // A new file is exactly one record, the header, readable and writable by its owner only.
    QCOMPARE(QFileInfo(ProfilesFilePath).size(), RecordSize);
    QCOMPARE(FileMode(ProfilesFilePath), 0600);

    const ProfileRecord header = read(1);
    QCOMPARE(header.RecordNo, 1);
    QCOMPARE(header.Active, Flag::True);
    QCOMPARE(header.ProfileName, "Postwick2"_ba);
    QCOMPARE(header.Password.size(), 6);
    QCOMPARE(Mdl_Crypto::UnscrambleText(header.Password).size(), 5);
    QCOMPARE(header.InboundDir.size(), 24);
    QCOMPARE(header.InboundFileType.size(), 3);
    QCOMPARE(header.OutboundDir.size(), 3);
    QCOMPARE(header.InfoFileType.size(), 5);
    // With the header's set fields cleared, every other field must equal a default ProfileRecord.
    ProfileRecord rest = header;
    rest.RecordNo = 0;
    rest.Active = Flag::False;
    rest.ProfileName = rest.Password = rest.InboundDir = rest.InboundFileType = rest.OutboundDir =
        rest.InfoFileType = {};
    QCOMPARE(rest, ProfileRecord());

    ProfileRecord a = profile("A");
    QVERIFY(AppendProfileRecord(a));
    // Appending to a header-only file gives record 2 and raises the header's count to 2.
    QCOMPARE(a.RecordNo, 2);
    QCOMPARE(read(1).RecordNo, 2);
    QCOMPARE(read(2), a);
    QCOMPARE(QFileInfo(ProfilesFilePath).size(), 2 * RecordSize);
}

void TestMdlFicheiroConf::recordsAreTheDocumentedBytes()
{
    QVERIFY(CreateProfileFile());
    ProfileRecord r = profile("Sales");
    r.Password = Mdl_Crypto::ScrambleTextWithKey("", 9); // empty password: the key alone
    r.RenamedFileType.clear();                           // empty text: a zero count
    // A name with a zero byte and high bytes shows that texts are counted, not terminated.
    r.ProfileName = QByteArray("every\0byte\xff\x80", 12);
    // A negative line number is stored as its 16-bit two's complement, fe ff.
    r.AddressLine = -2;
    QVERIFY(AppendProfileRecord(r));

    const QByteArray record2 = recordBytes(2);
    QCOMPARE(record2, RecordBytes().record(r).bytes());
    // RecordNo 2, then Active: Flag::True is stored as ff ff, that is -1.
    QCOMPARE(record2.left(6), "\x02\x00\x00\x00\xff\xff"_ba);
    QVERIFY(record2.contains("\x01\x00\x09"_ba)); // the password: count 1, key 9
    // The header's count after one append.
    QCOMPARE(recordBytes(1).left(4), "\x02\x00\x00\x00"_ba);
    // The header's Active (ff ff), the name's count (9) and the nine bytes of its signature.
    QCOMPARE(recordBytes(1).mid(4, 13), "\xff\xff\x09\x00Postwick2"_ba);
}

void TestMdlFicheiroConf::readsFileOfAnotherProgram()
{
    ProfileRecord header;
    header.RecordNo = 3;
    header.Active = Flag::True;
    header.ProfileName = "written elsewhere";
    ProfileRecord a = profile("A"), b = profile("B"), stale = profile("Stale");
    a.RecordNo = 2;
    b.RecordNo = 3;
    stale.RecordNo = 4;
    // The header is padded with 0xaa and profiles A and B with 0x55, so reading must ignore bytes
    // past the fields; Stale is a fourth record that the count of 3 leaves out.
    const QByteArray foreignHeader = RecordBytes('\xaa').record(header).bytes();
    writeFile(foreignHeader + RecordBytes('\x55').record(a).bytes() +
              RecordBytes('\x55').record(b).bytes() + RecordBytes().record(stale).bytes());

    QCOMPARE(read(1).ProfileName, "written elsewhere"_ba);
    QCOMPARE(read(2), a);
    QCOMPARE(read(3), b);
    QCOMPARE(FindProfileRecord("B"), 3);
    // Search stops at the header's count even though the file holds a fourth record.
    QCOMPARE(FindProfileRecord("Stale"), -1); // beyond the header's count

    ProfileRecord c = profile("C");
    QVERIFY(AppendProfileRecord(c));
    // Append takes the number after the count and overwrites the stale record 4.
    QCOMPARE(c.RecordNo, 4);
    QCOMPARE(read(4), c);
    // Only the count changed in the foreign header: texts and filler stay.
    QCOMPARE(recordBytes(1), "\x04\x00\x00\x00"_ba + foreignHeader.mid(4));
}

void TestMdlFicheiroConf::addRemoveEditSequence()
{
    addProfiles({"A", "B", "C", "D"});
    QCOMPARE(FindProfileRecord("B"), 3);
    // Removing B, record 3, moves C and D down one record each.
    QVERIFY(RemoveProfileRecord(3));

    QCOMPARE(read(1).RecordNo, 4);
    // The file keeps its five records; the last is a stale copy of D that the header's count of 4
    // leaves out.
    QCOMPARE(QFileInfo(ProfilesFilePath).size(), 5 * RecordSize); // never shortened
    const QList<QByteArray> expected{"A", "C", "D"};
    for (int n = 2; n <= 4; ++n) {
        const ProfileRecord r = read(n);
        // Moved records are renumbered to their new place.
        QCOMPARE(r.RecordNo, n);
        QCOMPARE(r.ProfileName, expected[n - 2]);
    }
    QCOMPARE(FindProfileRecord("B"), -1);

    const QByteArray before = fileBytes();
    ProfileRecord c = read(3);
    c.Active = Flag::False;
    c.MsgSep1 = "TEXT=";
    QVERIFY(UpdateProfileRecord(c));
    QCOMPARE(read(3), c);
    const QByteArray after = fileBytes();
    // Updating record 3 rewrites only that record: the header and record 2 before it and the
    // records after it keep their bytes.
    QCOMPARE(after.left(2 * RecordSize), before.left(2 * RecordSize));
    QCOMPARE(after.mid(3 * RecordSize), before.mid(3 * RecordSize)); // D and the stale copy
}

void TestMdlFicheiroConf::removingTheLastProfileOnlyLowersTheCount()
{
    addProfiles({"A", "B"});
    const QByteArray before = fileBytes();
    // Record 3 is the last profile, so nothing moves: only the header's count falls from 3 to 2.
    QVERIFY(RemoveProfileRecord(3));
    const QByteArray after = fileBytes();
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.left(4), "\x02\x00\x00\x00"_ba);
    QCOMPARE(after.mid(4), before.mid(4));

    QVERIFY(RemoveProfileRecord(2));
    // With every profile removed the header count is 1 and the file remains.
    QCOMPARE(read(1).RecordNo, 1); // every profile removed: the file stays
    QCOMPARE(FindProfileRecord("A"), -1);
}

void TestMdlFicheiroConf::refusedRecordNumbers_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("recordNo");
    // With profiles A and B the valid numbers are 2 and 3; every row falls outside them, and a
    // refusal must leave the file unchanged.
    QTest::newRow("remove the header") << true << 1;
    QTest::newRow("remove past the last profile") << true << 4;
    QTest::newRow("remove record zero") << true << 0;
    QTest::newRow("remove a negative record") << true << -5;
    QTest::newRow("update the header") << false << 1;
    QTest::newRow("update past the last profile") << false << 4;
    QTest::newRow("update far past the end") << false << 2000000000;
    QTest::newRow("update a negative record") << false << -1;
}

void TestMdlFicheiroConf::refusedRecordNumbers()
{
    QFETCH(bool, remove);
    QFETCH(int, recordNo);
    addProfiles({"A", "B"});
    const QByteArray before = fileBytes();
    if (remove) {
        QVERIFY(!RemoveProfileRecord(recordNo));
    } else {
        ProfileRecord r = profile("X");
        r.RecordNo = recordNo;
        QVERIFY(!UpdateProfileRecord(r));
    }
    QCOMPARE(fileBytes(), before);
}

void TestMdlFicheiroConf::textRoom_data()
{
    QTest::addColumn<int>("textBytes");
    QTest::addColumn<bool>("accepted");
    // MaxTextBytes is the total of all texts that still fits a record beside the fixed fields and
    // the counts.
    QTest::newRow("texts fill the record exactly")
        << int(ProfileRecordFormat::MaxTextBytes) << true;
    QTest::newRow("one byte too many") << int(ProfileRecordFormat::MaxTextBytes) + 1 << false;
    // 70000 bytes exceeds the largest 16-bit count of 65535, whatever room is left.
    QTest::newRow("one text beyond a 16-bit count") << 70000 << false;
}

void TestMdlFicheiroConf::textRoom()
{
    QFETCH(int, textBytes);
    QFETCH(bool, accepted);
    addProfiles({"A"});

    ProfileRecord big;
    big.ProfileName = "Big";
    // "Big" is 3 bytes, so MsgSep2 takes the rest and the texts total exactly textBytes; every
    // other text is empty.
    big.MsgSep2 = QByteArray(textBytes - big.ProfileName.size(), 'x');

    QByteArray before = fileBytes();
    ProfileRecord asUpdate = big;
    asUpdate.RecordNo = 2;
    // The same record is tried first as an update of profile A at record 2, then as an append.
    QCOMPARE(UpdateProfileRecord(asUpdate), accepted);
    if (accepted)
        QCOMPARE(read(2), asUpdate);
    else
        QCOMPARE(fileBytes(), before);

    before = fileBytes();
    QCOMPARE(AppendProfileRecord(big), accepted);
    if (accepted) {
        QCOMPARE(big.RecordNo, 3);
        QCOMPARE(read(3), big);
        QCOMPARE(QFileInfo(ProfilesFilePath).size(), 3 * RecordSize);
    } else {
        // A refused append leaves RecordNo at its default 0.
        QCOMPARE(big.RecordNo, 0);
        QCOMPARE(fileBytes(), before); // header count unchanged, nothing written
    }
}

void TestMdlFicheiroConf::directoriesLoseOneClosingSeparator_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("read");
    // Stored directories lose at most one closing separator when read; a lone root separator is
    // kept.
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

void TestMdlFicheiroConf::directoriesLoseOneClosingSeparator()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, read);
    QVERIFY(CreateProfileFile());
    ProfileRecord r = profile("A");
    r.InboundDir = stored;
    r.OutboundDir = stored;
    QVERIFY(AppendProfileRecord(r));

    const ProfileRecord back = this->read(2);
    QCOMPARE(back.InboundDir, read);
    QCOMPARE(back.OutboundDir, read);
    // The dropped separator is only in what is read: the record on disk matches the text as
    // written.
    QCOMPARE(recordBytes(2), RecordBytes().record(r).bytes()); // the file keeps it
}

void TestMdlFicheiroConf::find_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("expected");
    // With Sales, Orders, Twice and Twice the profiles are records 2 to 5; the first match wins,
    // names compare with letter case, and the header is not searched.
    QTest::newRow("first profile") << "Sales"_ba << 2;
    QTest::newRow("first of two with the same name") << "Twice"_ba << 4;
    QTest::newRow("letter case differs") << "sales"_ba << -1;
    QTest::newRow("not there") << "Nobody"_ba << -1;
    QTest::newRow("the header's signature is no profile") << "Postwick2"_ba << -1;
}

void TestMdlFicheiroConf::find()
{
    QFETCH(QByteArray, name);
    QFETCH(int, expected);
    addProfiles({"Sales", "Orders", "Twice", "Twice"});
    MsgBoxRecorder boxes;
    QCOMPARE(FindProfileRecord(name), expected);
    // A search that ends normally, found or not, shows no message box.
    QVERIFY(boxes.shown.isEmpty());
}

void TestMdlFicheiroConf::findWithoutFile()
{
    MsgBoxRecorder boxes;
    // A missing file gives 0, unlike the -1 of a name not found, and one exclamation box naming
    // the file.
    QCOMPARE(FindProfileRecord("Sales"), 0);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"Error reading configuration file: \"PWick2Pf.cfg\""_s);
    QCOMPARE(boxes.shown[0].icon, MsgBox::Icon::Exclamation);
}

void TestMdlFicheiroConf::damagedFiles_data()
{
    QTest::addColumn<int>("truncateTo"); // -1: keep the length
    QTest::addColumn<int>("patchAt");    // -1: no patch
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<bool>("headerOk");
    QTest::addColumn<bool>("secondOk");
    QTest::addColumn<bool>("removeSecondOk");

    // The base file: header (count 3), profiles A and B.
    const int r2 = RecordSize, r3 = 2 * RecordSize;
    // The name's count sits at offset 6 of a record: the 4 bytes of RecordNo and the 2 of Active
    // come first.
    const int nameCount = 6; // after RecordNo and Active
    QTest::newRow("empty file") << 0 << -1 << QByteArray() << false << false << false;
    QTest::newRow("shorter than a record")
        << RecordSize - 1 << -1 << QByteArray() << false << false << false;
    QTest::newRow("cut in the first profile")
        << r2 + 2500 << -1 << QByteArray() << false << false << false;
    // Cutting the last profile fails the header too, since its count then points past the file,
    // while record 2 still reads.
    QTest::newRow("cut in the last profile")
        << r3 + 2500 << -1 << QByteArray() << false << true << false;
    QTest::newRow("byte count past the record end")
        << -1 << r2 + nameCount << "\xff\xff"_ba << true << false << true;
    QTest::newRow("byte count into the next record")
        << -1 << r2 + nameCount << "\x80\x13"_ba << true << false << true;
    // A header count outside the profiles actually in the file fails the header, yet record 2 is
    // read without it; Remove needs the header and refuses.
    QTest::newRow("header count negative")
        << -1 << 0 << "\xff\xff\xff\xff"_ba << false << true << false;
    QTest::newRow("header count zero")
        << -1 << 0 << "\x00\x00\x00\x00"_ba << false << true << false;
    QTest::newRow("header count absurd")
        << -1 << 0 << "\xff\xff\xff\x7f"_ba << false << true << false;
    QTest::newRow("header count past the file")
        << -1 << 0 << "\x05\x00\x00\x00"_ba << false << true << false;
    // Record 2 carrying a number other than its place fails to read, but removing it still works
    // because B is shifted over it.
    QTest::newRow("profile with another number")
        << -1 << r2 << "\x07\x00\x00\x00"_ba << true << false << true;
    // Removing record 2 needs B at record 3 to move down, so a damaged B refuses the removal.
    QTest::newRow("damaged profile after the removed one")
        << -1 << r3 << "\x07\x00\x00\x00"_ba << true << true << false;
}

void TestMdlFicheiroConf::damagedFiles()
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

    // The record is filled first so the test can see that a failed read resets it rather than
    // leaving old fields.
    ProfileRecord r = profile("left over");
    QCOMPARE(ReadProfileRecord(r, 1), headerOk);
    if (!headerOk) {
        QCOMPARE(r.RecordNo, 0);
        QVERIFY(r.ProfileName.isEmpty());
    }
    r = profile("left over");
    QCOMPARE(ReadProfileRecord(r, 2), secondOk);
    if (!secondOk) {
        QCOMPARE(r.RecordNo, 0);
        QVERIFY(r.ProfileName.isEmpty());
    }

    // With the header unreadable, Find answers 0 with one box, and Append and Update refuse
    // without touching the file.
    if (!headerOk) {
        MsgBoxRecorder boxes;
        QCOMPARE(FindProfileRecord("A"), 0);
        QCOMPARE(boxes.shown.size(), 1);

        ProfileRecord c = profile("C");
        QVERIFY(!AppendProfileRecord(c));
        ProfileRecord a = profile("A");
        a.RecordNo = 2;
        QVERIFY(!UpdateProfileRecord(a));
        QCOMPARE(fileBytes(), bytes);
    }

    QCOMPARE(RemoveProfileRecord(2), removeSecondOk);
    if (!removeSecondOk)
        QCOMPARE(fileBytes(), bytes);
    else
        QCOMPARE(read(2).ProfileName, "B"_ba);
}

QTEST_GUILESS_MAIN(TestMdlFicheiroConf)
#include "tst_mdl_ficheiroconf.moc"
