#include "imapclient.h"
#include "imapstore.h"
#include "mailprofile.h"
#include "mailsession.h"
#include "pop3store.h"
#include "scriptedmailserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Answer = ScriptedMailServer::Answer;
using Then = ScriptedMailServer::Then;
Q_DECLARE_METATYPE(ScriptedMailServer::Answer)

namespace {

const QByteArray Password = "Hostile-Secret-4711";

// Short, so that the rows where the server falls silent end soon.
constexpr int TimeoutSeconds = 1;

// The size of the message the servers hold, and the part of it that arrives
// when one is cut off.
constexpr qsizetype MessageSize = 30'000;
constexpr qsizetype CutSize = 29'730;

// A message of exactly `size` octets: CRLF lines, none beginning with a dot.
QByteArray messageOf(qsizetype size)
{
    QByteArray message = "From: Sender <sender@postwick.test>\r\nTo: user1@postwick.test\r\n"
                         "Subject: Hostile\r\n\r\n"_ba;
    Q_ASSERT(size - message.size() >= 3);
    for (int n = 0; message.size() < size; ++n) {
        const qsizetype left = size - message.size();
        const qsizetype length = left >= 100 ? 50 : left;
        QByteArray line = QByteArray::number(n).rightJustified(6, '0') + ' ';
        line += QByteArray(length, 'x');
        message += line.left(length - 2) + "\r\n";
    }
    return message;
}

const QByteArray Message = messageOf(MessageSize);

QByteArray literal(const QByteArray& bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

MailProfile profileFor(const ScriptedMailServer& server)
{
    MailProfile profile;
    profile.name = u"Trial"_s;
    profile.incoming = server.url();
    profile.from = u"user1@postwick.test"_s;
    profile.timeoutSeconds = TimeoutSeconds;
    return profile;
}

bool anyBeginsWith(const QList<QByteArray>& commands, const QByteArray& word)
{
    return std::any_of(commands.cbegin(), commands.cend(),
                       [&](const QByteArray& c) { return c.toUpper().startsWith(word); });
}

// An IMAP inbox of one message, UID 7, as SELECT and UID SEARCH show it;
// `early` follows the answer to the listing.
void scriptOneMessageInbox(ScriptedMailServer& server, const QByteArray& early = QByteArray())
{
    server.on("SELECT", Answer{"* 1 EXISTS\r\n* OK [UIDVALIDITY 1] valid\r\n"
                               "$tag OK [READ-WRITE] selected\r\n"_ba});
    server.on("UID SEARCH", Answer{"* SEARCH 7\r\n$tag OK done\r\n" + early});
}

// A POP3 mailbox of one message, number 1, with the unique id `id`.
void scriptOneMessageMailbox(ScriptedMailServer& server, const QByteArray& id, int times = -1)
{
    server.on("LIST", Answer{"+OK\r\n1 " + QByteArray::number(Message.size()) + "\r\n.\r\n"_ba},
              times);
    server.on("UIDL", Answer{"+OK\r\n1 " + id + "\r\n.\r\n"_ba}, times);
}

// "UID SEARCH RETURN (ALL COUNT) 1:500" or "UID SEARCH 501:1000": the range
// asked for.
bool askedRange(const QByteArray& command, quint32& first, quint32& last)
{
    const QList<QByteArray> range = command.mid(command.lastIndexOf(' ') + 1).split(':');
    bool firstOk = false;
    bool lastOk = false;
    first = range.value(0).toUInt(&firstOk);
    last = range.value(1).toUInt(&lastOk);
    return range.size() == 2 && firstOk && lastOk;
}

} // namespace

// Servers that send what a mail server must not: a message cut off, another
// message than the one asked for, more than was asked for, a commit that
// fails, garbage and silence. Whatever they send, a message that did not
// arrive whole is never taken and never removed, and what a server did not
// confirm is never reported done.
class TestHostileServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void logonToSilentServer();
    void imapFetch_data();
    void imapFetch();
    void imapListing_data();
    void imapListing();
    void imapRemoval_data();
    void imapRemoval();
    void imapBatchFlagRefused();
    void pop3Fetch_data();
    void pop3Fetch();
    void pop3UnconfirmedQuit_data();
    void pop3UnconfirmedQuit();

private:
    void writeProfile(const ScriptedMailServer& server);

