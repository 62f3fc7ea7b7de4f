#include "inboundjournal.h"
#include "newfile.h"
#include "statestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

// The inbox pass's record of messages whose files are being placed, as a
// crash at any moment of the placing leaves it.
class TestInboundJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void settle_data();
    void settle();
    void writtenOutlivesTheProcess();
    void recordOfAnotherInbox_data();
    void recordOfAnotherInbox();

private:
    // Writes `count` files (under long names when `longNames`) in one group
    // and returns what it plans; `place`: whether the group places them.
    QList<PlannedFile> writeFiles(int count, bool longNames, bool place);
    void reopen();
    QStringList inbound() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StateStore> m_store;
};

namespace {

const QByteArray Inbox = "maildir:///inbox ";
const QByteArray Key = Inbox + "0001.test";
const QByteArray Digest(32, 'd');
constexpr qint64 Now = 1'800'000'000;
constexpr qint64 Day = 24 * 3600;

} // namespace

void TestInboundJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(u"in"_s));
    reopen();
}

void TestInboundJournal::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

void TestInboundJournal::reopen()
{
    m_store.reset();
    QVERIFY(StateStore::open(m_dir->filePath(u"state"_s), m_store).ok());
}

QStringList TestInboundJournal::inbound() const
{
    return QDir(m_dir->filePath(u"in"_s)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QList<PlannedFile> TestInboundJournal::writeFiles(int count, bool longNames, bool place)
{
    NewFileGroup group;
    for (int i = 0; i < count; ++i) {
        const QString name = (longNames ? QString(200, u'n') : u"file"_s) + QString::number(i);
        const Outcome written =
            WriteNewFile(m_dir->filePath(u"in/"_s + name), [i](int fd, QString&) {
                const QByteArray bytes = QByteArray::number(i);
                return WriteAll(fd, bytes.constData(), bytes.size());
            });
        if (!written.ok())
            qWarning() << written.description;
    }
    QList<PlannedFile> planned;
    if (!group.planned(planned))
        qWarning("the group's files cannot be looked at");
    if (place)
        group.commit();
    else
        group.discard();
    return planned;
}

void TestInboundJournal::settle_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("placed");        // the group placed its files
    QTest::addColumn<QString>("afterwards"); // "": nothing; "lost 1", "replaced 1"
    QTest::addColumn<bool>("listed");        // the message is still in the inbox
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("takenBack");
    QTest::addColumn<int>("left"); // files in the inbound folder at the end

    QTest::newRow("all placed: written, only to be deleted")
        << 3 << true << QString() << true << true << 0 << 3;
    QTest::newRow("none placed: written again")
        << 3 << false << QString() << true << false << 0 << 0;
    QTest::newRow("placing cut short: what was placed is taken back")
        << 3 << true << u"lost 1"_s << true << false << 2 << 0;
    QTest::newRow("placing cut short, message gone meanwhile: all there is of it stays")
        << 3 << true << u"lost 1"_s << false << false << 0 << 2;
    QTest::newRow("another file under one of the names is not taken back")
        << 3 << true << u"replaced 1"_s << true << false << 2 << 1;
    QTest::newRow("an intent of thousands of files, in pieces")
        << 3000 << true << QString() << true << true << 0 << 3000;
}

void TestInboundJournal::settle()
{
    QFETCH(int, files);
    QFETCH(bool, placed);
    QFETCH(QString, afterwards);
    QFETCH(bool, listed);
    QFETCH(bool, written);
    QFETCH(int, takenBack);
    QFETCH(int, left);

    const QList<PlannedFile> planned = writeFiles(files, files > 100, placed);
    QCOMPARE(planned.size(), files);
    {
        InboundJournal journal(m_store.get(), Now);
        journal.addIntent(Key, planned, Digest, m_dir->filePath(u"in"_s));
        QVERIFY(journal.commit().ok());
    }
    const QString one = QFile::decodeName(planned.constFirst().target);
    if (afterwards == u"lost 1")
        QVERIFY(QFile::remove(one));
    if (afterwards == u"replaced 1") {
        // Made while the first still stands, so that it cannot get its inode.
        const QString elsewhere = m_dir->filePath(u"other"_s);
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("0"); // the same size
        other.close();
        QVERIFY(::rename(QFile::encodeName(elsewhere).constData(),
                         QFile::encodeName(one).constData()) == 0);
    }
    // The process ends here: what it recorded is what the next one finds.
    reopen();

    InboundJournal journal(m_store.get(), Now);
    QVERIFY(journal.hasIntents(Inbox));
    QVERIFY(!journal.hasIntents("maildir:///other "));
    QSet<QByteArray> inInbox;
    if (listed)
        inInbox.insert(Key);
    const QList<QByteArray> removed = journal.settle(Inbox, inInbox);
    QCOMPARE(removed.size(), qsizetype(takenBack));
    QCOMPARE(journal.isWritten(Key), written);
    QVERIFY(!journal.hasIntents(Inbox));
    QCOMPARE(inbound().size(), qsizetype(left));

    // Settled for good.
    reopen();
    InboundJournal again(m_store.get(), Now);
    QCOMPARE(again.isWritten(Key), written);
    QVERIFY(!again.hasIntents(Inbox));
}

void TestInboundJournal::writtenOutlivesTheProcess()
{
    {
        InboundJournal journal(m_store.get(), Now);
        journal.addIntent(Key, writeFiles(2, false, true), Digest, m_dir->filePath(u"in"_s));
        QVERIFY(journal.commit().ok());
        journal.addWritten(Key);
        QVERIFY(journal.commit().ok());
    }
    reopen();
    {
        InboundJournal journal(m_store.get(), Now);
        QVERIFY(journal.isWritten(Key));
        QVERIFY(!journal.hasIntents(Inbox));
        QCOMPARE(journal.writtenKeys(), QList<QByteArray>{Key});
        // Deleted: the record goes with the next commit.
        journal.forget(Key);
        QVERIFY(m_store->commit().ok());
    }
    reopen();
    QVERIFY(!InboundJournal(m_store.get(), Now).isWritten(Key));
}

void TestInboundJournal::recordOfAnotherInbox_data()
{
    QTest::addColumn<qint64>("age"); // seconds since it was recorded
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("written");

    QTest::newRow("six days old: written, only to be deleted") << 6 * Day << u"in"_s << true;
    QTest::newRow("eight days old: forgotten, written again") << 8 * Day << u"in"_s << false;
    QTest::newRow("a clock stepped back: still known") << -Day << u"in"_s << true;
    QTest::newRow("of another folder: written here too") << Day << u"other"_s << false;
}

// The same mailbox read another way (POP3, then IMAP) names the message
// anew: the record made the first way is found by the message's digest, for
// a week.
void TestInboundJournal::recordOfAnotherInbox()
{
    QFETCH(qint64, age);
    QFETCH(QString, folder);
    QFETCH(bool, written);
    const QByteArray other = "pop3://desk@mail.test:110 000001f4";
    {
        InboundJournal journal(m_store.get(), Now - age);
        journal.addIntent(other, writeFiles(1, false, true), Digest, m_dir->filePath(u"in"_s));
        QVERIFY(journal.commit().ok());
        journal.addWritten(other);
        QVERIFY(journal.commit().ok());
    }
    reopen();
    InboundJournal journal(m_store.get(), Now);
    QCOMPARE(journal.otherInboxesRecorded(Inbox), age <= 7 * Day);
    QVERIFY(!journal.otherInboxesRecorded("pop3://desk@mail.test:110 "));
    QList<QByteArray> takenBack;
    QCOMPARE(journal.settleFromOtherInbox(Key, Inbox, Digest, m_dir->filePath(folder), takenBack),
             written ? InboundJournal::FromOtherInbox::Written
                     : InboundJournal::FromOtherInbox::NothingKnown);
    QVERIFY(takenBack.isEmpty());
    QCOMPARE(journal.isWritten(Key), written);
    // The record is the message's under its new key now, and the old one is
    // gone, unless it was another folder's.
    reopen();
    InboundJournal again(m_store.get(), Now);
    QCOMPARE(again.isWritten(Key), written);
    QCOMPARE(again.isWritten(other), !written && age <= 7 * Day);
}

QTEST_GUILESS_MAIN(TestInboundJournal)
#include "tst_inboundjournal.moc"
