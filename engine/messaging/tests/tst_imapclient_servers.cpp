#include "curlconnection.h"
#include "imapclient.h"
#include "imapstore.h"
#include "messagesink.h"
#include "testmailservers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Collects a message body in memory.
class BufferSink final : public MessageSink
{
public:
    Outcome write(const char* data, qsizetype size) override
    {
        bytes.append(data, size);
        return Outcome::success();
    }
    QByteArray bytes;
};

QByteArray numberedMessage(int n)
{
    return "From: sender@elsewhere.test\r\nTo: user1@postwick.test\r\nSubject: number " +
           QByteArray::number(n) + "\r\nMessage-ID: <" + QByteArray::number(n) +
           "@elsewhere.test>\r\n\r\nBody of message " + QByteArray::number(n) + "\r\n";
}

// The commands a client sent, one per line, without their tags.
QStringList commandsOf(const QByteArray& sent)
{
    QStringList commands;
    for (const QByteArray& line : sent.split('\n')) {
        const QByteArray command = line.trimmed();
        const qsizetype space = command.indexOf(' ');
        if (space > 0)
            commands.append(QString::fromLatin1(command.mid(space + 1)));
    }
    return commands;
}

} // namespace

class TestImapClientServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void usesOnlyWhatTheServerAnnounces_data();
    void usesOnlyWhatTheServerAnnounces();
    void listsAMailboxWithManyGaps();
    void idleReportsNewMail();
    void commandsInFlightTogether();
    void fetchesTheNextMessageAhead_data();
    void fetchesTheNextMessageAhead();

private:
    MailProfile profile(const QString& host) const;
    QString maildir() const { return m_servers.maildirOf(u"user1"_s); }
    void emptyMailbox();
    // Drops messages straight into the mailbox, as a delivery would.
    void deliver(int first, int count);
    bool connect(CurlConnection& connection, ImapClient& client);

    TestMailServers m_servers;
};

void TestImapClientServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
}

void TestImapClientServers::init()
{
    emptyMailbox();
}

MailProfile TestImapClientServers::profile(const QString& host) const
{
    MailProfile p;
    p.name = u"test"_s;
    p.incoming = QUrl(u"imap://user1@"_s + host + u':' + m_servers.value(u"IMAP_PORT"_s));
    p.caFile = m_servers.value(u"CA_FILE"_s);
    p.timeoutSeconds = 10;
    return p;
}

