#include "agent.h"
#include "agentfixture.h"
#include "mailsession.h"
#include "messageboxrecorder.h"
#include "mountedfolder.h"
#include "settingsstore.h"
#include "spoolfile.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray infoFile(const QByteArray& to)
{
    return "TO:[" + to + "]\nFILE:[data.bin]\nSUBJ:[s]\nMSG:[text]\n";
}

} // namespace

// The outbound pass on a machine that lets it down: an outbound folder where
// a sent file cannot be deleted or renamed, a file system that refuses the
// rename that never replaces, a temporary folder that is full or missing.
class TestOutboundLocalFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readOnlyOutboundFolder_data();
    void readOnlyOutboundFolder();
    void renameRefused_data();
    void renameRefused();
    void temporaryFolderFails_data();
    void temporaryFolderFails();

private:
    void run();
    QString out(const QString& name = {}) const;
    int sent(); // messages sent since the last call

    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    ProfileRecord m_profile;
    MessageBoxRecorder m_boxes;
};

void TestOutboundLocalFaults::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_profile = m_f->sendingProfile(u"Sales"_s);
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, "payload"));
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile("a@example.com")));
}

void TestOutboundLocalFaults::cleanup()
{
    m_agent.reset();
    m_f.reset();
    qunsetenv("PW_TEST_REFUSE");
    qunsetenv("PW_TEST_REFUSE_UNDER");
}

QString TestOutboundLocalFaults::out(const QString& name) const
{
    return m_f->path(u"Sales/out"_s) + (name.isEmpty() ? QString() : u'/' + name);
}

void TestOutboundLocalFaults::run()
{
    QVERIFY(m_f->writeProfiles({m_profile}));
    if (m_agent)
        m_agent->startOrStop();
    else
        m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
}

int TestOutboundLocalFaults::sent()
{
    QDir sentMail(m_f->path(u"Sales/sent/new"_s));
    const QStringList names = sentMail.entryList(QDir::Files);
    for (const QString& name : names)
        sentMail.remove(name);
    return int(names.size());
}

void TestOutboundLocalFaults::readOnlyOutboundFolder_data()
{
    QTest::addColumn<QByteArray>("renamedType");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("deleted after sending") << QByteArray() << u"Cannot Delete The File: "_s;
    QTest::newRow("renamed after sending") << "*.PRC"_ba << u"Cannot Rename The File: "_s;
}

void TestOutboundLocalFaults::readOnlyOutboundFolder()
{
    QFETCH(QByteArray, renamedType);
    QFETCH(QString, refusal);
    m_profile.RenamedFileType = renamedType;
    MountedFolder readOnly(out(), MountedFolder::Kind::ReadOnlyView);
    if (!readOnly.why().isEmpty())
        QSKIP(readOnly.why().constData());

    // Not sent while it could not be let go afterwards: it would be sent
    // again at every cycle.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        run();
        const QStringList log = m_f->log();
        QCOMPARE(log.count(Err + refusal + out(u"ORDER.INF"_s)), cycle);
        QCOMPARE(log.count(Err + u"File Not Sent, It Cannot Be Deleted Or Renamed: "_s +
                           out(u"ORDER.INF"_s)),
                 cycle);
        QCOMPARE(sent(), 0);
    }
    readOnly.unmount();
    run();
    QCOMPARE(sent(), 1);
    QVERIFY(!QFile::exists(out(u"ORDER.INF"_s)));
    QCOMPARE(QFile::exists(out(u"ORDER.PRC"_s)), !renamedType.isEmpty());
}

void TestOutboundLocalFaults::renameRefused_data()
{
    QTest::addColumn<QByteArray>("renamedType");
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<QString>("left");  // after the first cycle
    QTest::addColumn<QString>("error"); // logged at each cycle; "" for none
    QTest::newRow("no rename that keeps names: a new name, then the old one removed")
        << "*.PRC"_ba
        << "renameat2"_ba << u"ORDER.PRC"_s << QString();
    QTest::newRow("no rename at all: sent once, never again")
        << "*.PRC"_ba
        << "renameat2,link"_ba << u"ORDER.INF"_s << u"Cannot Rename The File: "_s;
    QTest::newRow("deletion refused after sending: sent once, never again")
        << QByteArray() << "unlink"_ba << u"ORDER.INF"_s << u"Cannot Delete The File: "_s;
}