    QTemporaryDir m_dir;
};

void TestHostileServers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir.path()));
}

void TestHostileServers::writeProfile(const ScriptedMailServer& server)
{
    // The settings reader trusts a file whose size and time did not change.
    QTest::qWait(5);
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Trial]\nFrom=user1@postwick.test\nTimeoutSeconds=" +
            QByteArray::number(TimeoutSeconds) + "\nIncoming=" + server.url().toEncoded() + '\n');
}

// A server that accepts the connection and never greets: the logon ends
// after the time-out and says which server it waited for.
void TestHostileServers::logonToSilentServer()
{
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    server.setGreeting(QByteArray());
    writeProfile(server);

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, Password);
    QCOMPARE(status.error, ErrorCode::NetworkError);
    QVERIFY(!session.LoggedOn());
    QVERIFY2(status.description.contains(u"127.0.0.1:"_s + QString::number(server.port())),
             qPrintable(status.description));
}

void TestHostileServers::imapFetch_data()
{
    QTest::addColumn<Answer>("answer"); // to the UID FETCH of UID 7
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("says"); // in the failure's description
    // Sent unasked right after the answer to the listing.
    QTest::addColumn<QByteArray>("early");

    const QByteArray size = QByteArray::number(MessageSize);
    const QByteArray ok = "$tag OK done\r\n"_ba;
    const QByteArray cut = '{' + size + "}\r\n" + Message.left(CutSize);

    QTest::newRow("the whole message is taken")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + literal(Message) + ")\r\n" +
                  ok}
        << true << QString() << QByteArray();
    QTest::newRow("the whole message with its UID after the body is taken")
        << Answer{"* 1 FETCH (FLAGS (\\Seen))\r\n* 1 FETCH (BODY[] " + literal(Message) +
                  " RFC822.SIZE " + size + " UID 7)\r\n" + ok}
        << true << QString() << QByteArray();
    QTest::newRow("another UID's message is refused")
        << Answer{"* 2 FETCH (UID 8 RFC822.SIZE " + size + " BODY[] " + literal(Message) + ")\r\n" +
                  ok}
        << false << u"with the message of UID 8"_s << QByteArray();
    QTest::newRow("a message without its UID is refused")
        << Answer{"* 1 FETCH (RFC822.SIZE " + size + " BODY[] " + literal(Message) + ")\r\n" + ok}
        << false << u"with the message of UID (none)"_s << QByteArray();
    QTest::newRow("a literal shorter than announced, then OK, waits and fails")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + cut + ")\r\n" + ok} << false
        << u"sent nothing for 1 seconds"_s << QByteArray();
    QTest::newRow("a literal shorter than announced, then the end of the connection")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + cut, Then::Close} << false
        << u"after 29730 of"_s << QByteArray();
    QTest::newRow("a whole literal whose response never ends")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + literal(Message),
                  Then::Close}
        << false << u"The connection ended inside the response"_s << QByteArray();
    // Some servers only estimate RFC822.SIZE: the literal is what counts.
    QTest::newRow("an estimated RFC822.SIZE does not matter")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE 30270 BODY[] " + literal(Message) + ")\r\n" + ok}
        << true << QString() << QByteArray();
    QTest::newRow("two bodies in one FETCH response")
        << Answer{"* 1 FETCH (UID 7 BODY[] " + literal(Message) + " BODY[] " + literal(Message) +
                  ")\r\n" + ok}
        << false << u"Two message bodies"_s << QByteArray();
    QTest::newRow("two FETCH responses with a body for the one UID")
        << Answer{"* 1 FETCH (UID 7 BODY[] " + literal(Message) + ")\r\n* 1 FETCH (UID 7 BODY[] " +
                  literal(Message) + ")\r\n" + ok}
        << false << u"two messages for the FETCH of UID 7"_s << QByteArray();
    QTest::newRow("BYE instead of the answer")
        << Answer{"* BYE going down for maintenance\r\n"_ba, Then::Close} << false
        << u"going down for maintenance"_s << QByteArray();
    QTest::newRow("the message, then a tag that was never sent")
        << Answer{"* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + literal(Message) +
                  ")\r\nZ999 OK done\r\n"}
        << false << u"answered a command it was not sent (Z999)"_s << QByteArray();
    QTest::newRow("garbage bytes") << Answer{"\x01\x02\xfe\xff garbage\r\n"_ba} << false
                                   << u"Unreadable server response"_s << QByteArray();
    QTest::newRow("no answer at all") << Answer{QByteArray(), Then::Silence} << false
                                      << u"sent nothing for 1 seconds"_s << QByteArray();
    QTest::newRow("a continuation request for a complete command")
        << Answer{"+ go on\r\n"_ba} << false << u"waits for more of a complete command"_s
        << QByteArray();
    QByteArray flood;
    for (qsizetype i = 0; i <= ImapClient::MaxUntagged; ++i)
        flood += "* 1 EXISTS\r\n";
    QTest::newRow("a flood of responses, refused before its end")
        << Answer{flood, Then::Silence} << false << u"more than 100000 responses"_s << QByteArray();
    QTest::newRow("an endless line, refused before its end")
        << Answer{"* OK " + QByteArray(4 << 20, 'a'), Then::Silence} << false
        << u"longer than 65536 bytes"_s << QByteArray();
    // Small, so that it comes in one piece with the listing's answer.
    const QByteArray early = "Subject: Early\r\n\r\nNot asked for\r\n"_ba;
    QTest::newRow("a body sent before it was asked for, then none")
        << Answer{ok} << false << u"before it was asked for"_s
        << QByteArray("* 1 FETCH (UID 7 RFC822.SIZE " + QByteArray::number(early.size()) +
                      " BODY[] " + literal(early) + ")\r\n");
    const QByteArray begun = "* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[] " + literal(Message);
    QTest::newRow("a body begun before it was asked for, ended after")
        << Answer{begun.mid(1000) + ")\r\n" + ok} << false << u"before it was asked for"_s
        << begun.left(1000);
}

