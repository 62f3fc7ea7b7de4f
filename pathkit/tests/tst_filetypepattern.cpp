/*
 * Table-driven test of MatchesFileType, a file-name glob. From its rows: ASCII letters match
 * regardless of case, non-ASCII letters only themselves, '*' takes any run including none, '?'
 * takes exactly one code point, and brackets are plain characters. Each row passes a name, a
 * pattern and the expected result to the single matches slot.
 */
#include "filetypepattern.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestFileTypePattern : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
};

void TestFileTypePattern::matches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("expected");

    QTest::newRow("type matches lower-case name") << u"order.inf"_s << u"*.INF"_s << true;
    QTest::newRow("type matches upper-case name") << u"ORDER.INF"_s << u"*.INF"_s << true;
    QTest::newRow("type matches mixed-case name") << u"Order.Inf"_s << u"*.inf"_s << true;
    QTest::newRow("other extension") << u"order.txt"_s << u"*.INF"_s << false;
    QTest::newRow("extension must end the name") << u"order.inf.bak"_s << u"*.INF"_s << false;
    QTest::newRow("longer extension") << u"order.info"_s << u"*.INF"_s << false;
    QTest::newRow("star matches empty stem") << u".inf"_s << u"*.INF"_s << true;
    QTest::newRow("several dots") << u"a.b.inf"_s << u"*.INF"_s << true;
    QTest::newRow("question mark is one character") << u"a1.inf"_s << u"a?.inf"_s << true;
    QTest::newRow("question mark is not zero characters") << u"a.inf"_s << u"a?.inf"_s << false;
    // The emoji is a surrogate pair, two UTF-16 units, so '?' must step over a whole code point
    // rather than one unit.
    QTest::newRow("question mark takes a character outside the BMP")
        << u"a\U0001F600.inf"_s << u"a?.inf"_s << true;
    QTest::newRow("non-ASCII letters are not folded")
        << u"\u00e9.inf"_s << u"\u00c9.inf"_s << false;
    QTest::newRow("non-ASCII letters match themselves")
        << u"\u00e9.INF"_s << u"\u00e9.inf"_s << true;
    QTest::newRow("brackets are ordinary") << u"[a].inf"_s << u"[a].INF"_s << true;
    QTest::newRow("brackets are not a class") << u"a.inf"_s << u"[a].INF"_s << false;
    QTest::newRow("case folds without wildcards too") << u"ORDER.INF"_s << u"order.inf"_s << true;
    QTest::newRow("lone star matches anything") << u"x"_s << u"*"_s << true;
    // A null QString as the pattern: the one-character name must not match it.
    QTest::newRow("empty pattern matches only empty") << u"x"_s << QString() << false;
    // The first "*abc" can take index 0, but "abd" only lines up at index 6, so the second star
    // must grow past "abc" before the match succeeds.
    QTest::newRow("stars backtrack") << u"abcabcabd"_s << u"*abc*abd"_s << true;
    // Fifty stars before a 'b' that never occurs in 4000 'a's: a matcher that retried every split
    // among the stars would not finish, so this row only passes when failure is found quickly.
    QTest::newRow("many stars stay cheap")
        << QString(4000, u'a') << (QString(50, u'*') + u'b') << false;
}

void TestFileTypePattern::matches()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, expected);
    QCOMPARE(MatchesFileType(name, pattern), expected);
}

QTEST_GUILESS_MAIN(TestFileTypePattern)
#include "tst_filetypepattern.moc"
