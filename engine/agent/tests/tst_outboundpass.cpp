/*
 * Runs the agent's outbound pass against a fixture profile whose sent mail goes to a local
 * maildir, which sent() reads back. run() writes the profile, starts or restarts the agent and
 * waits for it to stop. Each test then checks the log lines, what is left in the outbound folder
 * and what a reader receives. The cases cover a plain send, resending after a crash, renaming
 * after sending, and refused or bad information files. They also cover long items, private files
 * named as attachments, names that are not UTF-8, a stop between two files, and files that are
 * still being written or are locked.
 */
#include "agent.h"
#include "agentfixture.h"
#include "infofile.h"
#include "mailsession.h"
#include "messageboxrecorder.h"
#include "settingsstore.h"
#include "statestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Subject and text default to empty, which still writes their fields with nothing between the
// brackets.
QByteArray infoFile(const QByteArray& to, const QByteArray& file, const QByteArray& subject = {},
                    const QByteArray& text = {})
{
    return "TO:[" + to + "]\nFILE:[" + file + "]\nSUBJ:[" + subject + "]\nMSG:[" + text + "]\n";
}

} // namespace

// The outbound pass on the embedded default: information files sent into a
// local maildir.
class TestOutboundPass : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sendsAndDeletes();
    void sentAgainWithTheSameMessageId_data();
    void sentAgainWithTheSameMessageId();
    void renamesAfterSending_data();
    void renamesAfterSending();
    void badFiles_data();
    void badFiles();
    void renamedTypeTakenAgainIsRefused();
    void longItems_data();
    void longItems();
    void twoRecipients();
    void deleteAttachmentOnlyAfterSending();
    void privateFilesAreNeverSent_data();
    void privateFilesAreNeverSent();
    void namesInOtherCodePages_data();
    void namesInOtherCodePages();
    void emptyOutboundFolderLogsNothing();
    void stopBetweenTwoFiles_data();
    void stopBetweenTwoFiles();
    void fileBeingWrittenWaits();
    void lockedFileWaits();

private:
    // Writes the profile first, so changes a test made to m_profile apply. The first call loads
    // the agent and later calls restart it; either way it returns once the agent is back at
    // NotRunning, waiting at most 10 s.
    void run();
    QString out(const QString& name = {}) const;
    // Every message in the receiving profile's inbox, taken one by one with GetFirst. Empty when
    // the logon or the load fails.
    std::vector<std::unique_ptr<ReceivedMessage>> sent();

    // A fresh fixture for every test, made in init.
    std::unique_ptr<AgentFixture> m_f;
    std::unique_ptr<Agent> m_agent;
    // The sending profile that run() writes, changed per test before it runs.
    ProfileRecord m_profile;
    MailSession m_reader;
};

void TestOutboundPass::init()
{
    m_f = std::make_unique<AgentFixture>();
    m_profile = m_f->sendingProfile(u"Sales"_s);
    // Binary content with a NUL and a 0xFF byte. The explicit length of 11 keeps the bytes after
    // the NUL, and sendsAndDeletes checks them after the round trip.
    QVERIFY(m_f->writeFile(u"Sales/out/data.bin"_s, QByteArray("\x00\x01\xff payload", 11)));
}

void TestOutboundPass::cleanup()
{
    // Set by privateFilesAreNeverSent. Unset here so that it does not reach the next test.
    qunsetenv("POSTWICK_STATE_DIR");
    m_reader.Logoff();
    m_agent.reset();
    m_f.reset();
}

QString TestOutboundPass::out(const QString& name) const
{
    return m_f->path(u"Sales/out"_s) + (name.isEmpty() ? QString() : u'/' + name);
}

void TestOutboundPass::run()
{
    QVERIFY(m_f->writeProfiles({m_profile}));
    if (m_agent)
        m_agent->startOrStop();
    else
        m_agent.reset(m_f->load());
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), qint32(Agent::NotRunning), 10000);
}

