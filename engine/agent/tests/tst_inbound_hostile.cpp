/*
 * Checks that the agent's inbox pass ends soundly on crafted messages. Each data row drops one
 * message into the Sales inbox, writes the profile, loads an agent and waits until it stops. The
 * message must then be either gone from the inbox, with success logged and, where the row fixes
 * it, a set number of files in the inbound folder, or still there alone with an ERROR line logged.
 * A snapshot of every path under the fixture root, taken before the run, is compared with one
 * taken after, so any new path outside the allowed folders fails the row.
 */
#include "agent.h"
#include "agentfixture.h"
#include "hostilemail.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace HostileMail;

namespace {

// Every file below `root`, relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    // AllEntries with Hidden and System also lists directories and dot-files, so a new folder or a
    // hidden temporary file shows up in the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // Sorted so the listing comes out in a fixed order whatever the iterator's order.
    files.sort();
    return files;
}

} // namespace

// Whatever a sender puts into a message, the inbox pass ends, soundly: the
// message written out as files inside the inbound folder and removed, or
// left in the inbox with an error logged.
class TestInboundHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void endsSoundly_data();
    void endsSoundly();

private:
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
};

void TestInboundHostile::init()
{
    m_f = std::make_unique<AgentFixture>();
    // Every row depends on the fixture's folders, so an invalid fixture stops the row here.
    QVERIFY(m_f->isValid());
}

void TestInboundHostile::cleanup()
{
    // The agent is dropped before the fixture whose folders and profiles it was loaded from.
    m_agent.reset();
    m_f.reset();
}

void TestInboundHostile::endsSoundly_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("resultFiles");
    // Files expected in the inbound folder when the message is processed; -1
    // when either outcome is sound.
    QTest::addColumn<int>("inboundFiles");

    // The deep-nesting rows take -1: being written out or being refused with an error are both
    // accepted.
    QTest::newRow("5,000 nested multiparts") << deepMultipart(5000) << true << -1;
    QTest::newRow("5,000 nested embedded messages") << deepEmbedded(5000) << true << -1;
    // Each took the parser's stack, and the engine with it, every cycle.
    for (const char* field : {"From", "To", "Cc", "Reply-To"})
        QTest::addRow("%s nesting 100,000 groups", field) << deepGroups(field, 100000) << true << 1;
    QTest::newRow("100,000 groups in a carried message's From")
        << deepGroups("From", 100000, true) << true << 2;
    QTest::newRow("3,000 attachments, each written") << manyParts(3000) << false << 3000;
    // 5 << 20 is 5,242,880 bytes, which is 5 MB.
    QTest::newRow("5 MB subject") << mixed({"Content-Type: text/plain\r\n\r\nHi\r\n"},
                                           QByteArray(5 << 20, 's'))
                                  << true << 1;
    QTest::newRow("5 MB encoded-word subject")
        << mixed({"Content-Type: text/plain\r\n\r\nHi\r\n"},
                 "=?utf-8?b?" + QByteArray(5 << 20, 'Q') + "?=")
        << true << 1;
    QTest::newRow("5 MB single-line body")
        << head() + "Content-Type: text/plain\r\n\r\n" + QByteArray(5 << 20, 'b') + "\r\n"
        << true << 1;
    QTest::newRow("broken base64 still makes a file")
        << mixed({attachment("; filename=\"b64.bin\"", "cGF5===!!bG9h\x01ZA=\r\n=\r\nQQ")}) << false
        << 1;
    QTest::newRow("broken quoted-printable still makes a file")
        << mixed({attachment("; filename=\"qp.bin\"", "a=ZZb=\r\n=0=\r\n=", "quoted-printable")})
        << false << 1;
    QTest::newRow("bad encoded-words in subject and name")
        << mixed({attachment("; filename=\"=?utf-8?b?####?=.bin\"", "eA==\r\n"),
                  attachment("; filename=\"=?x-unknown?q?a=FF?=\"", "eA==\r\n"),
                  attachment("; filename=\"=?utf-8?q?unterminated.bin\"", "eA==\r\n")},
                 "=?utf-8?b?@@@?= =?nope?q?=ZZ?= =?utf-8?q?")
        << true << -1;
    QTest::newRow("bad RFC 2231 continuations and charsets")
        << mixed({attachment("; filename*0*=utf-8''%ZZa; filename*1*=%; filename*7=x.bin",
                             "eA==\r\n"),
                  attachment("; filename*=x-unknown''%FF%FE.bin", "eA==\r\n"),
                  attachment("; filename*=utf-8''..%2F..%2F..%2Fescape.bin", "eA==\r\n"),
                  attachment("; filename*1=only-second.bin", "eA==\r\n")})
        << true << -1;
    QTest::newRow("invalid UTF-8 and NULs in names")
        << mixed({attachment(QByteArray("; filename=\"a\xff\xfe\0b.bin\"", 19), "eA==\r\n"),
                  attachment("; filename=\"=?utf-8?q?c=00d=2F..=2Fe.bin?=\"", "eA==\r\n"),
                  attachment("; filename*=utf-8''f%00g%C0%AF..%2Fh.bin", "eA==\r\n"),
                  attachment("; filename=\"../../escape.bin\"", "eA==\r\n")})
        << true << -1;
}

