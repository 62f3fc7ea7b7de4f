#include "mailprofile.h"
#include "mailsession.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Password = "Plain-Secret-7391";

// A mail server that offers no STARTTLS and refuses every login, keeping
// every byte it was sent: it shows whether a client sent the password in the
// clear. One connection at a time, on its own thread.
class ClearTextServer
{
public:
    ClearTextServer(const QString& protocol, const QString& address)
        : m_protocol(protocol)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClearTextServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    int port() const { return m_port; }
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

private:
    QByteArray answer(const QByteArray& line, bool& done) const
    {
        const QList<QByteArray> words = line.trimmed().split(' ');
        const QByteArray first = words.value(0).toUpper();
        const QByteArray second = words.value(1).toUpper();
        if (m_protocol == u"imap") {
            const QByteArray tag = words.value(0);
            if (second == "CAPABILITY")
                return "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n";
            if (second == "LOGIN" || second == "AUTHENTICATE")
                return tag + " NO [AUTHENTICATIONFAILED] denied\r\n";
            if (second == "LOGOUT") {
                done = true;
                return "* BYE\r\n" + tag + " OK bye\r\n";
            }
            return tag + " BAD unknown\r\n";
        }
        if (m_protocol == u"pop3") {
            if (first == "CAPA")
                return "+OK\r\nUSER\r\n.\r\n";
            if (first == "PASS")
                return "-ERR [AUTH] denied\r\n";
            if (first == "QUIT") {
                done = true;
                return "+OK bye\r\n";
            }
            return first == "USER" ? "+OK\r\n"_ba : "-ERR unknown\r\n"_ba;
        }
        if (first == "EHLO")
            return "250-fake\r\n250 AUTH PLAIN LOGIN\r\n";
        if (first == "AUTH")
            return "535 5.7.8 denied\r\n";
        if (first == "QUIT") {
            done = true;
            return "221 bye\r\n";
        }
        return "250 OK\r\n";
    }

    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const QByteArray greeting = m_protocol == u"imap"   ? "* OK fake ready\r\n"_ba
                                        : m_protocol == u"pop3" ? "+OK fake ready\r\n"_ba
                                                                : "220 fake ready\r\n"_ba;
            (void)::write(fd, greeting.constData(), size_t(greeting.size()));
            QByteArray pending;
            bool done = false;
            while (!done && !m_stop) {
                pollfd c{fd, POLLIN, 0};
                if (::poll(&c, 1, 50) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                {
                    QMutexLocker lock(&m_mutex);
                    m_received.append(buffer, n);
                }
                pending.append(buffer, n);
                for (qsizetype end; !done && (end = pending.indexOf('\n')) >= 0;) {
                    const QByteArray reply = answer(pending.left(end), done);
                    pending.remove(0, end + 1);
                    (void)::write(fd, reply.constData(), size_t(reply.size()));
                }
            }
            ::close(fd);
        }
    }

    QString m_protocol;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    mutable QMutex m_mutex;
    QByteArray m_received;
};

// An IPv4 address of this machine that is not loopback, or nothing.
QString outsideAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString found;
    for (ifaddrs* a = list; a && found.isEmpty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

// Where a password may go without TLS: to this machine, or where the profile
// allows clear text explicitly; SMTP never.
class TestPlainTextLogon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void passwordOnlyOverTls_data();
    void passwordOnlyOverTls();
    void loopbackHosts_data();
    void loopbackHosts();
    void loopbackThroughProxy_data();
    void loopbackThroughProxy();
    void urlShownWithoutPassword_data();
    void urlShownWithoutPassword();
    void passwordInProfileUrlIgnored();

private:
    void writeProfile(const QString& lines);
    QTemporaryDir m_dir;
};

void TestPlainTextLogon::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir.path()));
}

void TestPlainTextLogon::writeProfile(const QString& lines)
{
    // The settings reader trusts a file whose size and time did not change.
    QTest::qWait(5);
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Trial]\nFrom=user1@postwick.test\nTimeoutSeconds=5\n" + lines.toUtf8());
}

