#include "agent.h"
#include "agentfixture.h"
#include "attachedmail.h"
#include "inboundjournal.h"
#include "inboxpass.h"
#include "onlogline.h"
#include "passwordscrambler.h"
#include "privatemailservers.h"
#include "statestore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The error number of a server that cannot be reached (0x80040115).
const QString Unreachable = u"ERROR:       -2147221227 "_s;

enum class Moment
{
    BeforeThePass,
    AfterTheFirst,  // between the first message and the second
    DuringTheFirst, // while the first message is on the wire
    BatchPlaced,    // the batch's files placed and recorded, before its deletions
};

} // namespace

Q_DECLARE_METATYPE(Moment)

// Mail servers that die before or in the middle of a pass: nothing may be
// lost, nothing may be made BAD for it, and the log says what happened.
class TestServerDown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void outboundServerKilled_data();
    void outboundServerKilled();
    void inboundServerKilled_data();
    void inboundServerKilled();

private:
    int stored(const QString& user) const;
    void inject(const QByteArray& raw);
    void runAgent(const ProfileRecord& profile);
    QString server(const QString& key) const { return m_servers->servers().value(key); }

    std::unique_ptr<PrivateMailServers> m_servers;
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
};

void TestServerDown::init()
{
    m_servers = std::make_unique<PrivateMailServers>();
    if (!m_servers->start())
        QSKIP(qPrintable(m_servers->why()));
    m_f = std::make_unique<AgentFixture>();
}

void TestServerDown::cleanup()
{
    m_agent.reset();
    m_f.reset();
    m_servers.reset();
}

int TestServerDown::stored(const QString& user) const
{
    int n = 0;
    for (const char16_t* sub : {u"/new", u"/cur"})
        n += int(QDir(m_servers->servers().maildirOf(user) + sub).entryList(QDir::Files).size());
    return n;
}

void TestServerDown::inject(const QByteArray& raw)
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(raw);
    file.close();
    QProcess curl;
    curl.start(u"curl"_s, {u"-sS"_s, u"--url"_s, u"smtp://127.0.0.1:"_s + server(u"SMTP_PORT"_s),
                           u"--mail-from"_s, u"jane@elsewhere.test"_s, u"--mail-rcpt"_s,
                           u"user3@postwick.test"_s, u"--upload-file"_s, file.fileName()});
    QVERIFY(curl.waitForFinished(20000));
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
}

void TestServerDown::runAgent(const ProfileRecord& profile)
{
    QVERIFY(m_f->writeProfiles({profile}));
    m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 60000);
}

void TestServerDown::outboundServerKilled_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<qsizetype>("size"); // of the attachment
    QTest::newRow("SMTP server dead before the pass") << Moment::BeforeThePass << qsizetype(100000);
    QTest::newRow("SMTP server dies after the first message")
        << Moment::AfterTheFirst << qsizetype(100000);
    QTest::newRow("SMTP server dies while a large message goes out")
        << Moment::DuringTheFirst << qsizetype(40000000);
}

