#include "agent.h"
#include "agentfixture.h"
#include "attachedmail.h"
#include "inboxpass.h"
#include "mountedfolder.h"
#include "onlogline.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

// The inbound and outbound folders failing under the agent: a full disk, a
// read-only one, a folder removed while the pass works in it. Whatever
// happens, no message leaves the inbox before all its files are complete,
// and no information file is lost or wrongly made BAD.
class TestFolderFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void inboundDiskFails_data();
    void inboundDiskFails();
    void inboundFolderRemovedDuringThePass();
    void outboundFolderRemovedDuringThePass_data();
    void outboundFolderRemovedDuringThePass();

private:
    void runOnce(const ProfileRecord& profile);
    QString in(const QString& name = {}) const
    {
        return m_f->path(u"Desk/in"_s) + (name.isEmpty() ? QString() : u'/' + name);
    }
    int inboxCount() const;
    void deliver(const QByteArray& message);

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    int m_delivered = 0;
};

void TestFolderFaults::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_delivered = 0;
}

void TestFolderFaults::cleanup()
{
    m_agent.reset();
    m_f.reset();
}

void TestFolderFaults::runOnce(const ProfileRecord& profile)
{
    QVERIFY(m_f->writeProfiles({profile}));
    m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 20000);
}

int TestFolderFaults::inboxCount() const
{
    int n = 0;
    for (const char16_t* sub : {u"Desk/mail/new", u"Desk/mail/cur"})
        n += int(QDir(m_f->path(QString::fromUtf16(sub))).entryList(QDir::Files).size());
    return n;
}

void TestFolderFaults::deliver(const QByteArray& message)
{
    // Maildir names sort in delivery order.
    QVERIFY(
        m_f->writeFile(u"Desk/mail/new/%1.test"_s.arg(++m_delivered, 4, 10, QChar(u'0')), message));
}

void TestFolderFaults::inboundDiskFails_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("size"); // of the attachment
    QTest::addColumn<QString>("error");
    const QString cannotCreate = Err + u"Cannot Create The File: <in>/big.TXT"_s;
    QTest::newRow("disk full: an attachment larger than the disk")
        << false << 2000000 << cannotCreate;
    // The attachment takes the disk's last page; the message must still stay
    // in the inbox, as its result file is missing, and so must its
    // attachment file: the next try writes it again.
    QTest::newRow("disk full: room for the attachment, none for its result file")
        << false << 1046528
        << Err + u"-2147467259 Cannot write the file <in>/big.RES: No space left on device"_s;
    QTest::newRow("read-only disk") << true << 1000 << cannotCreate;
}