void TestPlainTextLogon::passwordOnlyOverTls_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QString>("extra");     // more profile lines
    QTest::addColumn<bool>("passwordSent"); // in the clear
    QTest::addColumn<ErrorCode>("error");

    QTest::newRow("IMAP to another host needs STARTTLS")
        << u"imap"_s << false << QString() << false << ErrorCode::NetworkError;
    QTest::newRow("POP3 to another host needs STARTTLS")
        << u"pop3"_s << false << QString() << false << ErrorCode::NetworkError;
    QTest::newRow("IMAP to another host, clear text allowed")
        << u"imap"_s << false << u"AllowPlainText=true\n"_s << true << ErrorCode::LogonFailed;
    QTest::newRow("POP3 to another host, clear text allowed")
        << u"pop3"_s << false << u"AllowPlainText=yes\n"_s << true << ErrorCode::LogonFailed;
    QTest::newRow("IMAP to another host, AllowPlainText not true")
        << u"imap"_s << false << u"AllowPlainText=maybe\n"_s << false << ErrorCode::NetworkError;
    QTest::newRow("IMAP on loopback may be clear")
        << u"imap"_s << true << QString() << true << ErrorCode::LogonFailed;
    QTest::newRow("POP3 on loopback may be clear")
        << u"pop3"_s << true << QString() << true << ErrorCode::LogonFailed;
    QTest::newRow("SMTP needs STARTTLS even on loopback")
        << u"smtp"_s << true << QString() << false << ErrorCode::NetworkError;
    QTest::newRow("SMTP needs STARTTLS whatever the profile says")
        << u"smtp"_s << true << u"AllowPlainText=true\n"_s << false << ErrorCode::NetworkError;
}

void TestPlainTextLogon::passwordOnlyOverTls()
{
    QFETCH(QString, protocol);
    QFETCH(bool, loopback);
    QFETCH(QString, extra);
    QFETCH(bool, passwordSent);
    QFETCH(ErrorCode, error);

    const QString address = loopback ? u"127.0.0.1"_s : outsideAddress();
    if (address.isEmpty())
        QSKIP("this machine has no address other than loopback");
    ClearTextServer server(protocol, address);
    QVERIFY(server.port() > 0);
    const QString url =
        protocol + u"://user1@" + address + u':' + QString::number(server.port()) + u'\n';
    writeProfile((protocol == u"smtp" ? u"Outgoing="_s : u"Incoming="_s) + url + extra);

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, Password);
    QVERIFY2(status.error == error, qPrintable(status.description));
    QVERIFY(!session.LoggedOn());
    QVERIFY(!status.description.contains(QString::fromUtf8(Password)));
    const QByteArray received = server.received();
    QVERIFY2(!received.isEmpty(), "the server was never asked");
    QCOMPARE(received.contains(Password) || received.contains(Password.toBase64()), passwordSent);
    if (!passwordSent)
        QVERIFY2(status.description.contains(u"STARTTLS"_s), qPrintable(status.description));
}

void TestPlainTextLogon::loopbackHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << true;
    QTest::newRow("anywhere in 127/8") << u"127.45.6.7"_s << true;
    QTest::newRow("IPv6 loopback") << u"::1"_s << true;
    QTest::newRow("IPv4 loopback mapped into IPv6") << u"::ffff:127.0.0.1"_s << true;
    QTest::newRow("localhost in capitals") << u"LOCALHOST"_s << true;
    QTest::newRow("a name that only begins like it") << u"localhost.example.com"_s << false;
    QTest::newRow("a name that begins with 127") << u"127.0.0.1.example.com"_s << false;
    QTest::newRow("another host") << u"192.0.2.1"_s << false;
    QTest::newRow("unspecified address") << u"0.0.0.0"_s << false;
}