// The message counts only when it came whole, as the one asked for; after
// anything else the connection is dead, so that no removal can follow.
void TestHostileServers::imapFetch()
{
    QFETCH(Answer, answer);
    QFETCH(bool, whole);
    QFETCH(QString, says);
    QFETCH(QByteArray, early);

    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    // (The logon of each test goes another way: SASL-IR here.)
    server.setCapabilities({"IMAP4rev1", "UIDPLUS", "AUTH=PLAIN", "SASL-IR"});
    scriptOneMessageInbox(server, early);
    server.on("UID FETCH 7 ", answer);
    server.on("UID STORE", Answer{"$tag OK done\r\n"_ba});
    server.on("UID EXPUNGE", Answer{"* 1 EXPUNGE\r\n$tag OK done\r\n"_ba});
    const QString spool = m_dir.filePath(u"spool"_s);

    ImapStore store(profileFor(server), Password, {});
    QVERIFY2(store.open().ok(), "logon");
    QStringList keys;
    QVERIFY2(store.list(keys).ok(), "listing");
    QCOMPARE(keys, QStringList{u"7"_s});

    const Outcome fetched = store.fetch(u"7"_s, spool);
    const Outcome removed = store.remove(u"7"_s);
    if (whole) {
        QVERIFY2(fetched.ok(), qPrintable(fetched.description));
        QVERIFY(readFile(spool) == Message);
        QVERIFY2(removed.ok(), qPrintable(removed.description));
        return;
    }
    QCOMPARE(fetched.error, ErrorCode::NetworkError);
    QVERIFY2(fetched.description.contains(says), qPrintable(fetched.description));
    QVERIFY2(fetched.description.contains(u"127.0.0.1:"_s + QString::number(server.port())),
             qPrintable(fetched.description));
    QVERIFY(!removed.ok());
    const QList<QByteArray> commands = server.commands();
    QVERIFY2(!anyBeginsWith(commands, "UID STORE") && !anyBeginsWith(commands, "UID EXPUNGE") &&
                 !anyBeginsWith(commands, "EXPUNGE"),
             commands.join(" / ").constData());
}