void TestFolderFaults::inboundDiskFails()
{
    QFETCH(bool, readOnly);
    QFETCH(int, size);
    QFETCH(QString, error);
    ProfileRecord p = m_f->profile(u"Desk"_s);
    p.CreateResultFiles = Flag::True;
    const QByteArray content = AttachmentBytes('a', size);
    deliver(MailWithAttachment("big.pdf", content));
    MountedFolder disk(in(), readOnly ? MountedFolder::Kind::ReadOnlySmallDisk
                                      : MountedFolder::Kind::SmallDisk);
    if (!disk.ready())
        QSKIP(disk.why().constData());

    runOnce(p);
    const QString file = in(u"big.TXT"_s);
    QCOMPARE(m_f->log(),
             Info(Started() << u"Starting Session with the Profile: Desk"_s
                            << u"Processing New Message From: Jane Roe - jane@elsewhere.test"_s
                            << u"Creating File: "_s + file << error.replace(u"<in>"_s, in())
                            << u"Stopping Session with the Profile: Desk"_s
                            << u"Postwick Agent Stopped"_s));
    // The message waits in the inbox. None of its files is left on the
    // disk, not even under a hidden name.
    QCOMPARE(inboxCount(), 1);
    QCOMPARE(QDir(in()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());

    // With room again, the next run takes it whole.
    disk.unmount();
    m_agent.reset();
    runOnce(p);
    QCOMPARE(inboxCount(), 0);
    QVERIFY(readAll(file) == content);
    QVERIFY(QFile::exists(in(u"big.RES"_s)));
}

void TestFolderFaults::inboundFolderRemovedDuringThePass()
{
    ProfileRecord p = m_f->profile(u"Desk"_s);
    // The first fills a batch by itself: it is through before the second
    // is taken.
    deliver(MailWithAttachment("a.pdf", AttachmentBytes('a', InboxPass::MaxBatchBytes)));
    deliver(MailWithAttachment("b.pdf", AttachmentBytes('b', 1000)));
    const OnLogLine removeFolder(*m_f, u"INFORMATION: Message Successfully Processed"_s, 1,
                                 [this] { QVERIFY(QDir(in()).removeRecursively()); });
    runOnce(p);

    const QString sender = u"Processing New Message From: Jane Roe - jane@elsewhere.test"_s;
    QCOMPARE(m_f->log(), Info(Started() << u"Starting Session with the Profile: Desk"_s << sender
                                        << u"Creating File: "_s + in(u"a.TXT"_s)
                                        << u"Message Successfully Processed"_s << sender
                                        << u"Creating File: "_s + in(u"b.TXT"_s)
                                        << Err + u"Inbound Directory Not Found: "_s + in()
                                        << u"Stopping Session with the Profile: Desk"_s
                                        << u"Postwick Agent Stopped"_s));
    // The second message waits; the folder is not made again behind the
    // back of whoever removed it.
    QCOMPARE(inboxCount(), 1);
    QVERIFY(!QFileInfo::exists(in()));
}

void TestFolderFaults::outboundFolderRemovedDuringThePass_data()
{
    QTest::addColumn<QString>("when"); // the log line after which the folder goes
    QTest::addColumn<bool>("firstKept");
    QTest::addColumn<bool>("secondBegun"); // the second file's turn had begun
    // The message went out; its information file can no longer be deleted,
    // and stays with the folder (sent again only if someone puts it back).
    QTest::newRow("after a message went out, before its file is let go")
        << u"INFORMATION: Message Successfully Sent"_s << true << false;
    QTest::newRow("before the second file is read")
        << u"INFORMATION: Processing File: <out>/B.INF"_s << false << true;
}

void TestFolderFaults::outboundFolderRemovedDuringThePass()
{
    QFETCH(QString, when);
    QFETCH(bool, firstKept);
    QFETCH(bool, secondBegun);
    ProfileRecord p = m_f->sendingProfile(u"Desk"_s);
    const QString out = m_f->path(u"Desk/out"_s);
    const QString data = m_f->path(u"Desk/data.bin"_s);
    QVERIFY(m_f->writeFile(u"Desk/data.bin"_s, "data"));
    const QByteArray info = "TO:[x@example.com]\nFILE:[" + QFile::encodeName(data) + "]\n";
    const QStringList names{u"A.INF"_s, u"B.INF"_s, u"C.INF"_s};
    for (const QString& name : names)
        QVERIFY(m_f->writeFile(u"Desk/out/"_s + name, info));
    QTest::qWait(1100); // settled: taken at once
    // Another program takes the folder away, with the files it still holds.
    const QString moved = m_f->path(u"Desk/moved"_s);
    const OnLogLine moveFolder(*m_f, when.replace(u"<out>"_s, out), 1,
                               [&] { QVERIFY(QDir().rename(out, moved)); });
    runOnce(p);

    QStringList expected = Started();
    expected << u"Starting Session with the Profile: DeskOut"_s
             << u"Processing File: "_s + out + u"/A.INF"_s
             << u"Destination Address: x@example.com"_s << u"Attachment File: "_s + data
             << u"Message Successfully Sent"_s;
    if (firstKept)
        expected << Err + u"Cannot Delete The File: "_s + out + u"/A.INF"_s;
    // A file whose turn had begun reads as empty items, and its rename to
    // BAD fails: nothing is sent for it. One that is gone before its turn is
    // no longer waiting: passed over without a word.
    if (secondBegun) {
        const QString path = out + u"/B.INF"_s;
        expected << u"Processing File: "_s + path
                 << Err + u"Invalid Destination Address In File: "_s + path
                 << Err + u"Cannot Rename The File: "_s + path << u"Changing File Name To: "_s;
    }
    expected << u"Stopping Session with the Profile: DeskOut"_s << u"Postwick Agent Stopped"_s;
    QCOMPARE(m_f->log(), Info(expected));

    // Nothing lost: one message out, every file that was not let go still
    // whole where the folder went, and no folder made again in its place.
    QCOMPARE(QDir(m_f->path(u"Desk/sent/new"_s)).entryList(QDir::Files).size(), 1);
    QCOMPARE(QDir(moved).entryList(QDir::Files, QDir::Name), names.mid(firstKept ? 0 : 1));
    for (const QString& name : QDir(moved).entryList(QDir::Files))
        QCOMPARE(readAll(moved + u'/' + name), info);
    QVERIFY(!QFileInfo::exists(out));
}

QTEST_GUILESS_MAIN(TestFolderFaults)
#include "tst_folderfaults.moc"
