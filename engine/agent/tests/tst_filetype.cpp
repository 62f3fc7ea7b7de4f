/*
 * Table-driven tests of two free functions. WithFileType swaps or adds the type after the last dot
 * of a file name. RenamedFileMatchesType says whether an information-file name pattern covers a
 * given renamed type pattern.
 */
#include "filetype.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestFileType : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyTheNameChanges_data();
    void onlyTheNameChanges();
    void renamedFileMatchesType_data();
    void renamedFileMatchesType();
};

void TestFileType::onlyTheNameChanges_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");

    // The type can be given as a pattern or bare, with or without the leading *; both give the
    // same ending.
    QTest::newRow("a type replaced") << u"/in/report.pdf"_s << u"*.TXT"_s << u"/in/report.TXT"_s;
    QTest::newRow("a bare type") << u"/in/report.pdf"_s << u"RES"_s << u"/in/report.RES"_s;
    // Only the last dot of the name counts, so a.tar.gz keeps its .tar.
    QTest::newRow("only the last type") << u"/in/a.tar.gz"_s << u"*.RES"_s << u"/in/a.tar.RES"_s;
    QTest::newRow("a name without type gets one") << u"/in/MSG"_s << u"*.RES"_s << u"/in/MSG.RES"_s;
    // A dot before the last slash belongs to the folder, so MSG has no type and gains one.
    QTest::newRow("a dot in the folder is no type")
        << u"/srv/in.box/MSG"_s << u"*.RES"_s << u"/srv/in.box/MSG.RES"_s;
    QTest::newRow("dots in folder and name")
        << u"/srv/in.box/ORDER.INF"_s << u"*.PRC"_s << u"/srv/in.box/ORDER.PRC"_s;
    QTest::newRow("a name alone") << u"ORDER"_s << u"*.PRC"_s << u"ORDER.PRC"_s;
}

void TestFileType::onlyTheNameChanges()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QCOMPARE(WithFileType(path, type), expected);
}

void TestFileType::renamedFileMatchesType_data()
{
    QTest::addColumn<QString>("infoType");
    QTest::addColumn<QString>("renamedType");
    QTest::addColumn<bool>("matches");

    // Patterns that take any name, or any name that has a type, cover every renamed type.
    QTest::newRow("every file, renamed") << u"*"_s << u"*.PRC"_s << true;
    QTest::newRow("every file with a type, renamed") << u"*.*"_s << u"*.PRC"_s << true;
    QTest::newRow("the same type") << u"*.INF"_s << u"*.INF"_s << true;
    // Letter case is ignored when types are compared.
    QTest::newRow("the same type in other letters") << u"*.inf"_s << u"*.INF"_s << true;
    // ? stands for one character, so ?RC covers PRC.
    QTest::newRow("a type that takes the renamed one") << u"*.?RC"_s << u"*.PRC"_s << true;
    QTest::newRow("a prefix without a type") << u"ORD*"_s << u"*.PRC"_s << true;
    QTest::newRow("another type") << u"*.INF"_s << u"*.PRC"_s << false;
    // A pattern naming one file does not cover *.PRC.
    QTest::newRow("one file") << u"ORDER.INF"_s << u"*.PRC"_s << false;
}

void TestFileType::renamedFileMatchesType()
{
    QFETCH(QString, infoType);
    QFETCH(QString, renamedType);
    QFETCH(bool, matches);
    QCOMPARE(RenamedFileMatchesType(infoType, renamedType), matches);
}

QTEST_GUILESS_MAIN(TestFileType)
#include "tst_filetype.moc"