void TestHostileServers::imapListing_data()
{
    QTest::addColumn<bool>("esearch");
    // The answer to each UID SEARCH: "$set" becomes the range asked for
    // ("1:500"), "$numbers" its numbers one by one.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("listed"); // -1: the listing fails

    const int most = int(ImapClient::MaxListed);
    QTest::newRow("ESEARCH: at most MaxListed of a billion are listed")
        << true << "* ESEARCH (TAG \"$tag\") UID ALL $set\r\n$tag OK done\r\n"_ba << most;
    QTest::newRow("ESEARCH answering every UID there can be is refused")
        << true << "* ESEARCH (TAG \"$tag\") UID ALL 1:4294967295\r\n$tag OK done\r\n"_ba << -1;
    QTest::newRow("ESEARCH answering another command counts for nothing")
        << true << "* ESEARCH (TAG \"X1\") UID ALL $set\r\n$tag OK done\r\n"_ba << -1;
    QTest::newRow("SEARCH in pieces: at most MaxListed of a billion are listed")
        << false << "* SEARCH $numbers\r\n$tag OK done\r\n"_ba << most;
    QByteArray tooMany = "* SEARCH";
    for (quint32 n = 1; n <= ImapClient::SearchPiece + 100; ++n)
        tooMany += ' ' + QByteArray::number(n);
    QTest::newRow("SEARCH answering more numbers than asked for is refused")
        << false << tooMany + "\r\n$tag OK done\r\n"
        << -1;
    QTest::newRow("SEARCH answering fewer than the mailbox holds is no complete listing")
        << false << "* SEARCH 1 2 3\r\n$tag OK done\r\n"_ba << -1;
}

// A server that announces a billion messages and answers the listing with
// whatever it likes costs at most MaxListed UIDs: the listing asks for no
// more and refuses answers that name more than it asked for.
void TestHostileServers::imapListing()
{
    QFETCH(bool, esearch);
    QFETCH(QByteArray, answer);
    QFETCH(int, listed);

    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    // AUTHENTICATE PLAIN, the credentials after "+ ".
    server.setCapabilities(esearch ? QList<QByteArray>{"IMAP4rev1", "AUTH=PLAIN", "ESEARCH"}
                                   : QList<QByteArray>{"IMAP4rev1", "AUTH=PLAIN"});
    server.on("SELECT", Answer{"* 1000000000 EXISTS\r\n$tag OK [READ-WRITE] selected\r\n"_ba});
    server.on("UID SEARCH", [answer](const QByteArray& command) {
        quint32 first = 0;
        quint32 last = 0;
        if (!askedRange(command, first, last))
            return Answer{"$tag BAD which messages?\r\n"_ba};
        QByteArray numbers;
        if (answer.contains("$numbers"))
            for (quint32 n = first; n <= last; ++n)
                numbers += (numbers.isEmpty() ? "" : " ") + QByteArray::number(n);
        QByteArray bytes = answer;
        bytes.replace("$set",
                      QByteArray(QByteArray::number(first) + ':' + QByteArray::number(last)));
        bytes.replace("$numbers", numbers);
        return Answer{bytes};
    });

    ImapStore store(profileFor(server), Password, {});
    QVERIFY2(store.open().ok(), "logon");
    QStringList keys;
    const Outcome status = store.list(keys);
    if (listed < 0) {
        QCOMPARE(status.error, ErrorCode::NetworkError);
    } else {
        QVERIFY2(status.ok(), qPrintable(status.description));
        QCOMPARE(keys.size(), listed);
        QCOMPARE(keys.first(), u"1"_s);
        QCOMPARE(keys.last(), QString::number(listed));
    }
    // Whatever the answers, nothing beyond MaxListed was asked for.
    quint32 highest = 0;
    for (const QByteArray& command : server.commands()) {
        quint32 first = 0;
        quint32 last = 0;
        if (command.startsWith("UID SEARCH") && askedRange(command, first, last))
            highest = std::max(highest, last);
    }
    QVERIFY(highest > 0);
    QVERIFY(highest <= ImapClient::MaxListed);
}