void TestOutboundLocalFaults::renameRefused()
{
    if (!::dlsym(RTLD_DEFAULT, "pw_rename_refusal_loaded"))
        QSKIP("the refusing file system is a shim loaded with LD_PRELOAD, which only the "
              "optimised build's tests are run with (AddressSanitizer must come first)");
    QFETCH(QByteArray, renamedType);
    QFETCH(QByteArray, refused);
    QFETCH(QString, left);
    QFETCH(QString, error);
    m_profile.RenamedFileType = renamedType;
    qputenv("PW_TEST_REFUSE", refused);
    qputenv("PW_TEST_REFUSE_UNDER", QFile::encodeName(out()) + '/');

    run();
    QCOMPARE(sent(), 1);
    QCOMPARE(QDir(out()).entryList({u"ORDER.*"_s}, QDir::Files), QStringList{left});
    if (error.isEmpty())
        return;
    QCOMPARE(m_f->log().count(Err + error + out(u"ORDER.INF"_s)), 1);

    // Remembered as sent: the next cycles only try to let it go.
    run();
    QCOMPARE(sent(), 0);
    const QString path = out(u"ORDER.INF"_s);
    QCOMPARE(m_f->log().count(u"INFORMATION: File Sent Already, Not Sent Again: "_s + path), 1);
    QCOMPARE(m_f->log().count(Err + error + path), 2);
    qunsetenv("PW_TEST_REFUSE");
    run();
    QCOMPARE(sent(), 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QFile::exists(out(u"ORDER.PRC"_s)), !renamedType.isEmpty());

    // A new file of the same name is a new order.
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile("b@example.com")));
    run();
    QCOMPARE(sent(), 1);
}

void TestOutboundLocalFaults::temporaryFolderFails_data()
{
    QTest::addColumn<bool>("full");  // else missing
    QTest::addColumn<bool>("large"); // a message too large to be kept in memory
    QTest::newRow("temporary folder missing") << false << true;
    QTest::newRow("temporary folder full") << true << true;
    QTest::newRow("temporary folder missing, a small message: kept in memory") << false << false;
}

// A message that must wait on disk (larger than SpoolFile::InMemoryBytes)
// waits for the temporary folder; a small one never needs it.
void TestOutboundLocalFaults::temporaryFolderFails()
{
    QFETCH(bool, full);
    QFETCH(bool, large);
    // Older than its information file, as the pass wants it.
    if (large) {
        QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, QByteArray(SpoolFile::InMemoryBytes, 'x')));
        QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile("a@example.com")));
    }
    const QString permanentLog = m_f->path(u"agent.log"_s);
    m_f->setting(SettingsStore::UseLogFile, u"1"_s);
    m_f->setting(SettingsStore::LogFileName, permanentLog);
    const QString temporary = m_f->path(u"tmp"_s);
    std::unique_ptr<MountedFolder> disk;
    if (full) {
        QVERIFY(QDir().mkpath(temporary));
        disk = std::make_unique<MountedFolder>(temporary, MountedFolder::Kind::SmallDisk, "64k");
        if (!disk->why().isEmpty())
            QSKIP(disk->why().constData());
        QFile filler(temporary + u"/filler"_s);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
        }
    }
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    run();
    qputenv("TMPDIR", before);
    if (!large) {
        QCOMPARE(sent(), 1);
        return;
    }

    // The file waits for a machine that can hold its message; the
    // permanent log has every line though the temporary one could not be
    // written, and the error names the folder, not a descriptor.
    QVERIFY(QFile::exists(out(u"ORDER.INF"_s)));
    QVERIFY(!QFile::exists(out(u"ORDER.BAD"_s)));
    QCOMPARE(sent(), 0);
    const QStringList log = AgentFixture::fileLines(permanentLog);
    const QStringList errors = log.filter(u"ERROR:"_s);
    QVERIFY2(!errors.isEmpty(), qPrintable(log.join(u'\n')));
    QVERIFY2(errors.constLast().contains(u"a spool file in "_s + temporary + u" ($TMPDIR): "_s),
             qPrintable(errors.constLast()));
    QVERIFY(!log.join(u'\n').contains(u"/proc/self/fd/"_s));
    QVERIFY(log.constLast().endsWith(u"INFORMATION: Postwick Agent Stopped"_s));

    // Once the folder is back, the file goes.
    disk.reset();
    run();
    QCOMPARE(sent(), 1);
}

QTEST_GUILESS_MAIN(TestOutboundLocalFaults)
#include "tst_outbound_localfaults.moc"
