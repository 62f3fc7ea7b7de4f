/*
 * Checks that a profile password never appears in the agent's log, the user's log file, desktop
 * notifications or standard error when logons fail. Six profiles, each failing in a different way
 * against test mail servers, share one password. The agent runs until every profile has logged its
 * refusal and is then stopped. Each channel is searched for the password in raw, AUTH PLAIN base64
 * and percent-encoded form, while CapturedStandardError sends standard error to a file for the
 * agent's lifetime.
 */
#include "agent.h"
#include "agentfixture.h"
#include "agentlog.h"
#include "messageboxrecorder.h"
#include "passwordscrambler.h"
#include "settingsstore.h"
#include "testmailservers.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Distinctive enough that finding it in any output can only mean it leaked.
const QByteArray Secret = "Vq8-Distinct-Secret!42";

// Standard error of this process goes to a file while it lives.
class CapturedStandardError
{
public:
    explicit CapturedStandardError(const QString& path)
        : m_path(path)
    {
        // Flushing first sends text already buffered to the original standard error. In the
        // destructor, it pushes captured text into the file before the descriptor is restored.
        std::fflush(stderr);
        // A duplicate of the original descriptor 2 lets the destructor put it back. Once dup2
        // points 2 at the file, the file's own descriptor is no longer needed.
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStandardError()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    QString m_path;
    int m_saved = -1;
};

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialized, so the port is 0 and bind lets the kernel pick a free one, which
    // getsockname reads back. Closing the socket leaves that port with no listener.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // Converted from network byte order before being used in a URL.
    return ntohs(addr.sin_port);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // Empty when the file cannot be opened, so an absent channel contains no form of the secret.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A profile's password reaches its mail server and nothing else: whatever way
// a logon fails, neither the agent's log, the user's log file, the desktop
// notifications nor standard error show it.
class TestSecretsServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordNeverShown();
};

void TestSecretsServers::passwordNeverShown()
{
    TestMailServers servers;
    if (!servers.load())
        QSKIP(qPrintable(servers.why()));
    AgentFixture f;
    // Profiles without this CaFile line cannot verify the servers' certificates, which is how both
    // Untrusted ways fail.
    const QString ca = u"CaFile="_s + servers.value(u"CA_FILE"_s) + u'\n';
    const QString domain = servers.value(u"MAIL_DOMAIN"_s);
    const auto server = [&](const QString& scheme, const QString& port) -> QString {
        return scheme + u"://user1@127.0.0.1:"_s + servers.value(port);
    };
    // Each way a logon can fail, under its own profile name.
    const QList<std::pair<QString, QString>> ways = {
        {u"WrongImap"_s, u"Incoming="_s + server(u"imap"_s, u"IMAP_PORT"_s) + u'\n' + ca},
        {u"WrongPop3s"_s, u"Incoming="_s + server(u"pop3s"_s, u"POP3S_PORT"_s) + u'\n' + ca},
        {u"UntrustedImaps"_s, u"Incoming="_s + server(u"imaps"_s, u"IMAPS_PORT"_s) + u'\n'},
        {u"UntrustedStartTls"_s, u"Incoming="_s + server(u"pop3"_s, u"POP3_PORT"_s) + u'\n'},
        {u"NothingListening"_s,
         u"Incoming=imap://user1@127.0.0.1:"_s + QString::number(closedPort()) + u'\n'},
        {u"UnknownHost"_s, u"Incoming=imaps://user1@unknown-host.invalid:993\n"_s},
    };
    QList<ProfileRecord> records;
    QString lines;
    for (const auto& [name, line] : ways) {
        ProfileRecord r = f.profile(name);
        // Every profile carries the same secret, stored scrambled as the profile record holds
        // passwords.
        r.Password = PasswordScrambler::ScrambleText(Secret);
        records.append(r);
        // One section per profile name. TimeoutSeconds bounds each logon attempt.
        lines += u'[' + name + u"]\n" + line + u"From=user1@" + domain + u"\nTimeoutSeconds=5\n";
    }
    f.mailProfiles(lines);
    QVERIFY(f.writeProfiles(records));
    const QString userLog = f.path(u"agent.log"_s);
    f.setting(SettingsStore::AutoExit, u"100"_s);
    // Error notifications and the user log file are switched on so that both channels receive text
    // to search.
    f.setting(SettingsStore::ShowErrorMsgs, u"1"_s);
    f.setting(SettingsStore::UseLogFile, u"1"_s);
    f.setting(SettingsStore::LogFileName, userLog);

    const QString errPath = f.path(u"stderr.txt"_s);
    MessageBoxRecorder notifications;
    {
        // The capture ends with this block, which restores descriptor 2 before errPath is read.
        CapturedStandardError captured(errPath);
        std::unique_ptr<Agent> agent(f.load());
        for (const auto& [name, line] : ways) {
            const QString refused =
                u"ERROR:       Cannot Start Session With The Profile: "_s + name;
            // Each profile must log its refusal before the agent is stopped, with up to thirty
            // seconds allowed for each.
            QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(refused), 30000);
        }
        // Asks the running agent to stop. The wait confirms that it reached NotRunning.
        agent->startOrStop();
        QTRY_COMPARE(agent->state(), qint32(Agent::NotRunning));
    }

    // The password as typed, and as it would travel in AUTH PLAIN.
    const QList<QByteArray> forms = {Secret, QByteArray("\0user1\0"_ba).append(Secret).toBase64(),
                                     QUrl::toPercentEncoding(QString::fromUtf8(Secret))};
    // AUTH PLAIN sends the base64 of a zero byte, the user name, a zero byte and the password,
    // which the forms list builds alongside the raw and percent-encoded secret.
    QStringList shown;
    for (const auto& n : notifications.shown)
        shown.append(n.text);
    const QList<std::pair<const char*, QByteArray>> channels = {
        {"agent log", readAll(f.logName)},
        {"user log file", readAll(userLog)},
        {"notifications", shown.join(u'\n').toUtf8()},
        {"standard error", readAll(errPath)},
    };
    for (const auto& [channel, text] : channels) {
        // The channel name is the failure message, so a leak reports where it appeared.
        for (const QByteArray& form : forms)
            QVERIFY2(!text.contains(form), channel);
    }
    // The failures were reported where they should be, so the checks above
    // looked at real text.
    QVERIFY(readAll(userLog).contains("Cannot Start Session With The Profile: UnknownHost"));
    // Without any notification, the notifications channel would be empty and its check would prove
    // nothing.
    QVERIFY(!notifications.shown.isEmpty());
}

QTEST_GUILESS_MAIN(TestSecretsServers)
#include "tst_secrets_servers.moc"