std::vector<std::unique_ptr<ReceivedMessage>> TestOutboundPass::sent()
{
    std::vector<std::unique_ptr<ReceivedMessage>> messages;
    if (!m_reader.Logon(u"SalesSent"_s, "").ok() || !m_reader.Inbox().LoadMessages().ok())
        return messages;
    for (qint32 i = 0; i < m_reader.Inbox().Count(); ++i) {
        std::unique_ptr<ReceivedMessage> m;
        if (!m_reader.Inbox().GetFirst(m).ok())
            break;
        m->Delete(); // so that GetFirst moves on; the test keeps the object
        messages.push_back(std::move(m));
    }
    return messages;
}

void TestOutboundPass::sendsAndDeletes()
{
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           infoFile("a@example.com", "data.bin", "Order 42", "Please ship")));
    // With no subject line configured, the subject in the file is not used and the message goes
    // without one.
    m_profile.SubjectLine = 0; // no subject configured
    run();
    // The whole log, line by line, so any extra or missing line fails.
    QCOMPARE(m_f->log(),
             Info(Started() << u"Starting Session with the Profile: SalesOut"_s
                            << u"Processing File: "_s + out(u"ORDER.INF"_s)
                            << u"Destination Address: a@example.com"_s
                            << u"Attachment File: data.bin"_s << u"Message Successfully Sent"_s
                            << u"Stopping Session with the Profile: SalesOut"_s
                            << u"Postwick Agent Stopped"_s));
    QVERIFY(!QFile::exists(out(u"ORDER.INF"_s)));
    // Only the information file is deleted; the attachment stays.
    QVERIFY(QFile::exists(out(u"data.bin"_s)));

    const auto messages = sent();
    QCOMPARE(messages.size(), size_t(1));
    const ReceivedMessage& m = *messages[0];
    QCOMPARE(m.Sender()->Name, u"Sales desk"_s);
    QCOMPARE(m.Sender()->Address, u"sales@example.com"_s);
    QCOMPARE(m.Subject(), QString());
    QCOMPARE(m.Text(), u"Please ship\n \n"_s); // the text, a line break and a blank
    QCOMPARE(m.Attachments().Count(), 1);
    QCOMPARE(m.Attachments().Item(1).LongFileName(), u"data.bin"_s);
    // Writes the received attachment back out to compare its bytes with what was sent.
    QVERIFY(m.Attachments().Item(1).WriteToFile(m_f->path(u"back.bin"_s)).ok());
    QFile back(m_f->path(u"back.bin"_s));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray("\x00\x01\xff payload", 11));
}

void TestOutboundPass::sentAgainWithTheSameMessageId_data()
{
    QTest::addColumn<QString>("changed");
    QTest::newRow("the same files: the Message-ID it went with") << QString();
    QTest::newRow("the information file written anew: a new Message-ID") << u"info"_s;
    QTest::newRow("its attachment written anew: a new Message-ID") << u"attachment"_s;
}

// An engine killed after the server took a message and before it recorded
// that, sends it again at the next start: with the Message-ID it made
// durable before sending, so that a receiver can tell it is the same.
void TestOutboundPass::sentAgainWithTheSameMessageId()
{
    QFETCH(QString, changed);
    const QString info = out(u"ORDER.INF"_s);
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           infoFile("a@example.com", "data.bin", "Order 42", "Please ship")));
    // Device, inode, size and modification time in nanoseconds for a file. A `later` of 1 makes
    // the recorded time differ from the file's, as if it had been written anew since.
    const auto identityOf = [](const QString& path, qint64 later) -> QByteArray {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return QByteArray::number(quint64(st.st_dev)) + ' ' +
               QByteArray::number(quint64(st.st_ino)) + ' ' +
               QByteArray::number(qint64(st.st_size)) + ' ' +
               QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec +
                                  later);
    };
    // One identity per line: the information file, then its attachment.
    const QByteArray identities = identityOf(info, changed == u"info" ? 1 : 0) + '\n' +
                                  identityOf(out(u"data.bin"_s), changed == u"attachment" ? 1 : 0);

    {
        std::unique_ptr<StateStore> store;
        // Records, before the agent runs, the entry a killed earlier run would have left. It holds
        // the information file's path, both identities and the Message-ID it made.
        QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
        QVERIFY(store
                    ->put("sending-files", QFile::encodeName(info),
                          QByteArray(identities + "\npw.earlier.1"))
                    .ok());
        QVERIFY(store->commit().ok());
    }
    // The entry's identities match the files only in the row where nothing changed.
    run();

    QVERIFY(!QFile::exists(info));
    QStringList delivered;
    // The message may have been moved from new to cur.
    for (const QString& sub : {u"new"_s, u"cur"_s}) {
        for (const QString& name : QDir(m_f->path(u"Sales/sent/"_s + sub)).entryList(QDir::Files))
            delivered.append(m_f->path(u"Sales/sent/"_s + sub + u'/' + name));
    }
    QCOMPARE(delivered.size(), 1);
    QFile message(delivered.constFirst());
    QVERIFY(message.open(QIODevice::ReadOnly));
    // Lowercased so the header's name matches whatever case it was written in. The expected ID is
    // compared in lowercase too.
    const QByteArray head = message.read(4096).toLower();
    // The earlier Message-ID is reused only when neither file changed; otherwise a new one is
    // made.
    QCOMPARE(head.contains("\r\nmessage-id: <pw.earlier.1@example.com>\r\n"), changed.isEmpty());
    QVERIFY(head.contains("\r\nmessage-id: <"));
    std::unique_ptr<StateStore> store;
    QVERIFY(StateStore::open(DefaultStateFolder(), store).ok());
    // Once the message is sent, the entry is removed.
    QVERIFY(store->keys("sending-files").isEmpty());
}

