#include "mailprofile.h"
#include "mailsession.h"
#include "testmailservers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Certificates are checked on every kind of TLS connection, implicit or
// STARTTLS, unless the profile turns checking off in so many words. The test
// servers' certificate comes from a CA of their own that only CaFile trusts.
class TestTlsVerifyServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void certificateChecked_data();
    void certificateChecked();

private:
    TestMailServers m_servers;
    QTemporaryDir m_dir;
};

void TestTlsVerifyServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
    QVERIFY(m_dir.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir.path()));
}

void TestTlsVerifyServers::certificateChecked_data()
{
    QTest::addColumn<QString>("key"); // Incoming or Outgoing
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("port");  // the servers.env name
    QTest::addColumn<QString>("extra"); // more profile lines
    QTest::addColumn<bool>("accepted");

    const struct
    {
        const char* name;
        const char16_t* key;
        const char16_t* scheme;
        const char16_t* port;
    } servers[] = {
        {"IMAPS", u"Incoming", u"imaps", u"IMAPS_PORT"},
        {"IMAP STARTTLS", u"Incoming", u"imap", u"IMAP_PORT"},
        {"POP3S", u"Incoming", u"pop3s", u"POP3S_PORT"},
        {"POP3 STARTTLS", u"Incoming", u"pop3", u"POP3_PORT"},
        {"SMTPS", u"Outgoing", u"smtps", u"SMTPS_PORT"},
        {"SMTP STARTTLS", u"Outgoing", u"smtp", u"SUBMISSION_PORT"},
    };
    const QString ca = u"CaFile="_s + m_servers.value(u"CA_FILE"_s) + u'\n';
    for (const auto& s : servers) {
        const QString key = QString::fromUtf16(s.key);
        const QString scheme = QString::fromUtf16(s.scheme);
        const QString port = QString::fromUtf16(s.port);
        QTest::addRow("%s: unknown CA refused", s.name)
            << key << scheme << port << QString() << false;
        QTest::addRow("%s: CaFile trusted", s.name) << key << scheme << port << ca << true;
        QTest::addRow("%s: TlsVerify=false accepts", s.name)
            << key << scheme << port << u"TlsVerify=false\n"_s << true;
        QTest::addRow("%s: TlsVerify not clearly false keeps checking", s.name)
            << key << scheme << port << u"TlsVerify=nope\n"_s << false;
    }
}

void TestTlsVerifyServers::certificateChecked()
{
    QFETCH(QString, key);
    QFETCH(QString, scheme);
    QFETCH(QString, port);
    QFETCH(QString, extra);
    QFETCH(bool, accepted);

    QTest::qWait(5); // the settings reader trusts an unchanged size and time
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString lines = u"[Trial]\nFrom=user1@"_s + m_servers.value(u"MAIL_DOMAIN"_s) + u'\n' +
                          key + u'=' + scheme + u"://user1@127.0.0.1:" + m_servers.value(port) +
                          u"\nTimeoutSeconds=10\n" + extra;
    f.write(lines.toUtf8());
    f.close();

    MailSession session;
    const Outcome status = session.Logon(u"Trial"_s, "pass1");
    if (accepted) {
        QVERIFY2(status.ok(), qPrintable(status.description));
        return;
    }
    QVERIFY(!session.LoggedOn());
    QCOMPARE(status.error, ErrorCode::NetworkError);
    // The reason is plain to the person reading the log.
    QVERIFY2(status.description.contains(u"certificate"_s, Qt::CaseInsensitive),
             qPrintable(status.description));
}

QTEST_GUILESS_MAIN(TestTlsVerifyServers)
#include "tst_tlsverify_servers.moc"
