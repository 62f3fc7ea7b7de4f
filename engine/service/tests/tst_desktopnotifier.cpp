/*
 * Tests DesktopNotifier against a fake notification server on a private dbus-daemon, started once
 * for the whole run. Each test gets a fresh server connection and fake object in init(). The
 * well-known name is taken only when a test calls publish(), so a test without it sees no server.
 * Results are read from three places: the fake's recorded calls, unansweredCount(), and the lines
 * the notifier hands to the sink, which stand for standard error.
 */
#include "desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Stands in for the desktop's notification server: keeps every Notify and
// answers it as told.
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // How Notify answers: Answer returns an id, Hang defers the reply and never sends it, and Fail
    // answers with a D-Bus error.
    enum class Mode
    {
        Answer,
        Hang, // takes the call and never answers
        Fail
    };
    // One Notify call as received, field for field in the order of the method's arguments.
    struct Call
    {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    // Set by a test before publish(); read at each call.
    Mode mode = Mode::Answer;
    QList<Call> calls;

public Q_SLOTS:
    // Records the call before answering, so a hung or failing call is still counted.
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        switch (mode) {
        case Mode::Answer:
            break;
        case Mode::Hang:
            // With the reply delayed, the returned 0 is never sent and the call stays unanswered.
            setDelayedReply(true);
            return 0;
        case Mode::Fail:
            // The error reply takes the place of the normal reply, so the caller never sees the 0.
            sendErrorReply(QDBusError::Failed, u"no display"_s);
            return 0;
        }
        // A replacement keeps its id, and a new notification takes the next id counting from 41.
        // So the first notification shown gets 41, the id that repeatedTextReplaces and
        // shownFromAnotherThread expect.
        return replacesId != 0 ? replacesId : m_nextId++;
    }

private:
    uint m_nextId = 41;
};

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void standardErrorLine_data();
    void standardErrorLine();
    void notification_data();
    void notification();
    void body_data();
    void body();
    void repeatedTextReplaces();
    void hungServerDoesNotBlock();
    void fallback_data();
    void fallback();
    void serverAppearsLater();
    void shownFromAnotherThread();

private:
    // Looks up by name the connection that initTestCase opened; it does not open a new one.
    QDBusConnection client() const { return QDBusConnection(ClientName); }
    // Gives the fake server the well-known name.
    bool publish() const;
    // Collects in m_lines each line the notifier would write to standard error; init() clears it.
    DesktopNotifier::LineSink sink()
    {
        return [this](const QString& line) { m_lines.append(line); };
    }

    static inline const QString ClientName = u"notifier"_s;

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    // Numbers each test's server connection, so every test gets a name of its own.
    int m_round = 0;
    QString m_serverName;
    std::unique_ptr<FakeNotificationServer> m_fake;
    QStringList m_lines;
};