void TestOutboundPass::renamesAfterSending_data()
{
    // Names made in the outbound folder first; a trailing slash makes a folder.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("renamed");
    QTest::newRow("to the renamed type") << QStringList() << u"ORDER.PRC"_s;
    QTest::newRow("under a free name") << QStringList{u"ORDER.PRC"_s} << u"1-ORDER.PRC"_s;
    // ORDER.PRC is a file and 1-ORDER.PRC a folder, so both are taken and the next free name is
    // 2-ORDER.PRC.
    QTest::newRow("a hidden or other kind of entry counts as taken")
        << QStringList{u"ORDER.PRC"_s, u"1-ORDER.PRC/"_s} << u"2-ORDER.PRC"_s;
}

void TestOutboundPass::renamesAfterSending()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, renamed);
    for (const QString& name : existing) {
        if (name.endsWith(u'/'))
            QVERIFY(QDir().mkpath(out(name)));
        else
            QVERIFY(m_f->writeFile(u"Sales/out/"_s + name, "older"));
    }
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile("a@example.com", "data.bin")));
    m_profile.RenamedFileType = "*.PRC";
    run();
    QVERIFY(!QFile::exists(out(u"ORDER.INF"_s)));
    QFile f(out(renamed));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The renamed file is the information file itself.
    QVERIFY(f.readAll().startsWith("TO:[a@example.com]"));
    QCOMPARE(sent().size(), size_t(1));
}

void TestOutboundPass::badFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("lines"); // after "Processing File: ..."
    QTest::addColumn<QString>("bad");

    // %OUT% stands for the outbound folder and is replaced when the expected log is built.
    const QString path = u"%OUT%/ORDER.INF"_s;
    QTest::newRow("no address") << "FILE:[data.bin]\n"_ba << QStringList()
                                << QStringList{Err + u"Invalid Destination Address In File: "_s +
                                               path}
                                << u"ORDER.BAD"_s;
    QTest::newRow("no attachment name")
        << "TO:[a@example.com]\n"_ba << QStringList()
        << QStringList{Err + u"Invalid Attachment Name In File: "_s + path} << u"ORDER.BAD"_s;
    // ORDER.BAD is already there, so the bad file becomes 1-ORDER.BAD.
    QTest::newRow("attachment missing, BAD already there")
        << infoFile("a@example.com", "gone.bin") << QStringList{u"ORDER.BAD"_s}
        << QStringList{u"INFORMATION: Destination Address: a@example.com"_s,
                       u"INFORMATION: Attachment File: gone.bin"_s,
                       Err + u"Attachment File Not Found: %OUT%/gone.bin"_s}
        << u"1-ORDER.BAD"_s;
    // The empty recipient after the last semicolon makes the whole address list fail, after it has
    // been logged.
    QTest::newRow("trailing semicolon adds an empty recipient")
        << infoFile("a@example.com;b@example.com;", "data.bin") << QStringList()
        << QStringList{u"INFORMATION: Destination Address: a@example.com;b@example.com;"_s,
                       u"INFORMATION: Attachment File: data.bin"_s,
                       Err + u"Destination Address Not Found or Invalid: "
                             u"\"a@example.com;b@example.com;\""_s}
        << u"ORDER.BAD"_s;
    // The CR in the address refuses it before any Destination Address line is logged.
    QTest::newRow("a header smuggled into the address")
        << infoFile("a@example.com\rBcc: x@example.com", "data.bin") << QStringList()
        << QStringList{Err + u"Invalid Destination Address In File: "_s + path} << u"ORDER.BAD"_s;
}