void TestServerDown::outboundServerKilled()
{
    QFETCH(Moment, moment);
    QFETCH(qsizetype, size);
    ProfileRecord p = m_f->profile(u"Sales"_s);
    p.Password = PasswordScrambler::ScrambleText("pass1");
    m_f->mailProfiles(u"[Sales]\nIncoming=imap://user1@127.0.0.1:"_s + server(u"IMAP_PORT"_s) +
                      u"\nOutgoing=smtp://user1@127.0.0.1:"_s + server(u"SUBMISSION_PORT"_s) +
                      u"\nFrom=user1@postwick.test\nTimeoutSeconds=10\nCaFile="_s +
                      server(u"CA_FILE"_s) + u'\n');
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, QByteArray(size, 'x')));
    const QStringList names{u"A.INF"_s, u"B.INF"_s, u"C.INF"_s, u"D.INF"_s};
    for (const QString& name : names)
        QVERIFY(m_f->writeFile(u"Sales/out/"_s + name,
                               "TO:[user2@postwick.test]\nFILE:[data.bin]\nSUBJ:[x]\n"));
    // The information files must be settled, or the pass waits for them.
    QTest::qWait(1100);

    const auto killSmtp = [this] { QVERIFY(m_servers->kill(u"postfix"_s, u"SUBMISSION_PORT"_s)); };
    const int sentFirst = moment == Moment::AfterTheFirst ? 1 : 0;
    // A kill still pending when the row ends must not hit the next row's
    // servers.
    QObject thisRow;
    std::unique_ptr<OnLogLine> trigger;
    if (moment == Moment::BeforeThePass) {
        killSmtp();
    } else if (moment == Moment::AfterTheFirst) {
        trigger = std::make_unique<OnLogLine>(
            *m_f, u"INFORMATION: Message Successfully Sent"_s, 1, [this, killSmtp] {
                // Once the server has stored what it took: taken, not lost.
                const QDeadlineTimer deadline(20000);
                while (stored(u"user2"_s) < 1 && !deadline.hasExpired())
                    QThread::msleep(20);
                killSmtp();
            });
    } else {
        // The send pumps while the message goes out; the kill comes then.
        trigger = std::make_unique<OnLogLine>(
            *m_f, u"INFORMATION: Attachment File: data.bin"_s, 1,
            [killSmtp, &thisRow] { QTimer::singleShot(30, &thisRow, killSmtp); });
    }
    runAgent(p);

    const QStringList log = m_f->log();
    QCOMPARE(log.count(u"INFORMATION: Message Successfully Sent"_s), sentFirst);
    // The first file the dead server could not take is logged, and the pass
    // ends there: no file is taken after it, none is made BAD.
    QCOMPARE(log.filter(u"INFORMATION: Processing File: "_s).size(), sentFirst + 1);
    const qsizetype failed = log.lastIndexOf(u"INFORMATION: Attachment File: data.bin"_s) + 1;
    QVERIFY(failed > 0 && failed < log.size());
    QVERIFY2(log.at(failed).startsWith(Unreachable), qPrintable(log.at(failed)));
    QVERIFY(log.filter(u"Changing File Name To"_s).isEmpty());
    QCOMPARE(log.mid(log.size() - 2),
             Info({u"Stopping Session with the Profile: Sales"_s, u"Postwick Agent Stopped"_s}));
    const QStringList waiting =
        QDir(m_f->path(u"Sales/out"_s)).entryList({u"*.INF"_s}, QDir::Files, QDir::Name);
    QCOMPARE(waiting, names.mid(sentFirst));
    QVERIFY(QDir(m_f->path(u"Sales/out"_s)).entryList({u"*.BAD"_s}, QDir::Files).isEmpty());
    QCOMPARE(stored(u"user2"_s), sentFirst);
    QCOMPARE(m_agent->profiles()[0].Active, Flag::True);
}

void TestServerDown::inboundServerKilled_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<Moment>("moment");
    for (const auto& [scheme, portKey] :
         {std::pair{u"imap"_s, u"IMAP_PORT"_s}, {u"pop3"_s, u"POP3_PORT"_s}}) {
        const QByteArray name = scheme.toUpper().toLatin1();
        QTest::addRow("%s server dead before the pass", name.constData())
            << scheme << portKey << Moment::BeforeThePass;
        QTest::addRow("%s server dies after the first message", name.constData())
            << scheme << portKey << Moment::AfterTheFirst;
        QTest::addRow("%s server dies while a large message comes in", name.constData())
            << scheme << portKey << Moment::DuringTheFirst;
        QTest::addRow("%s server dies once a batch is placed, before its deletions",
                      name.constData())
            << scheme << portKey << Moment::BatchPlaced;
    }
}