void TestImapClientServers::emptyMailbox()
{
    for (const char16_t* sub : {u"/new", u"/cur"}) {
        QDir dir(maildir() + sub);
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
    // Dovecot's memory of the mailbox too, so that UIDs start again at 1.
    QDir root(maildir());
    for (const QString& name : root.entryList({u"dovecot*"_s}, QDir::Files))
        root.remove(name);
}

void TestImapClientServers::deliver(int first, int count)
{
    for (int n = first; n < first + count; ++n) {
        // Names sort in delivery order, so UIDs follow n.
        QFile file(maildir() + u"/new/%1.test:2,"_s.arg(n, 8, 10, QLatin1Char('0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedMessage(n));
    }
}

bool TestImapClientServers::connect(CurlConnection& connection, ImapClient& client)
{
    const Outcome opened = connection.open();
    if (!opened.ok()) {
        qWarning() << opened.description;
        return false;
    }
    return client.start().ok();
}

void TestImapClientServers::usesOnlyWhatTheServerAnnounces_data()
{
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("unexpected");
    // 1,200 messages: more than one UID SEARCH piece.
    QTest::newRow("every extension: one ESEARCH, UID EXPUNGE")
        << u"MAIL_HOST"_s
        << QStringList{u"UID SEARCH RETURN (ALL COUNT) 1:1200"_s, u"UID EXPUNGE 2"_s}
        << QStringList{u"UID SEARCH 1:500"_s, u"EXPUNGE"_s};
    QTest::newRow("hosted Exchange's capabilities: UID SEARCH in pieces, UID EXPUNGE")
        << u"EXCHANGE_LIKE_IMAP_HOST"_s
        << QStringList{u"UID SEARCH 1:500"_s, u"UID SEARCH 501:1000"_s, u"UID SEARCH 1001:1200"_s,
                       u"UID EXPUNGE 2"_s}
        << QStringList{u"UID SEARCH RETURN (ALL COUNT) 1:1200"_s, u"EXPUNGE"_s};
    QTest::newRow("no UIDPLUS: another client's deletion flag is spared")
        << u"MINIMAL_IMAP_HOST"_s
        << QStringList{u"UID SEARCH 1:500"_s, u"UID SEARCH DELETED"_s,
                       u"UID STORE 5 -FLAGS.SILENT (\\Deleted)"_s, u"EXPUNGE"_s,
                       u"UID STORE 5 +FLAGS.SILENT (\\Deleted)"_s}
        << QStringList{u"UID SEARCH RETURN (ALL COUNT) 1:1200"_s, u"UID EXPUNGE 2"_s};
}

void TestImapClientServers::usesOnlyWhatTheServerAnnounces()
{
    QFETCH(QString, hostKey);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, unexpected);
    deliver(1, 1200);

    // Another client flags message 5 for deletion and means to expunge it
    // itself, later.
    {
        CurlConnection other(profile(m_servers.value(u"MAIL_HOST"_s)).incoming, "pass1",
                             profile(m_servers.value(u"MAIL_HOST"_s)), {});
        ImapClient client(other);
        QVERIFY(connect(other, client));
        quint32 exists = 0;
        QVERIFY(client.select("INBOX", exists).ok());
        ImapClient::Replies replies;
        QVERIFY(client.run({"UID STORE 5 +FLAGS.SILENT (\\Deleted)"_ba}, replies).ok());
        QVERIFY(client.logout().ok());
    }

    const MailProfile p = profile(m_servers.value(hostKey));
    ImapStore store(p, "pass1", {});
    QByteArray sent;
    QByteArray log;
    store.setTranscript([&](bool fromServer, const QByteArray& bytes) {
        if (!fromServer)
            sent += bytes;
        log += (fromServer ? "S: " : "C: ") + bytes.left(300);
        if (!log.endsWith('\n'))
            log += '\n';
    });
    QVERIFY(store.open().ok());
    QStringList keys;
    const Outcome listed = store.list(keys);
    QVERIFY2(listed.ok(), qPrintable(listed.description));
    QCOMPARE(keys.size(), 1200);
    QCOMPARE(keys.first(), u"1"_s);
    QCOMPARE(keys.last(), u"1200"_s);

    QTemporaryDir tmp;
    const QString spool = tmp.filePath(u"spool"_s);
    QFile(spool).open(QIODevice::WriteOnly);
    QVERIFY(store.fetch(u"2"_s, spool).ok());
    QFile fetched(spool);
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), numberedMessage(2));
    const Outcome removed = store.remove(u"2"_s);
    QVERIFY2(removed.ok(), qPrintable(removed.description));
    QVERIFY(store.close().ok());

    // The raw log of the session, for whoever reads the test's output.
    qInfo().noquote() << "Session with" << p.incoming.host() << ":\n" << log;
    const QStringList commands = commandsOf(sent);
    for (const QString& command : std::as_const(expected))
        QVERIFY2(commands.contains(command),
                 qPrintable(command + u" not in " + commands.filter(u"STORE"_s).join(u" | "_s)));
    for (const QString& command : std::as_const(unexpected))
        QVERIFY2(!commands.contains(command), qPrintable(command));

    // Message 2 is gone; message 5 is still there, still flagged.
    CurlConnection check(p.incoming, "pass1", p, {});
    ImapClient client(check);
    QVERIFY(connect(check, client));
    quint32 exists = 0;
    QVERIFY(client.select("INBOX", exists).ok());
    QCOMPARE(exists, 1199u);
    ImapClient::Replies replies;
    QVERIFY(client.run({"UID SEARCH DELETED"_ba}, replies).ok());
    QCOMPARE(replies.untagged.size(), 1);
    QCOMPARE(replies.untagged.first().numbers.ranges(), (QList<NumberSet::Range>{{5, 5}}));
}

void TestImapClientServers::listsAMailboxWithManyGaps()
{
    // 3,000 messages of which every other one has gone: the UIDs are a
    // set of 1,500 gaps, which a plain listing cannot send short.
    deliver(1, 3000);
    const MailProfile p = profile(m_servers.value(u"EXCHANGE_LIKE_IMAP_HOST"_s));
    {
        ImapStore store(p, "pass1", {});
        QStringList keys;
        QVERIFY(store.open().ok());
        QVERIFY(store.list(keys).ok());
        QCOMPARE(keys.size(), 3000);
    }
    QDir cur(maildir() + u"/cur"_s);
    const QStringList names = cur.entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3000);
    for (qsizetype i = 0; i < names.size(); i += 2)
        QVERIFY(cur.remove(names.at(i)));

    ImapStore store(p, "pass1", {});
    QStringList keys;
    QVERIFY(store.open().ok());
    const Outcome listed = store.list(keys);
    QVERIFY2(listed.ok(), qPrintable(listed.description));
    QCOMPARE(keys.size(), 1500);
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(keys.at(i), QString::number(2 * i + 2));
}

void TestImapClientServers::idleReportsNewMail()
{
    const MailProfile p = profile(m_servers.value(u"MAIL_HOST"_s));
    bool waiting = false;
    bool delivered = false;
    // The client serves the engine's events while it waits: a message
    // arrives then.
    CurlConnection connection(p.incoming, "pass1", p, [&] {
        if (waiting && !delivered) {
            delivered = true;
            deliver(1, 1);
        }
        return true;
    });
    ImapClient client(connection);
    QVERIFY(connect(connection, client));
    quint32 exists = 0;
    QVERIFY(client.select("INBOX", exists).ok());
    QCOMPARE(exists, 0u);
    bool newMail = false;
    waiting = true;
    const Outcome idled = client.idle(20000, newMail);
    QVERIFY2(idled.ok(), qPrintable(idled.description));
    QVERIFY(newMail);
    // The session goes on after IDLE.
    QList<quint32> uids;
    QVERIFY(client.select("INBOX", exists).ok());
    QCOMPARE(exists, 1u);
    QVERIFY(client.listUids(exists, uids).ok());
    QCOMPARE(uids.size(), 1);
}