void TestOutboundPass::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, lines);
    QFETCH(QString, bad);
    for (const QString& name : existing)
        QVERIFY(m_f->writeFile(u"Sales/out/"_s + name, "older"));
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, content));
    // With error messages shown, each bad file shows one message box, which the recorder catches.
    m_f->setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    MessageBoxRecorder boxes;
    run();

    QStringList expected = Info(Started() << u"Starting Session with the Profile: SalesOut"_s
                                          << u"Processing File: "_s + out(u"ORDER.INF"_s));
    for (const QString& line : lines)
        expected.append(QString(line).replace(u"%OUT%"_s, out()));
    expected +=
        Info({u"Changing File Name To: "_s + out(bad),
              u"Stopping Session with the Profile: SalesOut"_s, u"Postwick Agent Stopped"_s});
    QCOMPARE(m_f->log(), expected);
    QVERIFY(QFile::exists(out(bad)));
    QVERIFY(!QFile::exists(out(u"ORDER.INF"_s)));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(sent().size(), size_t(0));
}

void TestOutboundPass::renamedTypeTakenAgainIsRefused()
{
    // "*" would take ORDER.PRC again at the next cycle, and 1-ORDER.PRC
    // after it, sending the same order at every cycle.
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s, infoFile("a@example.com", "data.bin")));
    // "*" would also match ORDER.PRC, so the profile is refused before any file is processed and
    // the INF stays.
    m_profile.InfoFileType = "*";
    m_profile.RenamedFileType = "*.PRC";
    run();
    const QStringList log = m_f->log();
    QVERIFY(log.contains(Err + u"Profile Not Used, Its Renamed Files Would Be Sent Again: "
                               u"SalesOut (* renamed to *.PRC)"_s));
    QVERIFY(log.contains(u"INFORMATION: There Not Exist Active Profiles"_s));
    QVERIFY(log.filter(u"Processing File"_s).isEmpty());
    QVERIFY(QFile::exists(out(u"ORDER.INF"_s)));
    QCOMPARE(sent().size(), size_t(0));
}

void TestOutboundPass::longItems_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refusal"); // "" when sent whole

    // "MSG:[" and "]" around the text: the longest line kept whole.
    const qsizetype longest = InfoFile::MaxLineBytes - 6;
    QTest::newRow("a text line of the longest kept goes whole")
        << "s"_ba << QByteArray(longest, 'w') << QString();
    QTest::newRow("a text line longer than kept is refused")
        << "s"_ba << QByteArray(longest + 1, 'w') << u"Message Text Too Long In File: "_s;
    // MaxLineBytes bytes of subject plus "SUBJ:[" and "]" go 7 bytes past the limit.
    QTest::newRow("a subject of 1 MiB is refused")
        << QByteArray(InfoFile::MaxLineBytes, 's') << "t"_ba << u"Subject Too Long In File: "_s;
    QByteArray words;
    for (int i = 0; i < 2000; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    QTest::newRow("a long subject of words goes whole") << words.trimmed() << "t"_ba << QString();
    // 5000 bytes with no blank: the subject must come back whole, not cut.
    QTest::newRow("a long subject without a blank goes whole")
        << QByteArray(5000, 'x') << "t"_ba << QString();
}