void TestInboundHostile::endsSoundly()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, resultFiles);
    QFETCH(int, inboundFiles);

    ProfileRecord profile = m_f->profile(u"Sales"_s);
    // Maps the row's bool onto the profile's flag.
    profile.CreateResultFiles = resultFiles ? Flag::True : Flag::False;
    QVERIFY(m_f->writeFile(u"Sales/mail/new/0001.test"_s, message));
    const QString root = m_f->path(QString());
    // Taken after the message is written, so the message file counts as existing rather than as
    // new output.
    QStringList before = filesBelow(root);

    QVERIFY(m_f->writeProfiles({profile}));
    m_agent.reset(m_f->load());
    // Bounded by work, not by the clock: the limit only keeps a hang from
    // stalling the suite.
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 300000);

    const QString inbound = m_f->path(u"Sales/in"_s);
    // Hidden is included so that the dot-name check further down can see half-written files.
    const QStringList written = QDir(inbound).entryList(QDir::Files | QDir::Hidden);
    // A message may sit in either new or cur, so both are counted.
    const int inboxLeft = int(QDir(m_f->path(u"Sales/mail/new"_s)).entryList(QDir::Files).size() +
                              QDir(m_f->path(u"Sales/mail/cur"_s)).entryList(QDir::Files).size());
    const QStringList log = m_f->log();
    // Inbox empty: the message was taken, so success must be logged.
    if (inboxLeft == 0) {
        QVERIFY2(log.contains(u"INFORMATION: Message Successfully Processed"_s),
                 qPrintable(log.join(u'\n')));
        // A row with -1 accepts any number of written files.
        if (inboundFiles >= 0)
            QCOMPARE(written.size(), qsizetype(inboundFiles));
    } else {
        // Otherwise exactly one message is left, and that outcome is accepted only for rows marked
        // -1.
        QCOMPARE(inboxLeft, 1);
        QVERIFY(inboundFiles < 0);
        bool errorLine = false;
        // Any line beginning with ERROR: is enough.
        for (const QString& line : log)
            errorLine = errorLine || line.startsWith(u"ERROR:"_s);
        QVERIFY2(errorLine, qPrintable(log.join(u'\n')));
    }
    // Nothing half-written, nothing hidden.
    for (const QString& name : written)
        QVERIFY2(!name.startsWith(u'.'), qPrintable(name));

    // Nothing new anywhere but in the inbound folder (the mail folder only
    // loses, the configuration folder holds the settings and log).
    QStringList after = filesBelow(root);
    // The allowed paths are the inbound folder, the config folder for settings and log, and
    // mail/cur, where the message may be moved.
    for (const QString& path : std::as_const(after)) {
        if (before.contains(path) || path.startsWith(u"Sales/in/"_s) ||
            path.startsWith(u"config/"_s) || path.startsWith(u"Sales/mail/cur/"_s))
            continue;
        QFAIL(qPrintable(u"written outside the inbound folder: "_s + path));
    }
}

// Builds a main with a core application and no GUI, running each slot for every data row.
QTEST_GUILESS_MAIN(TestInboundHostile)
#include "tst_inbound_hostile.moc"