// A bus of our own: the person running the tests may have a notification
// server on theirs, and must not see ours.
void TestDesktopNotifier::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile config(m_dir.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Escaped because the path goes into the XML configuration below.
    const QString socket = m_dir.filePath(u"bus"_s).toHtmlEscaped();
    // No service folders: nothing can be started for a name.
    const QByteArray text =
        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
        socket.toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    QVERIFY(config.write(text) == text.size());
    config.close();

    m_daemon.setProgram(u"dbus-daemon"_s);
    // --print-address=1 makes the daemon write its address on standard output, which is read
    // below.
    m_daemon.setArguments(
        {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
    // Gone with the test, even when the test crashes.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.start();
    QVERIFY2(m_daemon.waitForStarted(), qPrintable(m_daemon.errorString()));
    // Waits up to five seconds per read for the first whole line, the address.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // What it says on standard error matters only when it did not start.
    QVERIFY2(!m_address.isEmpty(), m_daemon.readAllStandardError().constData());
    // One client connection for all tests; each notifier under test uses it.
    QVERIFY(QDBusConnection::connectToBus(m_address, ClientName).isConnected());
}

void TestDesktopNotifier::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(ClientName);
    m_daemon.kill();
    m_daemon.waitForFinished();
}

void TestDesktopNotifier::init()
{
    // For example, the third test connects as server3.
    m_serverName = u"server"_s + QString::number(++m_round);
    QDBusConnection server = QDBusConnection::connectToBus(m_address, m_serverName);
    QVERIFY(server.isConnected());
    m_fake = std::make_unique<FakeNotificationServer>();
    // Exported before any name is taken, so a test that publishes reaches the object at once.
    QVERIFY(server.registerObject(u"/org/freedesktop/Notifications"_s, m_fake.get(),
                                  QDBusConnection::ExportAllSlots));
    m_lines.clear();
}

void TestDesktopNotifier::cleanup()
{
    QDBusConnection server(m_serverName);
    // Released before the next test starts, which may need the name unowned.
    server.unregisterService(u"org.freedesktop.Notifications"_s);
    // The object goes after the name, and the fake is destroyed only after the connection that
    // exported it is closed.
    server.unregisterObject(u"/org/freedesktop/Notifications"_s);
    QDBusConnection::disconnectFromBus(m_serverName);
    m_fake.reset();
}

bool TestDesktopNotifier::publish() const
{
    // False when the bus refuses the name.
    return QDBusConnection(m_serverName).registerService(u"org.freedesktop.Notifications"_s);
}

void TestDesktopNotifier::standardErrorLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("one line") << u"Profile not found"_s << u"Postwick V2.0: Profile not found"_s;
    // CRLF, LF, CR and U+2028 each become one " / " separator; CRLF counts once.
    QTest::newRow("every kind of line break")
        << u"first\r\nsecond\nthird\rfourth\u2028fifth"_s
        << u"Postwick V2.0: first / second / third / fourth / fifth"_s;
    // Empty lines are dropped and each line is trimmed.
    QTest::newRow("blank lines and indentation")
        << u"\nCannot send:\n\n   mail.example.org  \r\n\r\n"_s
        << u"Postwick V2.0: Cannot send: / mail.example.org"_s;
    // Unlike the notification body, the line keeps < and & as they are.
    QTest::newRow("markup is plain text here")
        << u"<b>Mail & Co</b>"_s << u"Postwick V2.0: <b>Mail & Co</b>"_s;
    // The tab becomes a space, while ESC, NUL and DEL each become U+FFFD.
    QTest::newRow("control characters from a subject")
        << u"a\tb\x1b[2Jc\0d\x7f"_s << u"Postwick V2.0: a b\ufffd[2Jc\ufffdd\ufffd"_s;
}

void TestDesktopNotifier::standardErrorLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(DesktopNotifier::standardErrorLine(text), line);
}

void TestDesktopNotifier::notification_data()
{
    QTest::addColumn<MessageBoxes::Icon>("icon");
    QTest::addColumn<MessageBoxes::Buttons>("buttons");
    QTest::addColumn<QString>("iconName");
    QTest::addColumn<int>("urgency");
    QTest::addColumn<MessageBoxes::Answer>("answer");

    using enum MessageBoxes::Icon;
    // Urgency is 2 for Critical and 1 for the others; the last column is what present() returns.
    QTest::newRow("error") << Critical << MessageBoxes::Buttons::Ok << u"dialog-error"_s << 2
                           << MessageBoxes::Answer::Ok;
    QTest::newRow("warning") << Exclamation << MessageBoxes::Buttons::Ok << u"dialog-warning"_s << 1
                             << MessageBoxes::Answer::Ok;
    QTest::newRow("information") << Information << MessageBoxes::Buttons::Ok
                                 << u"dialog-information"_s << 1 << MessageBoxes::Answer::Ok;
    // Nobody can answer a notification: the safe answer.
    QTest::newRow("question") << Question << MessageBoxes::Buttons::YesNo << u"dialog-question"_s
                              << 1 << MessageBoxes::Answer::No;
    QTest::newRow("critical question") << Critical << MessageBoxes::Buttons::YesNo
                                       << u"dialog-error"_s << 2 << MessageBoxes::Answer::No;
}