void TestHostileServers::imapRemoval_data()
{
    QTest::addColumn<bool>("uidplus");
    // What UID SEARCH DELETED finds, and the answers to our flag and to the
    // unflagging of others ("" for OK).
    QTest::addColumn<QByteArray>("flagged");
    QTest::addColumn<QByteArray>("ourFlagAnswer");
    QTest::addColumn<QByteArray>("unflagAnswer");
    QTest::addColumn<QList<QByteArray>>("after"); // the commands after the listing
    QTest::addColumn<bool>("removed");

    const QByteArray flag = "UID STORE 7 +FLAGS.SILENT (\\Deleted)";
    const QByteArray unflag = "UID STORE 3,9:10 -FLAGS.SILENT (\\Deleted)";
    const QByteArray reflag = "UID STORE 3,9:10 +FLAGS.SILENT (\\Deleted)";
    const QByteArray no = "$tag NO [CANNOT] not now\r\n";

    QTest::newRow("UIDPLUS: our message alone, by UID")
        << true << QByteArray() << QByteArray() << QByteArray()
        << QList<QByteArray>{flag, "UID EXPUNGE 7"} << true;
    QTest::newRow("no UIDPLUS, nothing else flagged: a plain EXPUNGE")
        << false << "7"_ba << QByteArray() << QByteArray()
        << QList<QByteArray>{flag, "UID SEARCH DELETED", "EXPUNGE"} << true;
    QTest::newRow("no UIDPLUS: others' \\Deleted messages are unflagged and flagged again")
        << false << "3 7 9 10"_ba << QByteArray() << QByteArray()
        << QList<QByteArray>{flag, "UID SEARCH DELETED", unflag, "EXPUNGE", reflag} << true;
    QTest::newRow("no UIDPLUS: a refused unflagging means no EXPUNGE")
        << false << "3 7 9 10"_ba << QByteArray() << no
        << QList<QByteArray>{flag, "UID SEARCH DELETED", unflag, reflag} << false;
    QTest::newRow("no UIDPLUS: a refused flag means no EXPUNGE")
        << false << "3 9 10"_ba << no << QByteArray() << QList<QByteArray>{flag} << false;
}