void TestPlainTextLogon::loopbackHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(IsLoopbackHost(host), loopback);
}

void TestPlainTextLogon::loopbackThroughProxy_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("allowPlainText");
    QTest::addColumn<bool>("requiresTls");
    QTest::newRow("direct to loopback may be clear") << QString() << false << false;
    // The proxy's loopback is not this machine's, and the password would
    // cross to the proxy in the clear.
    QTest::newRow("through a proxy it needs STARTTLS")
        << u"socks5h://192.0.2.1:1080"_s << false << true;
    QTest::newRow("even through a proxy on loopback")
        << u"http://127.0.0.1:3128"_s << false << true;
    QTest::newRow("through a proxy, clear text allowed")
        << u"socks5h://192.0.2.1:1080"_s << true << false;
}

void TestPlainTextLogon::loopbackThroughProxy()
{
    QFETCH(QString, proxy);
    QFETCH(bool, allowPlainText);
    QFETCH(bool, requiresTls);
    MailProfile profile;
    profile.proxy = QUrl(proxy);
    profile.allowPlainText = allowPlainText;
    for (const char16_t* url : {u"imap://user1@127.0.0.1:143", u"pop3://user1@localhost:110"})
        QCOMPARE(RequiresTls(profile, QUrl(QString::fromUtf16(url))), requiresTls);
}

void TestPlainTextLogon::urlShownWithoutPassword_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("problem");
    QTest::newRow("unsupported scheme") << "Incoming=http://u:Url-Secret-1@h/\n"_ba
                                        << u"Incoming is not a supported address: http://u@h/"_s;
    QTest::newRow("no server") << "Outgoing=smtps://u:Url-Secret-1@\n"_ba
                               << u"Outgoing names no server: smtps://u@"_s;
    QTest::newRow("maildir with a host")
        << "Incoming=maildir://u:Url-Secret-1@host/srv\n"_ba
        << u"Incoming must name an absolute folder (maildir:///path): maildir://u@host/srv"_s;
    // The settings file turns \r and \n into the characters themselves.
    QTest::newRow("line breaks, which would forge log lines")
        << "Incoming=imap://u:Url-Secret-1@h\\r\\nforged/\n"_ba
        << u"Incoming is not a supported address: imap://u@h%0D%0Aforged/"_s;
    // Without "://" the user name reads as a scheme, and the password as
    // the path.
    QTest::newRow("no scheme") << "Incoming=u:Url-Secret-1@h\n"_ba
                               << u"Incoming is not a supported address: u@h"_s;
    QTest::newRow("a proxy without scheme")
        << "Incoming=imaps://h/\nProxy=me:Url-Secret-1@proxy.example:8080\n"_ba
        << u"Proxy is not a proxy address (http, https, socks4, socks4a, socks5 or socks5h, "
           u"with a host): me@proxy.example:8080"_s;
}

void TestPlainTextLogon::urlShownWithoutPassword()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, problem);
    QTest::qWait(5);
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Trial]\nFrom=user1@postwick.test\n" + lines);
    f.close();
    QString why;
    QVERIFY(!FindMailProfile(u"Trial"_s, why));
    QVERIFY2(!why.contains(u"Url-Secret-1"_s), qPrintable(why));
    QCOMPARE(why, problem);
}

void TestPlainTextLogon::passwordInProfileUrlIgnored()
{
    writeProfile(u"Incoming=imaps://user1:Url-Secret-1@mail.example.com:993\n"_s);
    QString why;
    const auto profile = FindMailProfile(u"Trial"_s, why);
    QVERIFY2(profile, qPrintable(why));
    QCOMPARE(profile->incoming.userName(), u"user1"_s);
    QVERIFY(profile->incoming.password().isEmpty());
    QVERIFY(!profile->incoming.toString().contains(u"Url-Secret-1"_s));
}

QTEST_GUILESS_MAIN(TestPlainTextLogon)
#include "tst_plaintextlogon.moc"