void TestServerDown::inboundServerKilled()
{
    QFETCH(QString, scheme);
    QFETCH(QString, portKey);
    QFETCH(Moment, moment);
    const QByteArray tags = "abc";
    // The first large enough to be cut off in the middle, or to fill a batch
    // by itself (it is through before the second is taken).
    const auto contentOf = [&](qsizetype i) {
        const qsizetype first = moment == Moment::DuringTheFirst ? 40000000
                                : moment == Moment::BatchPlaced  ? 200000
                                                                 : InboxPass::MaxBatchBytes;
        return AttachmentBytes(tags.at(i), i == 0 ? first : 200000);
    };
    for (qsizetype i = 0; i < tags.size(); ++i)
        inject(MailWithAttachment(QByteArray(1, tags.at(i)) + ".pdf", contentOf(i)));
    QVERIFY(QTest::qWaitFor([&] { return stored(u"user3"_s) == 3; }, 20000));

    ProfileRecord p = m_f->profile(u"Desk"_s);
    p.Password = PasswordScrambler::ScrambleText("pass3");
    p.CreateResultFiles = Flag::True;
    m_f->mailProfiles(u"[Desk]\nIncoming="_s + scheme + u"://user3@127.0.0.1:"_s + server(portKey) +
                      u"\nTimeoutSeconds=10\nCaFile="_s + server(u"CA_FILE"_s) + u'\n');
    const auto killStore = [this, portKey] { QVERIFY(m_servers->kill(u"dovecot"_s, portKey)); };
    const QString in = m_f->path(u"Desk/in"_s);
    QObject thisRow; // as for the outbound kills
    std::unique_ptr<OnLogLine> trigger;
    if (moment == Moment::BeforeThePass) {
        killStore();
    } else if (moment == Moment::AfterTheFirst) {
        trigger = std::make_unique<OnLogLine>(
            *m_f, u"INFORMATION: Message Successfully Processed"_s, 1, killStore);
    } else if (moment == Moment::BatchPlaced) {
        // All three wait in one batch; its lines are written once its files
        // are placed and recorded, each message's before its deletion.
        trigger = std::make_unique<OnLogLine>(
            *m_f, u"INFORMATION: Creating File: "_s + in + u"/a.TXT"_s, 1, killStore);
    } else {
        // The pass fetches the first message right after opening the
        // profile's log section; the fetch pumps, and the kill comes then.
        trigger = std::make_unique<OnLogLine>(
            *m_f, u"INFORMATION: Starting Session with the Profile: Desk"_s, 1,
            [killStore, &thisRow] { QTimer::singleShot(30, &thisRow, killStore); });
    }
    runAgent(p);

    const QStringList log = m_f->log();
    const int processed = moment == Moment::AfterTheFirst ? 1 : 0;
    // IMAP fetches each next message while the one before is written, and
    // has it whole before that one's deletion goes: the second is written
    // too, and its deletion is what fails.
    const bool readAhead = scheme == u"imap" && moment == Moment::AfterTheFirst;
    const int placed = moment == Moment::BatchPlaced ? 3 : processed + (readAhead ? 1 : 0);
    QCOMPARE(log.count(u"INFORMATION: Message Successfully Processed"_s), processed);
    if (moment == Moment::BeforeThePass) {
        // The logon fails: the profile is left alone for this cycle only.
        QCOMPARE(log.size(), 7);
        QCOMPARE(log.mid(0, 5),
                 Info(Started() << Err + u"Cannot Start Session With The Profile: Desk"_s));
        QVERIFY2(log.at(5).startsWith(Unreachable), qPrintable(log.at(5)));
        QCOMPARE(log.at(6), u"INFORMATION: Postwick Agent Stopped"_s);
        QCOMPARE(m_agent->profiles()[0].Active, Flag::True);
    } else {
        // The message the server could not give is not taken at all: the
        // pass ends with the error, and what is left waits on the server.
        const QString last = moment == Moment::AfterTheFirst
                                 ? u"INFORMATION: Message Successfully Processed"_s
                             : moment == Moment::BatchPlaced
                                 ? u"INFORMATION: Creating File: "_s + in + u"/a.TXT"_s
                                 : u"INFORMATION: Starting Session with the Profile: Desk"_s;
        qsizetype next = log.indexOf(last) + 1;
        QVERIFY2(next > 0 && next < log.size(), qPrintable(log.join(u'\n')));
        if (readAhead) {
            QCOMPARE(log.mid(next, 2),
                     QStringList({u"INFORMATION: Processing New Message From: Jane Roe - "
                                  u"jane@elsewhere.test"_s,
                                  u"INFORMATION: Creating File: "_s + in + u"/b.TXT"_s}));
            QVERIFY2(log.value(next + 2).startsWith(Unreachable), qPrintable(log.join(u'\n')));
            next += 3;
        }
        QVERIFY2(log.at(next).startsWith(Unreachable), qPrintable(log.join(u'\n')));
        // A server that died with a deletion marked never made it take
        // effect (POP3 at its QUIT, IMAP at the EXPUNGE that comes at the
        // logoff, or with many others): the logoff says so.
        const bool unconfirmed = moment == Moment::AfterTheFirst;
        if (unconfirmed)
            QVERIFY2(log.value(next + 1).contains(
                         u"The server may not have deleted the message taken from it"_s),
                     qPrintable(log.join(u'\n')));
        // The lines of the batch's other messages, placed with it, follow.
        const QStringList rest = log.mid(next + 1 + (unconfirmed ? 1 : 0));
        QCOMPARE(rest.size(), 2 + (moment == Moment::BatchPlaced ? 4 : 0));
        QCOMPARE(rest.mid(rest.size() - 2),
                 Info({u"Stopping Session with the Profile: Desk"_s, u"Postwick Agent Stopped"_s}));
    }

    // Nothing lost: what was taken is complete in the inbound folder, and
    // nothing half written lies there under any name. Every message is still
    // on the server; the next pass only deletes the one written.
    QCOMPARE(stored(u"user3"_s), 3);
    QStringList files = QDir(in).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList expected;
    for (int i = 0; i < placed; ++i)
        expected << QString(QLatin1Char(tags.at(i))) + u".RES"_s
                 << QString(QLatin1Char(tags.at(i))) + u".TXT"_s;
    QCOMPARE(files, expected);
    for (int i = 0; i < placed; ++i) {
        QFile written(in + u'/' + QLatin1Char(tags.at(i)) + u".TXT"_s);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == contentOf(i));
    }
    // Recorded as written until their deletion takes effect, which it never
    // did: the next start only deletes them.
    m_agent.reset();
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
    QCOMPARE(InboundJournal(store.get(), 0).writtenKeys().size(), qsizetype(placed));
}

QTEST_GUILESS_MAIN(TestServerDown)
#include "tst_serverdown_servers.moc"