// Removing our message never expunges one that another client flagged
// \Deleted and may still want: the exact commands tell.
void TestHostileServers::imapRemoval()
{
    QFETCH(bool, uidplus);
    QFETCH(QByteArray, flagged);
    QFETCH(QByteArray, ourFlagAnswer);
    QFETCH(QByteArray, unflagAnswer);
    QFETCH(QList<QByteArray>, after);
    QFETCH(bool, removed);

    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    // LOGIN.
    server.setCapabilities(uidplus ? QList<QByteArray>{"IMAP4rev1", "UIDPLUS"}
                                   : QList<QByteArray>{"IMAP4rev1"});
    scriptOneMessageInbox(server);
    const QByteArray ok = "$tag OK done\r\n";
    server.on("UID SEARCH DELETED", Answer{"* SEARCH " + flagged + "\r\n" + ok});
    server.on("UID STORE", Answer{ok});
    server.on("UID STORE 7 +FLAGS", Answer{ourFlagAnswer.isEmpty() ? ok : ourFlagAnswer});
    server.on("UID STORE 3,9:10 -FLAGS", Answer{unflagAnswer.isEmpty() ? ok : unflagAnswer});
    server.on("UID EXPUNGE", Answer{"* 1 EXPUNGE\r\n" + ok});
    server.on("EXPUNGE", Answer{"* 1 EXPUNGE\r\n" + ok});

    {
        ImapStore store(profileFor(server), Password, {});
        QVERIFY2(store.open().ok(), "logon");
        QStringList keys;
        QVERIFY2(store.list(keys).ok(), "listing");
        // Flagged at once, expunged at the logoff.
        const Outcome status = store.remove(u"7"_s);
        const Outcome closed = store.close();
        QVERIFY2((status.ok() && closed.ok()) == removed,
                 qPrintable(status.description + u' ' + closed.description));
        // A flag refused on a connection that still works: that message's
        // own failure, so that the messages behind it go on.
        if (!ourFlagAnswer.isEmpty())
            QCOMPARE(status.error, ErrorCode::MessageRefused);
    }
    const QList<QByteArray> expected =
        QList<QByteArray>{"CAPABILITY", "SELECT INBOX", "UID SEARCH 1:1"} + after +
        QList<QByteArray>{"LOGOUT"};
    QCOMPARE(server.commands().join(" / "), expected.join(" / "));
}

// A batch's removals go as one STORE; refused, each message is flagged on
// its own, so that the refusal is only the refusing message's.
void TestHostileServers::imapBatchFlagRefused()
{
    ScriptedMailServer server(ScriptedMailServer::Protocol::Imap);
    QVERIFY(server.port() > 0);
    server.setCapabilities({"IMAP4rev1", "UIDPLUS"});
    server.on("SELECT", Answer{"* 2 EXISTS\r\n* OK [UIDVALIDITY 1] valid\r\n"
                               "$tag OK [READ-WRITE] selected\r\n"_ba});
    server.on("UID SEARCH", Answer{"* SEARCH 7 9\r\n$tag OK done\r\n"_ba});
    server.on("UID STORE 7,9 ", Answer{"$tag NO [CANNOT] one of them may not go\r\n"_ba});
    server.on("UID STORE 7 ", Answer{"$tag OK done\r\n"_ba});
    server.on("UID STORE 9 ", Answer{"$tag NO [CANNOT] this one may not go\r\n"_ba});
    server.on("UID EXPUNGE", Answer{"* 1 EXPUNGE\r\n$tag OK done\r\n"_ba});

    ImapStore store(profileFor(server), Password, {});
    QVERIFY2(store.open().ok(), "logon");
    QStringList keys;
    QVERIFY2(store.list(keys).ok(), "listing");
    store.removingNext(keys);
    QVERIFY(store.remove(u"7"_s).ok());
    QCOMPARE(store.remove(u"9"_s).error, ErrorCode::MessageRefused);
    QVERIFY(store.close().ok());
    QCOMPARE(server.commands().join(" / "),
             "CAPABILITY / SELECT INBOX / UID SEARCH 1:2 / UID STORE 7,9 +FLAGS.SILENT "
             "(\\Deleted) / UID STORE 7 +FLAGS.SILENT (\\Deleted) / UID STORE 9 +FLAGS.SILENT "
             "(\\Deleted) / UID EXPUNGE 7 / LOGOUT"_ba);
}