void TestDesktopNotifier::notification()
{
    QFETCH(MessageBoxes::Icon, icon);
    QFETCH(MessageBoxes::Buttons, buttons);
    QFETCH(QString, iconName);
    QFETCH(int, urgency);
    QFETCH(MessageBoxes::Answer, answer);

    QVERIFY(publish());
    DesktopNotifier notifier(client(), sink());
    // present() returns without waiting for the server; the call arrives later, hence the QTRY
    // below.
    QCOMPARE(notifier.present(u"Profile not found"_s, icon, buttons), answer);

    QTRY_COMPARE(m_fake->calls.size(), 1);
    const FakeNotificationServer::Call& call = m_fake->calls.first();
    QCOMPARE(call.appName, u"Postwick"_s);
    // 0 marks a new notification that replaces nothing.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.icon, iconName);
    QCOMPARE(call.summary, u"Postwick V2.0"_s);
    QCOMPARE(call.body, u"Profile not found"_s);
    QVERIFY(call.actions.isEmpty());
    // -1 leaves the display time to the server.
    QCOMPARE(call.timeout, -1);
    // Servers ignore an urgency of any other type than byte.
    const QVariant level = call.hints.value(u"urgency"_s);
    QCOMPARE(level.metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(int(level.value<uchar>()), urgency);

    // The reply comes back asynchronously; once it is taken in, nothing is pending and nothing
    // went to the sink.
    QTRY_COMPARE(notifier.unansweredCount(), 0);
    QVERIFY(m_lines.isEmpty());
}

void TestDesktopNotifier::body_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");

    // The body is read as markup, so double quotes, <, > and & become entities.
    QTest::newRow("markup characters") << u"Profile \"<Mail & Co>\" not found"_s
                                       << u"Profile &quot;&lt;Mail &amp; Co&gt;&quot; not found"_s;
    // CRLF and CR become LF; LF stays as it is.
    QTest::newRow("line breaks") << u"first\r\nsecond\rthird\n"_s << u"first\nsecond\nthird\n"_s;
    // A NUL would end the text on the bus.
    QTest::newRow("control characters") << u"a\tb\0c\x1b"_s << u"a\tb\ufffdc\ufffd"_s;
}

void TestDesktopNotifier::body()
{
    QFETCH(QString, text);
    QFETCH(QString, body);

    QVERIFY(publish());
    DesktopNotifier notifier(client(), sink());
    notifier.present(text, MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok);
    QTRY_COMPARE(m_fake->calls.size(), 1);
    // Only the body is checked here; notification() covers the other fields.
    QCOMPARE(m_fake->calls.first().body, body);
}

void TestDesktopNotifier::repeatedTextReplaces()
{
    QVERIFY(publish());
    DesktopNotifier notifier(client(), sink());
    const QString full = u"The outbound folder is full"_s;
    notifier.present(full, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok);
    // Waits until the first reply has delivered id 41, so the repeat can name it.
    QTRY_COMPARE(notifier.unansweredCount(), 0);
    // The same text again replaces id 41, while the different text that follows is new (0).
    notifier.present(full, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok);
    notifier.present(u"Something else"_s, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok);
    QTRY_COMPARE(m_fake->calls.size(), 3);
    QCOMPARE(m_fake->calls[1].replacesId, 41u);
    QCOMPARE(m_fake->calls[2].replacesId, 0u);

    // Once the window has passed, the same text is news again.
    notifier.setRepeatWindow(100ms);
    QTRY_COMPARE(notifier.unansweredCount(), 0);
    // 150 ms is past the 100 ms window, so the fourth call is new again (replacesId 0).
    QTest::qWait(150);
    notifier.present(full, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok);
    QTRY_COMPARE(m_fake->calls.size(), 4);
    QCOMPARE(m_fake->calls[3].replacesId, 0u);
    QVERIFY(m_lines.isEmpty());
}

void TestDesktopNotifier::hungServerDoesNotBlock()
{
    m_fake->mode = FakeNotificationServer::Mode::Hang;
    QVERIFY(publish());
    // Held in a unique_ptr so the test can destroy it while its call is still unanswered.
    auto notifier = std::make_unique<DesktopNotifier>(client(), sink());

    QElapsedTimer clock;
    clock.start();
    // A question gets No at once, without waiting for the hung server.
    QCOMPARE(notifier->present(u"Delete the log?"_s, MessageBoxes::Icon::Question,
                               MessageBoxes::Buttons::YesNo),
             MessageBoxes::Answer::No);
    // Waiting for the server would take the bus's whole reply timeout.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(m_fake->calls.size(), 1);
    // The call stays pending because the fake never replies.
    QCOMPARE(notifier->unansweredCount(), 1);
    QVERIFY(m_lines.isEmpty());

    // Never known to be shown: it must not vanish with the notifier.
    notifier.reset();
    // Destroying the notifier with one call pending hands that text to the sink, prefixed as on
    // standard error.
    QCOMPARE(m_lines, QStringList{u"Postwick V2.0: Delete the log?"_s});
}

