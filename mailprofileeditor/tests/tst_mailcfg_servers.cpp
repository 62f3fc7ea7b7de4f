/*
 * Drives the profile dialog through its child widgets against running mail servers, then checks
 * that the saved profile works in a session. initTestCase loads the server settings and skips
 * every test when they are unavailable. It also deletes any profiles file, so the profile found
 * later can only come from this run. imapAndSubmission fills the fields by object name and presses
 * Test with a good and a bad password, while a MessageBoxRecorder collects each box. It then
 * presses OK, reads the profile back with FindMailProfile and logs on with MailSession.
 */
#include "mailprofile.h"
#include "mailprofiledialog.h"
#include "mailsession.h"
#include "messageboxrecorder.h"
#include "testmailservers.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace Qt::StringLiterals;

// The editor against the real test servers: a profile filled in as a person
// would, tried with the Test button, saved, and used by the engine.
class TestMailCfgServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void imapAndSubmission();

private:
    // Ports, domain and CA file of the servers, read only after load() has succeeded in
    // initTestCase.
    TestMailServers m_servers;
};

void TestMailCfgServers::initTestCase()
{
    if (!m_servers.load())
        QSKIP(qPrintable(m_servers.why()));
    // Left by an earlier run: the profile must come from this one.
    QFile::remove(MailProfilesFilePath());
}

void TestMailCfgServers::imapAndSubmission()
{
    // Each helper finds its widget by object name and records a failure when no widget of that
    // type has it.
    const auto set = [](QDialog& dialog, const char16_t* name, const QString& text) {
        auto* edit = dialog.findChild<QLineEdit*>(QString::fromUtf16(name));
        QVERIFY(edit);
        edit->setText(text);
    };
    const auto choose = [](QDialog& dialog, const char16_t* name, const QString& text) {
        auto* box = dialog.findChild<QComboBox*>(QString::fromUtf16(name));
        QVERIFY(box);
        box->setCurrentIndex(box->findText(text));
        // findText gives -1 for an unknown text, so requiring an index above 0 refuses both a
        // missing item and the first item.
        QVERIFY(box->currentIndex() > 0);
    };
    const auto port = [](QDialog& dialog, const char16_t* name, int value) {
        auto* spin = dialog.findChild<QSpinBox*>(QString::fromUtf16(name));
        QVERIFY(spin);
        spin->setValue(value);
    };
    // Kept to show afterwards that pressing Test left the configuration-folder variable as it was.
    const QByteArray configBefore = qgetenv("POSTWICK_CONFIG_DIR");

    // Each message box the dialog shows is appended to boxes.shown, in order, and the counts below
    // rely on it.
    MessageBoxRecorder boxes;
    MailProfileStore store;
    MailProfileDialog dialog(store, {});
    set(dialog, u"TxtName", u"Servers"_s);
    choose(dialog, u"CboIncomingKind", u"IMAP"_s);
    set(dialog, u"TxtIncomingHost", u"127.0.0.1"_s);
    // The ports come from the server settings, so the test follows wherever the servers listen.
    port(dialog, u"SpnIncomingPort", m_servers.port(u"IMAP_PORT"_s));
    set(dialog, u"TxtIncomingUser", u"user1"_s);
    choose(dialog, u"CboOutgoingKind", u"SMTP with STARTTLS"_s);
    set(dialog, u"TxtOutgoingHost", u"127.0.0.1"_s);
    port(dialog, u"SpnOutgoingPort", m_servers.port(u"SUBMISSION_PORT"_s));
    set(dialog, u"TxtOutgoingUser", u"user1"_s);
    set(dialog, u"TxtFrom", u"user1@"_s + m_servers.value(u"MAIL_DOMAIN"_s));
    set(dialog, u"TxtCaFile", m_servers.value(u"CA_FILE"_s));
    auto* test = dialog.findChild<QPushButton*>(u"CmdTest"_s);
    QVERIFY(test);

    set(dialog, u"TxtTestPassword", u"pass1"_s);
    test->click();
    // One box per press; the right password gives exactly this text.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.at(0).text, u"Logon succeeded."_s);

    set(dialog, u"TxtTestPassword", u"wrong"_s);
    test->click();
    QCOMPARE(boxes.shown.size(), 2);
    // A refused logon names the LogonFailed code after "Error "; the whole text is printed when
    // the check fails.
    QVERIFY2(boxes.shown.at(1).text.startsWith(u"Logon failed.\nError "_s +
                                               QString::number(qint32(ErrorCode::LogonFailed))),
             qPrintable(boxes.shown.at(1).text));
    // The password typed for the test must not appear in the message.
    QVERIFY(!boxes.shown.at(1).text.contains(u"wrong"_s));

    // Trying saved nothing and left the configuration folder as it was.
    QCOMPARE(qgetenv("POSTWICK_CONFIG_DIR"), configBefore);
    // The store does not list the profile yet, so Test must not have saved it.
    QVERIFY(!store.names().contains(u"Servers"_s));

    dialog.findChild<QPushButton*>(u"CmdOK"_s)->click();
    // Still two boxes: pressing OK showed none.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    QString problem;
    // Read back from what OK saved; problem holds the reason when the lookup fails.
    const auto profile = FindMailProfile(u"Servers"_s, problem);
    QVERIFY2(profile, qPrintable(problem));
    QCOMPARE(profile->caFile, m_servers.value(u"CA_FILE"_s));

    MailSession session;
    // The engine uses the saved profile with a password given only here.
    const Outcome ok = session.Logon(u"Servers"_s, "pass1");
    QVERIFY2(ok.ok(), qPrintable(ok.description));
    // The same session is logged off before the refused logon is tried on it.
    QVERIFY(session.Logoff().ok());
    const Outcome refused = session.Logon(u"Servers"_s, "wrong");
    QCOMPARE(refused.error, ErrorCode::LogonFailed);
}

// A full application object, since the dialog needs widgets.
QTEST_MAIN(TestMailCfgServers)
#include "tst_mailcfg_servers.moc"
