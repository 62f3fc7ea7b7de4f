#include "configfolder.h"
#include "imapstore.h"
#include "mailaddress.h"
#include "mailprofile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMailProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void findMailProfile_data();
    void findMailProfile();
    void addresses_data();
    void addresses();

private:
    QTemporaryDir m_dir;
};

void TestMailProfile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir.path()));
}

void TestMailProfile::findMailProfile_data()
{
    QTest::addColumn<QByteArray>("group"); // the profile's lines
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    // incoming|outgoing|user|verify|timeout[|proxy], or the problem
    QTest::addColumn<QString>("expected");

    const QByteArray full = "Incoming=imaps://sales%40example.com@mail.example.com:993\n"
                            "Outgoing=smtp://sales%40example.com@mail.example.com:587\n"
                            "From=sales@example.com\nDisplayName=Sales desk\n"
                            "CaFile=/etc/extra-ca.pem\nTimeoutSeconds=12\n";
    QTest::newRow("server profile")
        << full << u"Sales"_s << true << u"imaps|smtp|sales@example.com|1|12"_s;
    QTest::newRow("names are case-sensitive")
        << full << u"sales"_s << false << u"Unknown messaging profile: sales"_s;
    QTest::newRow("maildir both ways")
        << "Incoming=maildir:///srv/in\nOutgoing=maildir:///srv/out\nFrom=a@b.c\n"_ba << u"Sales"_s
        << true << u"maildir|maildir||1|30"_s;
    QTest::newRow("TLS verification switched off")
        << "Incoming=pop3://u@h\nTlsVerify=false\nTimeoutSeconds=junk\n"_ba << u"Sales"_s << true
        << u"pop3||u|0|30"_s;
    QTest::newRow("relative maildir")
        << "Incoming=maildir:in\n"_ba << u"Sales"_s << false
        << u"Incoming must name an absolute folder (maildir:///path): maildir:in"_s;
    QTest::newRow("maildir with a host")
        << "Incoming=maildir://host/srv/in\n"_ba << u"Sales"_s << false
        << u"Incoming must name an absolute folder (maildir:///path): maildir://host/srv/in"_s;
    QTest::newRow("unsupported scheme") << "Incoming=http://h/\n"_ba << u"Sales"_s << false
                                        << u"Incoming is not a supported address: http://h/"_s;
    QTest::newRow("sending scheme as incoming")
        << "Incoming=smtp://h\n"_ba << u"Sales"_s << false
        << u"Incoming is not a supported address: smtp://h"_s;
    QTest::newRow("no server") << "Outgoing=smtps://\n"_ba << u"Sales"_s << false
                               << u"Outgoing names no server: smtps://"_s;
    QTest::newRow("neither direction")
        << "From=a@b.c\n"_ba << u"Sales"_s << false
        << u"Messaging profile Sales has neither Incoming nor Outgoing"_s;
    QTest::newRow("sending needs a sender")
        << "Outgoing=maildir:///srv/out\n"_ba << u"Sales"_s << false
        << u"Messaging profile Sales sends mail but has no From"_s;
    QTest::newRow("bad sender") << "Outgoing=smtps://h\nFrom=not an address\n"_ba << u"Sales"_s
                                << false << u"From is not a valid address: not an address"_s;

    const QByteArray server = "Incoming=imaps://u@h\n"_ba;
    QTest::newRow("a SOCKS proxy that resolves names")
        << server + "Proxy=socks5h://proxy.example.com:1080\n"
        << u"Sales"_s << true << u"imaps||u|1|30|socks5h://proxy.example.com:1080"_s;
    QTest::newRow("an HTTP proxy")
        << server + "Proxy= http://10.0.0.1:3128/ \n"
        << u"Sales"_s << true << u"imaps||u|1|30|http://10.0.0.1:3128/"_s;
    const QString notAProxy = u"Proxy is not a proxy address (http, https, socks4, socks4a, "
                              u"socks5 or socks5h, with a host): "_s;
    QTest::newRow("a proxy scheme libcurl does not proxy with")
        << server + "Proxy=ftp://proxy.example.com\n"
        << u"Sales"_s << false << notAProxy + u"ftp://proxy.example.com"_s;
    QTest::newRow("a proxy without a host")
        << server + "Proxy=socks5://:1080\n"
        << u"Sales"_s << false << notAProxy + u"socks5://:1080"_s;
    QTest::newRow("a proxy without a scheme")
        << server + "Proxy=proxy.example.com:3128\n"
        << u"Sales"_s << false << notAProxy + u"proxy.example.com:3128"_s;
    QTest::newRow("a proxy with a path")
        << server + "Proxy=http://proxy.example.com/mail\n"
        << u"Sales"_s << false << notAProxy + u"http://proxy.example.com/mail"_s;
    QTest::newRow("a refused proxy is shown without its password")
        << server + "Proxy=gopher://me:secret@proxy.example.com\n"
        << u"Sales"_s << false << notAProxy + u"gopher://me@proxy.example.com"_s;
}

void TestMailProfile::findMailProfile()
{
    QFETCH(QByteArray, group);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QString, expected);

    // The settings reader trusts a file whose size and time (to the
    // millisecond) did not change: let the time move on between rows.
    QTest::qWait(5);
    QFile f(MailProfilesFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Other]\nIncoming=maildir:///x\n[Sales]\n" + group);
    f.close();

    QString problem;
    const auto profile = FindMailProfile(name, problem);
    QCOMPARE(bool(profile), found);
    if (!found) {
        QCOMPARE(problem, expected);
        return;
    }
    const QString summary =
        profile->incoming.scheme() + u'|' + profile->outgoing.scheme() + u'|' +
        profile->incoming.userName() + u'|' + QString::number(profile->tlsVerify) + u'|' +
        QString::number(profile->timeoutSeconds) +
        (profile->proxy.isEmpty() ? QString() : u'|' + profile->proxy.toString());
    QCOMPARE(summary, expected);
}

void TestMailProfile::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << u"user1@postwick.test"_s << true;
    QTest::newRow("plus and dots") << u"first.last+tag@mail.example.com"_s << true;
    QTest::newRow("international domain") << u"a@b\u00fccher.de"_s << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("no at sign") << u"user1"_s << false;
    QTest::newRow("no local part") << u"@postwick.test"_s << false;
    QTest::newRow("no domain") << u"user1@"_s << false;
    QTest::newRow("blank inside") << u"user 1@postwick.test"_s << false;
    QTest::newRow("leading blank") << u" user1@postwick.test"_s << false;
    QTest::newRow("display form") << u"User <user1@postwick.test>"_s << false;
    QTest::newRow("two addresses") << u"a@b.c,d@e.f"_s << false;
    QTest::newRow("empty domain label") << u"a@b..c"_s << false;
    QTest::newRow("control character") << u"a\r\nRCPT TO:<x@y.z>@b.c"_s << false;
    QTest::newRow("double dot in local part") << u"a..b@c.d"_s << false;
}

void TestMailProfile::addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(IsValidMailAddress(address), valid);
}

QTEST_GUILESS_MAIN(TestMailProfile)
#include "tst_mailprofile.moc"