void TestOutboundPass::longItems()
{
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           infoFile("a@example.com", "data.bin", subject, text)));
    run();
    const auto messages = sent();
    if (!refusal.isEmpty()) {
        // Never sent cut, nor logged as sent.
        const QStringList log = m_f->log();
        QVERIFY(log.contains(Err + refusal + out(u"ORDER.INF"_s)));
        QVERIFY(!log.contains(u"INFORMATION: Message Successfully Sent"_s));
        QVERIFY(QFile::exists(out(u"ORDER.BAD"_s)));
        QCOMPARE(messages.size(), size_t(0));
        return;
    }
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(messages[0]->Subject(), QString::fromUtf8(subject));
    // The received text has "\n \n" after it, as in sendsAndDeletes.
    QCOMPARE(messages[0]->Text(), QString::fromUtf8(text) + u"\n \n"_s);
}

void TestOutboundPass::twoRecipients()
{
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           infoFile("a@example.com;b@example.com", "data.bin", "S")));
    run();
    // One message, both recipients in its header.
    const QStringList files = QDir(m_f->path(u"Sales/sent/new"_s)).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile raw(m_f->path(u"Sales/sent/new/"_s) + files[0]);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // The semicolon-separated recipients become one To field, separated by a comma and a blank.
    QVERIFY(raw.readAll().contains("\r\nTo: a@example.com, b@example.com\r\n"));
}

void TestOutboundPass::deleteAttachmentOnlyAfterSending()
{
    // With DeleteAttachment set, the attachment goes once a message carrying it is sent.
    m_profile.DeleteAttachment = Flag::True;
    // An invalid address is refused before sending, so the attachment must survive this first
    // cycle.
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s, infoFile("not an address", "data.bin")));
    run();
    QVERIFY(QFile::exists(out(u"data.bin"_s))); // not sent: kept
    QVERIFY(m_f->writeFile(u"Sales/out/B.INF"_s, infoFile("a@example.com", "data.bin")));
    run();
    QVERIFY(!QFile::exists(out(u"data.bin"_s)));
    QCOMPARE(sent().size(), size_t(1));
}

void TestOutboundPass::privateFilesAreNeverSent_data()
{
    // %ROOT% stands for the fixture's root folder.
    QTest::addColumn<QString>("attachment"); // as the information file names it
    QTest::addColumn<QString>("target");     // the file it reaches
    // "symlink" or "hard link" makes that entry at the attachment's name; empty means the name
    // reaches the target directly.
    QTest::addColumn<QString>("how");        // what stands at the attachment's name
    QTest::addColumn<QString>("reason");     // "" when it is sent

    QTest::newRow("a file in the configuration folder")
        << u"%ROOT%/config/notes.txt"_s << u"config/notes.txt"_s << QString()
        << u"It Is In The Configuration Folder"_s;
    QTest::newRow("a symbolic link to the profile file")
        << u"profile.txt"_s << u"config/PWick2Pf.cfg"_s << u"symlink"_s
        << u"It Is The Profile File"_s;
    QTest::newRow("a hard link to the messaging profiles")
        << u"profiles.txt"_s << u"config/mailprofiles.conf"_s << u"hard link"_s
        << u"It Is The Messaging Profiles File"_s;
    QTest::newRow("a hard link to the settings") << u"settings.txt"_s << u"config/settings.conf"_s
                                                 << u"hard link"_s << u"It Is The Settings File"_s;
    // From the outbound folder, two levels up is the fixture root, so the path reaches
    // state/extra.txt.
    QTest::newRow("a path with .. into the state folder")
        << u"../../state/extra.txt"_s << u"state/extra.txt"_s << QString()
        << u"It Is In The Agent's State Folder"_s;
    QTest::newRow("a hard link to the state log")
        << u"state.txt"_s << u"state/state.log"_s << u"hard link"_s
        << u"It Is The Agent's State Log"_s;
    QTest::newRow("an ordinary file is sent and deleted")
        << u"data.bin"_s << u"Sales/out/data.bin"_s << QString() << QString();
}