void TestImapClientServers::commandsInFlightTogether()
{
    // Forty fetches in flight together (at most a window of them at a
    // time), and every answer read.
    deliver(1, 40);
    const MailProfile p = profile(m_servers.value(u"MAIL_HOST"_s));
    CurlConnection connection(p.incoming, "pass1", p, {});
    ImapClient client(connection);
    QVERIFY(connect(connection, client));
    quint32 exists = 0;
    QVERIFY(client.select("INBOX", exists).ok());
    QList<QByteArray> commands;
    for (int uid = 1; uid <= 40; ++uid)
        commands.append("UID FETCH " + QByteArray::number(uid) + " (UID FLAGS)");
    ImapClient::Replies replies;
    QVERIFY(client.run(commands, replies).ok());
    // The server may complete them in any order; each one's data says
    // which message it is.
    QCOMPARE(replies.statuses.size(), 40);
    QList<quint32> uids;
    for (const ImapResponse& response : std::as_const(replies.untagged))
        if (response.kind == ImapResponse::Kind::Fetch && response.uid)
            uids.append(*response.uid);
    std::sort(uids.begin(), uids.end());
    QList<quint32> expected;
    for (quint32 uid = 1; uid <= 40; ++uid)
        expected.append(uid);
    QCOMPARE(uids, expected);
}

void TestImapClientServers::fetchesTheNextMessageAhead_data()
{
    // Steps: "f N" fetches message N, "r N" removes it, "n N,M" says
    // which are removed next.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected"); // the store's commands after the listing
    const QString fetch = u"UID FETCH %1 (UID BODY.PEEK[])"_s;
    const QString store = u"UID STORE %1 +FLAGS.SILENT (\\Deleted)"_s;
    QTest::newRow("in order: each asked for once, the next while one is worked on")
        << QStringList{u"f 1"_s, u"f 2"_s, u"f 3"_s}
        << QStringList{fetch.arg(1), fetch.arg(2), fetch.arg(3)};
    QTest::newRow("a removal between: the one ahead is read first")
        << QStringList{u"f 1"_s, u"r 1"_s, u"f 2"_s, u"r 2"_s, u"f 3"_s}
        << QStringList{fetch.arg(1), fetch.arg(2), store.arg(1), fetch.arg(3), store.arg(2)};
    QTest::newRow("removals prepared together: one STORE for all")
        << QStringList{u"f 1"_s, u"f 2"_s, u"n 1,2"_s, u"r 1"_s, u"r 2"_s}
        << QStringList{fetch.arg(1), fetch.arg(2), fetch.arg(3), store.arg(u"1:2"_s)};
    QTest::newRow("one passed over: asked for again when it is wanted")
        << QStringList{u"f 1"_s, u"f 3"_s, u"f 2"_s}
        << QStringList{fetch.arg(1), fetch.arg(2), fetch.arg(3), fetch.arg(2), fetch.arg(3)};
}

// Each message is fetched while the one before is decoded and written, and
// every fetch still gives the very message asked for.
void TestImapClientServers::fetchesTheNextMessageAhead()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    deliver(1, 3);
    ImapStore store(profile(m_servers.value(u"MAIL_HOST"_s)), "pass1", {});
    QByteArray sent;
    store.setTranscript([&](bool fromServer, const QByteArray& bytes) {
        if (!fromServer)
            sent += bytes;
    });
    QVERIFY(store.open().ok());
    QStringList keys;
    QVERIFY(store.list(keys).ok());
    QCOMPARE(keys, QStringList({u"1"_s, u"2"_s, u"3"_s}));
    const qsizetype listing = commandsOf(sent).size();

    QTemporaryDir tmp;
    const QString spool = tmp.filePath(u"spool"_s);
    for (const QString& step : std::as_const(steps)) {
        const QString key = step.mid(2);
        if (step.startsWith(u'r')) {
            QVERIFY(store.remove(key).ok());
            continue;
        }
        if (step.startsWith(u'n')) {
            store.removingNext(key.split(u','));
            continue;
        }
        const Outcome fetched = store.fetch(key, spool);
        QVERIFY2(fetched.ok(), qPrintable(fetched.description));
        QFile file(spool);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), numberedMessage(key.toInt()));
    }
    QCOMPARE(commandsOf(sent).mid(listing), expected);
    QVERIFY(store.close().ok());
}

QTEST_GUILESS_MAIN(TestImapClientServers)
#include "tst_imapclient_servers.moc"
