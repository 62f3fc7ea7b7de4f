/*
 * Checks two helpers that need no window. FileTypeOf turns what a person types into a stored
 * "*.ext" type: blanks, trailing dots and asterisks go, one leading dot is dropped, and letter
 * case is kept. Input left with nothing after that gives an empty string. ResetPendingLayout
 * returns the shared PendingLayout to a new profile's values.
 */
#include "filetypes.h"
#include "pendinglayout.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestFileTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileTypeOf_data();
    void fileTypeOf();
    void newProfileLayout();
};

void TestFileTypes::fileTypeOf_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("bare extension") << u"txt"_s << u"*.txt"_s;
    QTest::newRow("leading dot") << u".TXT"_s << u"*.TXT"_s;
    QTest::newRow("already a type") << u"*.TXT"_s << u"*.TXT"_s;
    QTest::newRow("blanks and a trailing dot") << u"  *.TXT.  "_s << u"*.TXT"_s;
    QTest::newRow("trailing dots") << u"TXT..."_s << u"*.TXT"_s;
    QTest::newRow("asterisks anywhere go") << u"a*b"_s << u"*.ab"_s;
    QTest::newRow("inner dots stay") << u"a.b."_s << u"*.a.b"_s;
    // Only one leading dot is dropped, so the second stays after the "*." that is put in front.
    QTest::newRow("two leading dots") << u"..TXT"_s << u"*..TXT"_s;
    // Once the asterisks and dots are gone nothing is left, so no type is stored.
    QTest::newRow("all files") << u"*.*"_s << QString();
    QTest::newRow("lone asterisk") << u"*"_s << QString();
    QTest::newRow("dots only") << u"...."_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letter case kept") << u"Inf"_s << u"*.Inf"_s;
}

void TestFileTypes::fileTypeOf()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QCOMPARE(FileTypeOf(typed), stored);
}

void TestFileTypes::newProfileLayout()
{
    // Fields are changed first, so the comparison shows that the reset undoes them.
    PendingLayout.AddressLine = 3;
    PendingLayout.MsgSep2 = "]";
    PendingLayout.DeleteAttachment = 0;
    ResetPendingLayout();
    QCOMPARE(PendingLayout, InfoFileLayout());
    QCOMPARE(PendingLayout.DeleteAttachment, quint8(1)); // a new profile deletes the attachment
    QCOMPARE(PendingLayout.AddressLine, qint16(0));
}

QTEST_GUILESS_MAIN(TestFileTypes)
#include "tst_filetypes.moc"