// Whoever may write an information file must not get the passwords mailed
// to them, nor have the agent's memory deleted.
void TestOutboundPass::privateFilesAreNeverSent()
{
    QFETCH(QString, attachment);
    QFETCH(QString, target);
    QFETCH(QString, how);
    QFETCH(QString, reason);

    // The state folder goes under the fixture root, so its state log is a file the rows can link
    // to.
    qputenv("POSTWICK_STATE_DIR", QFile::encodeName(m_f->path(u"state"_s)));
    m_profile.DeleteAttachment = Flag::True;
    QVERIFY(m_f->writeProfiles({m_profile}));
    // The agent runs once with the state folder in place, so the state log exists before the links
    // below are made to it.
    m_agent.reset(m_f->load()); // makes the state log
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    QVERIFY(m_f->writeFile(u"config/notes.txt"_s, "private"));
    QVERIFY(m_f->writeFile(u"state/extra.txt"_s, "private"));
    QVERIFY(QFile::exists(m_f->path(target)));

    // path(QString()) ends in a slash, which chopped(1) removes before it replaces %ROOT%.
    attachment.replace(u"%ROOT%"_s, m_f->path(QString()).chopped(1));
    // An absolute name is used as it is; any other name is relative to the outbound folder.
    const QString named = attachment.startsWith(u'/') ? attachment : out(attachment);
    if (how == u"symlink")
        QVERIFY(QFile::link(m_f->path(target), named));
    else if (how == u"hard link")
        QCOMPARE(::link(QFile::encodeName(m_f->path(target)).constData(),
                        QFile::encodeName(named).constData()),
                 0);
    QVERIFY(m_f->writeFile(u"Sales/out/ORDER.INF"_s,
                           infoFile("a@example.com", attachment.toUtf8(), "S")));
    // startOrStop rather than run(), so the profiles are not written again.
    m_agent->startOrStop(); // the profile file as it was
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));

    const QStringList log = m_f->log();
    if (reason.isEmpty()) {
        QCOMPARE(sent().size(), size_t(1));
        // The ordinary file is sent, then deleted because DeleteAttachment is set.
        QVERIFY(!QFile::exists(m_f->path(target)));
        return;
    }
    QVERIFY2(log.contains(Err + u"Attachment File Not Sent, "_s + reason + u": "_s + named),
             qPrintable(log.join(u'\n')));
    QVERIFY(!log.contains(u"INFORMATION: Message Successfully Sent"_s));
    QCOMPARE(sent().size(), size_t(0));
    QVERIFY(QFile::exists(out(u"ORDER.BAD"_s)));
    // Neither the name the file gave nor what it reaches is deleted or moved.
    QVERIFY(QFileInfo(named).exists());
    QVERIFY(QFile::exists(m_f->path(target)));
}

void TestOutboundPass::namesInOtherCodePages_data()
{
    QTest::addColumn<QByteArray>("infoName");
    QTest::addColumn<QByteArray>("named");    // the attachment and subject in the file
    QTest::addColumn<QByteArray>("diskName"); // the attachment's name on disk, if any
    QTest::addColumn<QString>("line");        // the log line that says what became of it

    // The same word as UTF-8 bytes and as Latin-1 bytes; either spelling of the name or the
    // contents must find the same file.
    const QByteArray utf8 = "Gr\xc3\xb6\xc3\x9f"
                            "e"_ba;
    const QByteArray latin1 = "Gr\xf6\xdf"
                              "e"_ba;
    QTest::newRow("UTF-8 file, UTF-8 name") << "ORDER.INF"_ba << utf8 << utf8 << QString();
    QTest::newRow("Latin-1 file, Latin-1 name") << "ORDER.INF"_ba << latin1 << latin1 << QString();
    QTest::newRow("Latin-1 file, UTF-8 name") << "ORDER.INF"_ba << latin1 << utf8 << QString();
    QTest::newRow("UTF-8 file, Latin-1 name") << "ORDER.INF"_ba << utf8 << latin1 << QString();
    // The information file's own name is not UTF-8, and the log shows its byte escaped.
    QTest::newRow("an information file named in Latin-1")
        << "caf\xe9.INF"_ba << latin1 << latin1
        << u"INFORMATION: Processing File: %OUT%/caf\\xE9.INF"_s;
    // With no file under either spelling, the error names both names that were tried.
    QTest::newRow("neither name on disk: both are named")
        << "ORDER.INF"_ba << latin1 << QByteArray()
        << Err + u"Attachment File Not Found: %OUT%/Größe (Nor As %OUT%/Gr\\xF6\\xDFe)"_s;
}