// Three ways a notification can fail to be shown; in each, the text must end up in the sink.
enum class Where
{
    NoBus,
    NameNotOnBus,
    ServerFails
};

void TestDesktopNotifier::fallback_data()
{
    QTest::addColumn<Where>("where");
    QTest::newRow("no bus") << Where::NoBus;
    QTest::newRow("name not on the bus") << Where::NameNotOnBus;
    QTest::newRow("server answers with an error") << Where::ServerFails;
}

void TestDesktopNotifier::fallback()
{
    QFETCH(Where, where);

    const QString noBus = u"no-bus"_s;
    // For NoBus, the address is a socket path in the test folder that nothing listens on, so the
    // connection is not connected. The other rows use the client connection.
    const QDBusConnection bus =
        where == Where::NoBus
            ? QDBusConnection::connectToBus(u"unix:path="_s + m_dir.filePath(u"none"_s), noBus)
            : client();
    if (where == Where::ServerFails) {
        m_fake->mode = FakeNotificationServer::Mode::Fail;
        QVERIFY(publish());
    }
    {
        DesktopNotifier notifier(bus, sink());
        const QString text = u"Cannot reach the server\nmail.example.org"_s;
        // The same text twice: standard error keeps both.
        QCOMPARE(notifier.present(text, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok),
                 MessageBoxes::Answer::Ok);
        // Each present writes its own line even though the text repeats, and the question still
        // gets No.
        QCOMPARE(notifier.present(text, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo),
                 MessageBoxes::Answer::No);
        const QString line = u"Postwick V2.0: Cannot reach the server / mail.example.org"_s;
        QTRY_COMPARE(m_lines, (QStringList{line, line}));
    }
    // After the notifier is destroyed there are still two lines: nothing is written a second time.
    QCOMPARE(m_lines.size(), 2); // and not again when the notifier goes
    // Removes the named connection that this row opened.
    if (where == Where::NoBus)
        QDBusConnection::disconnectFromBus(noBus);
}

void TestDesktopNotifier::serverAppearsLater()
{
    // Nothing has taken the name yet, so the first text can only go to the sink.
    DesktopNotifier notifier(client(), sink());
    notifier.present(u"Nobody listens"_s, MessageBoxes::Icon::Information,
                     MessageBoxes::Buttons::Ok);
    QTRY_COMPARE(m_lines.size(), 1);

    // Standard error until the notifier has heard of the server, then the server.
    QVERIFY(publish());
    // Presents again at each QTRY attempt, so the first attempt after the notifier learns of the
    // server is the one that reaches it. Earlier attempts only add lines to the sink.
    const auto shownThere = [&] {
        notifier.present(u"Somebody listens"_s, MessageBoxes::Icon::Information,
                         MessageBoxes::Buttons::Ok);
        return !m_fake->calls.isEmpty();
    };
    QTRY_VERIFY(shownThere());
    // The first text sent to the server is one presented after it appeared; "Nobody listens" is
    // not sent again.
    QCOMPARE(m_fake->calls.first().body, u"Somebody listens"_s);
}

void TestDesktopNotifier::shownFromAnotherThread()
{
    QVERIFY(publish());
    DesktopNotifier notifier(client(), sink());
    // Each call presents from a new thread and waits up to 5 s for that thread to end, so the
    // thread is gone before the reply arrives.
    const auto showElsewhere = [&] {
        std::unique_ptr<QThread> worker(QThread::create([&] {
            notifier.present(u"Low disk space"_s, MessageBoxes::Icon::Exclamation,
                             MessageBoxes::Buttons::Ok);
        }));
        worker->start();
        return worker->wait(5000);
    };

    QVERIFY(showElsewhere());
    // Taken in here, although the thread that sent it has ended.
    QTRY_COMPARE(notifier.unansweredCount(), 0);
    QVERIFY(showElsewhere());
    QTRY_COMPARE(m_fake->calls.size(), 2);
    // The repeat replaces id 41, so the first reply was taken in even though the thread that sent
    // it had ended.
    QCOMPARE(m_fake->calls[1].replacesId, 41u);
    QVERIFY(m_lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
