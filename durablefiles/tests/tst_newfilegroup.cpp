// Files written together: nothing under its final name before the commit,
// everything placed by it, and no failure lost on the way.

#include "filebytes.h"
#include "newfile.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

Outcome write(const QString& target, const QByteArray& bytes)
{
    return WriteNewFile(target, [&bytes](int fd, QString&) {
        return WriteAll(fd, bytes.constData(), bytes.size());
    });
}

// The visible and hidden entries of a folder, sorted.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestNewFileGroup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placesNothingBeforeTheCommit();
    void pendingNameIsTaken();
    void endingPlacesWhatIsPending();
    void linkToPendingFile();
    void discardPlacesNothing();
    void groupsHandedToTheOuterArePlacedWithIt();
    void failureIsKept_data();
    void failureIsKept();
};

void TestNewFileGroup::placesNothingBeforeTheCommit()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s), b = dir.filePath(u"b.TXT"_s);
    const QByteArray content = AllByteValues(3);
    NewFileGroup group;
    QVERIFY(write(a, content).ok());
    QVERIFY(write(b, "second"_ba).ok());
    // A reader of the folder sees no file of the group yet, complete or not.
    for (const QString& name : entries(dir.path()))
        QVERIFY2(name.startsWith(u'.'), qPrintable(name));

    QVERIFY(group.commit().ok());
    QCOMPARE(entries(dir.path()), QStringList({u"a.TXT"_s, u"b.TXT"_s}));
    QCOMPARE(ReadBytes(a), content);
    QCOMPARE(ReadBytes(b), "second"_ba);
}

void TestNewFileGroup::pendingNameIsTaken()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s);
    NewFileGroup group;
    QVERIFY(write(a, "first"_ba).ok());
    QVERIFY(IsPendingNewFile(a));
    // A second file for the same name would make one of the two vanish at
    // the commit: it is refused now, as if the first were on disk.
    QVERIFY(!write(a, "second"_ba).ok());
    QVERIFY(group.commit().ok());
    QVERIFY(!IsPendingNewFile(a));
    QCOMPARE(ReadBytes(a), "first"_ba);
}

void TestNewFileGroup::endingPlacesWhatIsPending()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s);
    {
        NewFileGroup group;
        QVERIFY(write(a, "kept"_ba).ok());
    }
    QCOMPARE(entries(dir.path()), QStringList{u"a.TXT"_s});
    QCOMPARE(ReadBytes(a), "kept"_ba);
}

void TestNewFileGroup::linkToPendingFile()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.RES"_s), c = dir.filePath(u"c.RES"_s);
    NewFileGroup group;
    QVERIFY(write(a, "lines"_ba).ok());
    // The further name is pending too: neither is placed before the commit.
    QVERIFY(LinkNewFile(a, c).ok());
    QVERIFY(IsPendingNewFile(c));
    for (const QString& name : entries(dir.path()))
        QVERIFY2(name.startsWith(u'.'), qPrintable(name));
    QVERIFY(group.commit().ok());
    QCOMPARE(entries(dir.path()), QStringList({u"a.RES"_s, u"c.RES"_s}));
    QCOMPARE(ReadBytes(c), "lines"_ba);
}

// Many pieces of work, each placed or discarded whole, and one flush for
// all those that went through.
void TestNewFileGroup::groupsHandedToTheOuterArePlacedWithIt()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s), b = dir.filePath(u"b.TXT"_s);
    NewFileGroup outer;
    {
        NewFileGroup first;
        QVERIFY(write(a, "first"_ba).ok());
        first.handToOuter();
    }
    {
        NewFileGroup second;
        // The name handed over is still taken, and its file can be linked.
        QVERIFY(IsPendingNewFile(a));
        QVERIFY(!write(a, "again"_ba).ok());
        QVERIFY(LinkNewFile(a, dir.filePath(u"a.RES"_s)).ok());
        QVERIFY(write(b, "failed"_ba).ok());
        second.discard();
    }
    for (const QString& name : entries(dir.path()))
        QVERIFY2(name.startsWith(u'.'), qPrintable(name));
    QVERIFY(outer.commit().ok());
    QCOMPARE(entries(dir.path()), QStringList{u"a.TXT"_s});
    QCOMPARE(ReadBytes(a), "first"_ba);
}

// Work that failed half way leaves none of its files, however they were
// made.
void TestNewFileGroup::discardPlacesNothing()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s);
    NewFileGroup group;
    QVERIFY(write(a, "first"_ba).ok());
    QVERIFY(LinkNewFile(a, dir.filePath(u"a.RES"_s)).ok());
    QVERIFY(write(dir.filePath(u"b.TXT"_s), "second"_ba).ok());
    group.discard();
    QVERIFY(!IsPendingNewFile(a));
    QVERIFY(group.commit().ok());
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestNewFileGroup::failureIsKept_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("secondTaken"); // else the first file's name
    QTest::newRow("the first name taken") << false << false;
    // The first file was placed by then: it is taken back.
    QTest::newRow("the second name taken, the first one placed") << false << true;
    // A further name of the file that cannot be placed: none of the group's
    // files or names is placed, and the failure is reported.
    QTest::newRow("failed with a further name pending") << true << false;
}

void TestNewFileGroup::failureIsKept()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, secondTaken);
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.TXT"_s), b = dir.filePath(u"b.TXT"_s);
    const QString taken = secondTaken ? b : a;
    NewFileGroup group;
    QVERIFY(write(a, "ours"_ba).ok());
    QVERIFY(write(b, "ours too"_ba).ok());
    // Another program takes the name meanwhile; its file must stay as it is.
    QVERIFY(WriteBytes(taken, "theirs"_ba));

    if (throughLink)
        QVERIFY(LinkNewFile(a, dir.filePath(u"c.TXT"_s)).ok());
    const Outcome committed = group.commit();
    QVERIFY(!committed.ok());
    QCOMPARE(committed.error, ErrorCode::CallFailed);
    QCOMPARE(group.failedTarget(), taken);
    QCOMPARE(ReadBytes(taken), "theirs"_ba);
    // All or none: tried again, the work would otherwise leave its files
    // twice.
    QCOMPARE(entries(dir.path()), QStringList{QFileInfo(taken).fileName()});
}

QTEST_GUILESS_MAIN(TestNewFileGroup)
#include "tst_newfilegroup.moc"