void TestHostileServers::pop3Fetch_data()
{
    QTest::addColumn<Answer>("answer"); // to RETR 1
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("says");

    QTest::newRow("the whole message is taken")
        << Answer{"+OK message follows\r\n" + Message + ".\r\n"} << true << QString();
    QTest::newRow("cut off before its terminating line by the end of the connection")
        << Answer{"+OK message follows\r\n" + Message.left(CutSize), Then::Close} << false
        << u"29730"_s;
    QTest::newRow("cut off before its terminating line, then silence")
        << Answer{"+OK message follows\r\n" + Message.left(CutSize), Then::Silence} << false
        << u"sent nothing for 1 seconds"_s;
    QTest::newRow("a terminating line ended by a bare LF ends nothing")
        << Answer{"+OK message follows\r\n" + Message + ".\n", Then::Close} << false
        << u"cut off after 30001 bytes"_s;
    QTest::newRow("garbage instead of a status")
        << Answer{"\x01\x02\xfe\xff garbage\r\n"_ba} << false << u"Not a POP3 status line"_s;
    QTest::newRow("the end of the connection instead of an answer")
        << Answer{QByteArray(), Then::Close} << false << u"ended before the server answered"_s;
    QTest::newRow("an endless line, refused before its end")
        << Answer{"+OK message follows\r\n" + QByteArray(4 << 20, 'a'), Then::Silence} << false
        << u"A message line longer than 1048576 bytes"_s;
}

// A POP3 message counts only with its terminating line; when it does not
// come, nothing is marked for deletion.
void TestHostileServers::pop3Fetch()
{
    QFETCH(Answer, answer);
    QFETCH(bool, whole);
    QFETCH(QString, says);

    ScriptedMailServer server(ScriptedMailServer::Protocol::Pop3);
    QVERIFY(server.port() > 0);
    server.setCapabilities({"SASL PLAIN", "UIDL"}); // AUTH PLAIN (USER and PASS elsewhere)
    scriptOneMessageMailbox(server, "id-1");
    server.on("RETR 1", answer);
    server.on("DELE 1", Answer{"+OK marked\r\n"_ba});
    const QString spool = m_dir.filePath(u"spool"_s);

    QSet<QByteArray> uncommitted;
    {
        Pop3Store store(profileFor(server), Password, {}, uncommitted);
        QVERIFY2(store.open().ok(), "logon");
        QStringList keys;
        QVERIFY2(store.list(keys).ok(), "listing");
        QCOMPARE(keys, QStringList{u"1"_s});

        const Outcome fetched = store.fetch(u"1"_s, spool);
        const Outcome removed = store.remove(u"1"_s);
        const Outcome closed = store.close();
        if (whole) {
            QVERIFY2(fetched.ok(), qPrintable(fetched.description));
            QVERIFY(readFile(spool) == Message);
            QVERIFY2(removed.ok(), qPrintable(removed.description));
            QVERIFY2(closed.ok(), qPrintable(closed.description));
            QCOMPARE(server.commands().join(" / "), "LIST / UIDL / RETR 1 / DELE 1 / QUIT"_ba);
            return;
        }
        QCOMPARE(fetched.error, ErrorCode::NetworkError);
        QVERIFY2(fetched.description.contains(says), qPrintable(fetched.description));
        QVERIFY2(fetched.description.contains(u"127.0.0.1:"_s + QString::number(server.port())),
                 qPrintable(fetched.description));
        QVERIFY(!removed.ok());
        QVERIFY2(closed.ok(), "nothing was marked, so nothing can be lost");
    }
    QVERIFY(uncommitted.isEmpty());
    const QList<QByteArray> commands = server.commands();
    QVERIFY2(!anyBeginsWith(commands, "DELE"), commands.join(" / ").constData());
}