// Names are bytes: a Latin-1 program names its files, and writes its
// information files, in Latin-1.
void TestOutboundPass::namesInOtherCodePages()
{
    QFETCH(QByteArray, infoName);
    QFETCH(QByteArray, named);
    QFETCH(QByteArray, diskName);
    QFETCH(QString, line);

    const QByteArray folder = QFile::encodeName(out()) + '/';
    // Creates the file through ::open with the raw bytes as its name, which a QString path cannot
    // hold when it is not UTF-8.
    const auto writeRaw = [](const QByteArray& path, const QByteArray& content) {
        QFile f;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return fd >= 0 && f.open(fd, QIODevice::WriteOnly, QFile::AutoCloseHandle) &&
               f.write(content) == content.size();
    };
    const auto exists = [](const QByteArray& path) {
        return ::access(path.constData(), F_OK) == 0;
    };
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto removeRaw = qScopeGuard([&] {
        // chopped(3) drops "INF", leaving the base for the PRC and BAD names.
        const QByteArray base = infoName.chopped(3);
        for (const QByteArray& name :
             QByteArrayList{infoName, base + "PRC", base + "BAD", diskName})
            ::unlink(QByteArray(folder + name).constData());
    });
    if (!diskName.isEmpty())
        QVERIFY(writeRaw(folder + diskName, "contents"));
    // The same bytes serve as both attachment name and subject.
    QVERIFY(writeRaw(folder + infoName, infoFile("a@example.com", named, named)));
    m_profile.RenamedFileType = "*.PRC";
    m_profile.DeleteAttachment = Flag::True;
    run();

    const QStringList log = m_f->log();
    if (!line.isEmpty())
        QVERIFY2(log.contains(line.replace(u"%OUT%"_s, out())), qPrintable(log.join(u'\n')));
    // Sent or bad, the information file is gone from its name.
    QVERIFY(!exists(folder + infoName));
    const auto messages = sent();
    if (diskName.isEmpty()) {
        QVERIFY(exists(folder + infoName.chopped(3) + "BAD"));
        QCOMPARE(messages.size(), size_t(0));
        return;
    }
    QVERIFY(exists(folder + infoName.chopped(3) + "PRC"));
    QVERIFY(!exists(folder + diskName));
    QCOMPARE(messages.size(), size_t(1));
    // Whichever encoding the file used, the reader gets the same decoded subject and attachment
    // name.
    QCOMPARE(messages[0]->Subject(), u"Größe"_s);
    QCOMPARE(messages[0]->Attachments().Count(), 1);
    QCOMPARE(messages[0]->Attachments().Item(1).LongFileName(), u"Größe"_s);
}

void TestOutboundPass::emptyOutboundFolderLogsNothing()
{
    // A file that is not an information file is left alone, and no session lines are logged.
    QVERIFY(m_f->writeFile(u"Sales/out/notes.txt"_s, "not an information file"));
    run();
    QCOMPARE(m_f->log(), Info(Started() << u"Postwick Agent Stopped"_s));
}

void TestOutboundPass::stopBetweenTwoFiles_data()
{
    QTest::addColumn<QString>("autoExit");
    QTest::newRow("running at an interval") << u"100"_s;
    QTest::newRow("one cycle: stopped once, not twice") << u"-1"_s;
}

