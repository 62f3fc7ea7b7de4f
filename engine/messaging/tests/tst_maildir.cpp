#include "maildir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMaildir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void deliverListReadRemove();
    void readsWhatOtherProgramsWrite();
    void nameWithoutKey_data();
    void nameWithoutKey();
    void missingFolder();
    void movedAfterListing_data();
    void movedAfterListing();

private:
    QString source(const QByteArray& content);

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_path;
};

void TestMaildir::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_path = m_tmp->path() + u"/Maildir"_s;
    for (const char16_t* sub : {u"/tmp", u"/new", u"/cur"})
        QVERIFY(QDir().mkpath(m_path + sub));
}

QString TestMaildir::source(const QByteArray& content)
{
    static int n = 0;
    const QString path = m_tmp->path() + u"/source"_s + QString::number(++n);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

void TestMaildir::deliverListReadRemove()
{
    Maildir box(m_path);
    QVERIFY(box.exists());
    for (const QByteArray& body : {"first"_ba, "second"_ba, "third"_ba})
        QVERIFY(box.Deliver(source("Subject: x\r\n\r\n" + body + "\r\n")).ok());
    QVERIFY(QDir(m_path + u"/tmp"_s).isEmpty()); // nothing left half-way

    QStringList keys;
    QVERIFY(box.List(keys).ok());
    QCOMPARE(keys.size(), 3);
    QFile first(box.FileOf(keys[0]));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll().contains("first"));

    // A reader moves a message to cur/ and flags it: it keeps its key.
    const QString moved = m_path + u"/cur/"_s + keys[1] + u":2,S"_s;
    QVERIFY(QFile::rename(box.FileOf(keys[1]), moved));
    QCOMPARE(box.FileOf(keys[1]), moved);
    QStringList again;
    QVERIFY(box.List(again).ok());
    QCOMPARE(again, keys);

    QVERIFY(box.Remove(keys[1]).ok());
    QVERIFY(!QFile::exists(moved));
    QVERIFY(box.Remove(keys[1]).ok()); // already gone counts as removed
    QVERIFY(box.List(again).ok());
    QCOMPARE(again, (QStringList{keys[0], keys[2]}));
}

void TestMaildir::readsWhatOtherProgramsWrite()
{
    // Names as a delivery agent and a mail server write them, with size
    // fields and flags.
    const QStringList names{u"new/1700000002.Vfd01I1M2.host,S=120"_s,
                            u"cur/1700000001.Vfd01I2M3.host,S=99,W=101:2,RS"_s};
    for (const QString& name : names) {
        QFile f(m_path + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Subject: y\r\n\r\nz\r\n");
    }
    Maildir box(m_path);
    QStringList keys;
    QVERIFY(box.List(keys).ok());
    QCOMPARE(keys, (QStringList{u"1700000001.Vfd01I2M3.host,S=99,W=101"_s,
                                u"1700000002.Vfd01I1M2.host,S=120"_s}));
    QCOMPARE(box.FileOf(keys[0]), m_path + u'/' + names[1]);
}

void TestMaildir::nameWithoutKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("flags alone, in new") << u"new/:2,S"_s;
    QTest::newRow("flags alone, in cur") << u"cur/:2,S"_s;
    QTest::newRow("a lone colon, in new") << u"new/:"_s;
}

// A name that begins with its flags must still be a message of its own:
// never the folder it lies in, which could be neither read nor removed and
// would hold up every message after it.
void TestMaildir::nameWithoutKey()
{
    QFETCH(QString, name);
    const QString file = m_path + u'/' + name;
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Subject: y\r\n\r\nz\r\n");
    f.close();

    Maildir box(m_path);
    QStringList keys;
    QVERIFY(box.List(keys).ok());
    QCOMPARE(keys.size(), 1);
    QVERIFY(!keys[0].isEmpty());
    QCOMPARE(box.FileOf(keys[0]), file);
    QVERIFY(box.FileOf(QString()).isEmpty());
    QVERIFY(box.Remove(keys[0]).ok());
    QVERIFY(!QFile::exists(file));
    QVERIFY(QDir(m_path + u"/new"_s).exists());
    QVERIFY(box.List(keys).ok());
    QVERIFY(keys.isEmpty());
}

void TestMaildir::movedAfterListing_data()
{
    // Where the middle one of three messages lies when listed, and where
    // another reader puts it before it is read ("%1" is its key; empty: it
    // deleted it).
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("then");
    QTest::newRow("moved from new to cur with flags") << u"new/%1"_s << u"cur/%1:2,S"_s;
    QTest::newRow("flagged anew in cur") << u"cur/%1:2,S"_s << u"cur/%1:2,RS"_s;
    QTest::newRow("deleted from new") << u"new/%1"_s << QString();
    QTest::newRow("deleted from cur") << u"cur/%1:2,S"_s << QString();
}

// What List found is where the message is looked for first; a message that
// moved since is still found, and removed; one that is gone is removed
// already. The others stay where they are.
void TestMaildir::movedAfterListing()
{
    QFETCH(QString, listed);
    QFETCH(QString, then);

    Maildir box(m_path);
    for (const QByteArray& body : {"first"_ba, "second"_ba, "third"_ba})
        QVERIFY(box.Deliver(source("Subject: x\r\n\r\n" + body + "\r\n")).ok());
    QStringList keys;
    QVERIFY(box.List(keys).ok());
    const QString key = keys[1];
    if (listed != u"new/%1")
        QVERIFY(QFile::rename(m_path + u"/new/"_s + key, m_path + u'/' + listed.arg(key)));
    QVERIFY(box.List(keys).ok());
    QCOMPARE(box.FileOf(key), m_path + u'/' + listed.arg(key));

    if (then.isEmpty())
        QVERIFY(QFile::remove(m_path + u'/' + listed.arg(key)));
    else
        QVERIFY(QFile::rename(m_path + u'/' + listed.arg(key), m_path + u'/' + then.arg(key)));
    // The others first: they are still where they were listed.
    QCOMPARE(box.FileOf(keys[0]), m_path + u"/new/"_s + keys[0]);
    QCOMPARE(box.FileOf(key), then.isEmpty() ? QString() : m_path + u'/' + then.arg(key));
    // The third moves after the second was looked for again.
    const QString third = m_path + u"/cur/"_s + keys[2] + u":2,S"_s;
    QVERIFY(QFile::rename(m_path + u"/new/"_s + keys[2], third));
    QCOMPARE(box.FileOf(keys[2]), third);

    QVERIFY(box.Remove(key).ok());
    QVERIFY(box.FileOf(key).isEmpty());
    if (!then.isEmpty())
        QVERIFY(!QFile::exists(m_path + u'/' + then.arg(key)));
    QVERIFY(box.Remove(keys[2]).ok());
    QVERIFY(!QFile::exists(third));
    QStringList left;
    QVERIFY(box.List(left).ok());
    QCOMPARE(left, QStringList{keys[0]});
}

void TestMaildir::missingFolder()
{
    Maildir box(m_tmp->path() + u"/nowhere"_s);
    QVERIFY(!box.exists());
    QStringList keys;
    QCOMPARE(box.List(keys).error, ErrorCode::NetworkError);
    QCOMPARE(box.Deliver(source("x")).error, ErrorCode::NetworkError);
}

QTEST_GUILESS_MAIN(TestMaildir)
#include "tst_maildir.moc"