void TestHostileServers::pop3UnconfirmedQuit_data()
{
    QTest::addColumn<Answer>("quitAnswer"); // at the first logoff
    // The UIDL lines at the second logon (message 1 was "id-1" at the first).
    QTest::addColumn<QByteArray>("secondListing");
    QTest::addColumn<int>("listed");          // the messages the second logon hands out
    QTest::addColumn<QByteArray>("commands"); // of the second logon

    const Answer refused{"-ERR [SYS/TEMP] could not commit\r\n"_ba};
    QTest::newRow("QUIT refused, the message still listed")
        << refused << "1 id-1"_ba << 0 << "LIST / UIDL / DELE 1 / QUIT"_ba;
    QTest::newRow("the connection ended before +OK, the message still listed")
        << Answer{QByteArray(), Then::Close} << "1 id-1"_ba << 0
        << "LIST / UIDL / DELE 1 / QUIT"_ba;
    QTest::newRow("QUIT never answered, the message still listed")
        << Answer{QByteArray(), Then::Silence} << "1 id-1"_ba << 0
        << "LIST / UIDL / DELE 1 / QUIT"_ba;
    QTest::newRow("QUIT refused, the message still listed beside a new one")
        << refused << "1 id-1\r\n2 id-2"_ba << 1 << "LIST / UIDL / DELE 1 / RETR 2 / QUIT"_ba;
    QTest::newRow("QUIT refused, another message under the same number")
        << refused << "1 id-2"_ba << 1 << "LIST / UIDL / RETR 1 / QUIT"_ba;
    // Ids are unique in a mailbox; one the server gives to two messages
    // tells neither which was taken: taking one twice is better than
    // deleting one never taken.
    QTest::newRow("QUIT refused, its id now given to two messages")
        << refused << "1 id-1\r\n2 id-1"_ba << 2 << "LIST / UIDL / RETR 1 / QUIT"_ba;
}

// A logoff whose QUIT the server did not confirm says that the deletions may
// not have happened; the next logon of the same session deletes the message
// again without taking it a second time, as long as the server lists it by
// the same unique id.
void TestHostileServers::pop3UnconfirmedQuit()
{
    QFETCH(Answer, quitAnswer);
    QFETCH(QByteArray, secondListing);
    QFETCH(int, listed);
    QFETCH(QByteArray, commands);

    ScriptedMailServer server(ScriptedMailServer::Protocol::Pop3);
    QVERIFY(server.port() > 0);
    scriptOneMessageMailbox(server, "id-1", 1);
    QByteArray sizes;
    for (const QByteArray& line : secondListing.split('\n'))
        sizes += line.left(line.indexOf(' ')) + ' ' + QByteArray::number(Message.size()) + "\r\n";
    server.on("LIST", Answer{"+OK\r\n" + sizes + ".\r\n"});
    server.on("UIDL", Answer{"+OK\r\n" + secondListing + "\r\n.\r\n"});
    server.on("RETR", Answer{"+OK message follows\r\n" + Message + ".\r\n"});
    server.on("DELE", Answer{"+OK marked\r\n"_ba});
    server.on("QUIT", quitAnswer, 1);
    writeProfile(server);

    MailSession session;
    Outcome status = session.Logon(u"Trial"_s, Password);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), 1);
    std::unique_ptr<ReceivedMessage> message;
    status = session.Inbox().GetFirst(message);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QCOMPARE(message->Subject(), u"Hostile"_s);
    QVERIFY(message->Delete().ok());
    message.reset();
    status = session.Logoff();
    QCOMPARE(status.error, ErrorCode::NetworkError);
    QVERIFY2(status.description.startsWith(u"The server may not have deleted the message"_s),
             qPrintable(status.description));
    QCOMPARE(server.commands(0).join(" / "), "LIST / UIDL / RETR 1 / DELE 1 / QUIT"_ba);

    status = session.Logon(u"Trial"_s, Password);
    QVERIFY2(status.ok(), qPrintable(status.description));
    QVERIFY(session.Inbox().LoadMessages().ok());
    QCOMPARE(session.Inbox().Count(), listed);
    status = session.Inbox().GetFirst(message);
    if (listed == 0)
        QCOMPARE(status.error, ErrorCode::NotFound);
    else
        QVERIFY2(status.ok(), qPrintable(status.description));
    message.reset();
    QVERIFY(session.Logoff().ok());
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.commands(1).join(" / "), commands);
}

QTEST_GUILESS_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"