void TestOutboundPass::stopBetweenTwoFiles()
{
    QFETCH(QString, autoExit);
    QVERIFY(m_f->writeFile(u"Sales/out/A.INF"_s, infoFile("a@example.com", "data.bin")));
    QVERIFY(m_f->writeFile(u"Sales/out/B.INF"_s, infoFile("b@example.com", "data.bin")));
    // The row's AutoExit setting: an interval in one row, a single cycle in the other.
    m_f->setting(SettingsStore::AutoExit, autoExit);
    QVERIFY(m_f->writeProfiles({m_profile}));
    // The stop arrives while the first file is sent.
    bool armed = true;
    AgentFixture* f = m_f.get();
    Agent* agent = nullptr;
    // The agent reads the clock as it works. The first read after the attachment line is logged
    // queues one startOrStop. It is queued so that the stop runs after the current send returns,
    // while A.INF is still being sent.
    m_f->clock.setNow([&armed, &agent, f] {
        // agent is null until load returns, so reads made during load do nothing.
        if (armed && agent && f->log().contains(u"INFORMATION: Attachment File: data.bin"_s)) {
            armed = false;
            QMetaObject::invokeMethod(agent, &Agent::startOrStop, Qt::QueuedConnection);
        }
        return f->now;
    });
    m_agent.reset(agent = m_f->load());
    QSignalSpy states(agent, &Agent::stateChanged);
    QTRY_COMPARE(m_agent->state(), qint32(Agent::NotRunning));
    // Waits 300 ms longer, so that a second stop would have changed the state again.
    QTest::qWait(300);
    // One state change: the stop did not also end a second time.
    QCOMPARE(states.size(), 1);
    // The four lines that open the log are skipped; only A.INF is processed.
    QCOMPARE(m_f->log().mid(4),
             Info({u"Starting Session with the Profile: SalesOut"_s,
                   u"Processing File: "_s + out(u"A.INF"_s),
                   u"Destination Address: a@example.com"_s, u"Attachment File: data.bin"_s,
                   u"Message Successfully Sent"_s, u"Stopping Session with the Profile: SalesOut"_s,
                   u"Stopping Session with the Profile: SalesOut"_s, u"Postwick Agent Stopped"_s}));
    // The stop came before B.INF, which stays for a later cycle.
    QVERIFY(QFile::exists(out(u"B.INF"_s)));
}

void TestOutboundPass::fileBeingWrittenWaits()
{
    // A writer that is still adding the message text: the file is not taken
    // (nor made BAD) while it grows, and is sent whole once it is done.
    const QString file = out(u"SLOW.INF"_s);
    // The writer runs in real time, so the agent's clock must wait in real time too.
    m_f->clock.realWaits = true; // the writer takes real time
    QProcess writer;
    // A shell writes the first fields and the start of MSG. It then appends "word " 30 times, 0.1
    // s apart, and closes the bracket last.
    writer.start(u"sh"_s, {u"-c"_s, u"f='"_s + file +
                                        u"'; printf 'TO:[a@example.com]\\nFILE:[data.bin]\\n"
                                        u"SUBJ:[s]\\nMSG:[' > \"$f\"; "
                                        u"for i in $(seq 30); do printf 'word ' >> \"$f\"; "
                                        u"sleep 0.1; done; printf ']\\n' >> \"$f\""_s});
    QVERIFY(writer.waitForStarted());
    // The first cycle must see the file while it is still growing.
    QTRY_VERIFY(QFile::exists(file));
    // The file is still being written, so this cycle leaves it in place and does not make it BAD.
    run();
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(out(u"SLOW.BAD"_s)));
    QVERIFY(writer.waitForFinished(10000));

    run();
    QVERIFY(!QFile::exists(file));
    const auto messages = sent();
    QCOMPARE(messages.size(), size_t(1));
    // The second cycle, after the writer finished, sends all 30 words.
    QCOMPARE(messages[0]->Text(), QString(u"word "_s.repeated(30) + u"\n \n"_s));
}

void TestOutboundPass::lockedFileWaits()
{
    QVERIFY(m_f->writeFile(u"Sales/out/LOCKED.INF"_s, infoFile("a@example.com", "data.bin")));
    QProcess holder; // another process holds the file locked
    // flock holds an exclusive lock on the file for as long as its sleep of 30 s runs.
    holder.start(u"flock"_s, {u"-o"_s, out(u"LOCKED.INF"_s), u"sleep"_s, u"30"_s});
    QVERIFY(holder.waitForStarted());
    // Gives flock time to take the lock before the cycle starts.
    QTest::qWait(200);
    run();
    QVERIFY(QFile::exists(out(u"LOCKED.INF"_s)));
    // Killing the holder releases the lock, so the next cycle sends the file.
    holder.kill();
    holder.waitForFinished();
    run();
    QVERIFY(!QFile::exists(out(u"LOCKED.INF"_s)));
    QCOMPARE(sent().size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestOutboundPass)
#include "tst_outboundpass.moc"
