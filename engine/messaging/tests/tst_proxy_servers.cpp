#include "mailprofile.h"
#include "mailsession.h"
#include "testmailservers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Stands for a proxy: counts the connections made to it and ends each at
// once (after `answer` to the first thing it hears, if given), so that a
// logon sent there fails soon.
class CountingListener
{
public:
    explicit CountingListener(const QByteArray& answer = {})
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, answer] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                ++m_connections;
                pollfd c{connection, POLLIN, 0};
                if (!answer.isEmpty() && ::poll(&c, 1, 5000) > 0) {
                    char request[4096];
                    if (::read(connection, request, sizeof request) > 0)
                        (void)::write(connection, answer.constData(), size_t(answer.size()));
                }
                ::close(connection);
            }
        });
    }
    ~CountingListener()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_connections = 0;
    std::thread m_thread;
};

} // namespace

// A proxy is used only when the messaging profile names one: one set in the
// environment for the web never sees a logon.
class TestProxyServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void onlyTheProfilesProxy_data();
    void onlyTheProfilesProxy();
    void proxyQuotingItsLogon();

private:
    TestMailServers m_servers;
    QTemporaryDir m_tmp;
};

void TestProxyServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
    QVERIFY(m_tmp.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_tmp.path()));
}

void TestProxyServers::onlyTheProfilesProxy_data()
{
    QTest::addColumn<QString>("server"); // Incoming= or Outgoing=, with %1 for the port
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<QString>("proxyScheme"); // of Proxy=; empty: none

    const QList<std::tuple<const char*, QString, QString>> servers = {
        {"IMAP", u"Incoming=imap://user1@127.0.0.1:%1"_s, u"IMAP_PORT"_s},
        {"POP3", u"Incoming=pop3://user1@127.0.0.1:%1"_s, u"POP3_PORT"_s},
        {"SMTP", u"Outgoing=smtp://user1@127.0.0.1:%1"_s, u"SUBMISSION_PORT"_s},
    };
    for (const auto& [name, server, portKey] : servers) {
        QTest::addRow("%s direct, the environment's proxy unused", name)
            << server << portKey << QString();
        QTest::addRow("%s through the profile's SOCKS proxy", name)
            << server << portKey << u"socks5h"_s;
        QTest::addRow("%s through the profile's HTTP proxy", name)
            << server << portKey << u"http"_s;
    }
}

void TestProxyServers::onlyTheProfilesProxy()
{
    QFETCH(QString, server);
    QFETCH(QString, portKey);
    QFETCH(QString, proxyScheme);

    CountingListener proxy;
    QVERIFY(proxy.port() > 0);
    const QByteArray at = "127.0.0.1:" + QByteArray::number(proxy.port());
    for (const char* name : {"ALL_PROXY", "all_proxy", "imap_proxy", "pop3_proxy", "smtp_proxy"})
        qputenv(name, "socks5h://" + at);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"})
        qputenv(name, "http://" + at);

    QString lines = u"[Trial]\nFrom=user1@postwick.test\nTimeoutSeconds=5\nCaFile="_s +
                    m_servers.value(u"CA_FILE"_s) + u'\n' + server.arg(m_servers.value(portKey)) +
                    u'\n';
    if (!proxyScheme.isEmpty())
        lines += u"Proxy="_s + proxyScheme + u"://"_s + QString::fromLatin1(at) + u'\n';
    // The settings reader trusts a file whose size and time did not change.
    QTest::qWait(5);
    QFile conf(MailProfilesFilePath());
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(lines.toUtf8());
    conf.close();

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, "pass1");
    if (proxyScheme.isEmpty()) {
        QVERIFY2(status.ok(), qPrintable(status.description));
        QVERIFY(session.Logoff().ok());
        QCOMPARE(proxy.connections(), 0);
    } else {
        QCOMPARE(status.error, ErrorCode::NetworkError);
        QCOMPARE(proxy.connections(), 1);
    }
}

// The proxy's own password, written into Proxy=, is blotted out of what the
// proxy answers as the server's password is out of what a server answers.
void TestProxyServers::proxyQuotingItsLogon()
{
    const QByteArray secret = "Proxy-Secret-9";
    CountingListener proxy("HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "X-Seen: Basic " +
                           QByteArray("me:" + secret).toBase64() + " (" + secret + ")\r\n\r\n");
    QVERIFY(proxy.port() > 0);
    QTest::qWait(5);
    QFile conf(MailProfilesFilePath());
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write("[Trial]\nFrom=user1@postwick.test\nTimeoutSeconds=5\nOutgoing=smtp://user1@" +
               m_servers.value(u"SUBMISSION_PORT"_s).toLatin1().prepend("127.0.0.1:") +
               "\nProxy=http://me:" + secret + "@127.0.0.1:" + QByteArray::number(proxy.port()) +
               '\n');
    conf.close();

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, "pass1");
    QCOMPARE(status.error, ErrorCode::NetworkError);
    QVERIFY2(status.description.contains(u"X-Seen: Basic ******** (********)"_s),
             qPrintable(status.description));
}

QTEST_GUILESS_MAIN(TestProxyServers)
#include "tst_proxy_servers.moc"
