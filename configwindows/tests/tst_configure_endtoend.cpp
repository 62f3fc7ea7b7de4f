#include "configurationentry.h"
#include "configurationwindow.h"
#include "formcontrols.h"
#include "helpviewer.h"
#include "layouteditor.h"
#include "mailprofiledialog.h"
#include "mailprofileswindow.h"
#include "messageboxrecorder.h"
#include "passwordscrambler.h"
#include "privatebus.h"
#include "profileeditor.h"
#include "profilefileinuse.h"
#include "settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One step on a modal window: `step` runs on the window of type T that the
// next modal event loop shows, and should end by closing it. The window is
// closed whatever goes wrong, since one left open would keep the test waiting
// for ever; a step whose window never opened dies with this object.
class ModalStep : public QObject
{
public:
    bool ran = false;

    template <class T, class Step>
    void expect(const QString& what, Step step)
    {
        QTimer::singleShot(0, this, [this, what, step] {
            auto* active = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* window = qobject_cast<T*>(active);
            if (!window) {
                if (active)
                    active->reject();
                QFAIL(qPrintable(what + u" did not open"_s));
            }
            ran = true;
            step(window);
            if (window->isVisible()) {
                window->reject();
                QFAIL(qPrintable(what + u" was not closed with OK"_s));
            }
        });
    }
};

QLineEdit* box(const QWidget* form, const QString& name)
{
    return control<QLineEdit>(form, name);
}

void chooseKind(const QWidget* form, const QString& name, const QString& kind)
{
    auto* combo = control<QComboBox>(form, name);
    const int index = combo->findText(kind);
    QVERIFY2(index >= 0, qPrintable(name + u" offers no "_s + kind));
    combo->setCurrentIndex(index);
}

QStringList texts(const MessageBoxRecorder& boxes)
{
    QStringList all;
    for (const auto& shown : boxes.shown)
        all << shown.text;
    return all;
}

QStringList items(const QListWidget* list)
{
    QStringList all;
    for (int i = 0; i < list->count(); ++i)
        all << list->item(i)->text();
    return all;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Written a while ago: the agent holds back files that may still be being
// written, and the test need not wait for that.
bool writeSettled(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                            QFileDevice::FileModificationTime);
}

// The information file as the other application drops it: the items out of
// their usual order, each between separators of its own.
const QByteArray OrderFile = "#FILE report.pdf#\n"
                             "TO <desk@example.org>\n"
                             "Text: Please find the report attached.;\n"
                             "Subject: Order 42;\n";
const QString Password = u"s3cr\u00e9t pw"_s;

QByteArray reportBytes()
{
    // Every byte value, line ends of all kinds among them: what arrives must
    // be the file, not a text made of it.
    QByteArray bytes = "%PDF-1.4\r\n";
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    bytes += "\r\n\n\rend";
    return bytes;
}

} // namespace

// A person sets up a profile with nothing but the windows (the messaging
// profile, the configuration window, the profile editor and its layout
// editor), and the agent then sends and receives with it.
class TestConfigureEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void profileMadeInTheWindowsSendsAndReceives();

private:
    void addMessagingProfile();
    void addProfileInTheConfiguration();
    void dropOrder();
    void runAgentOnce();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    QString m_mail, m_in, m_out;
};

void TestConfigureEndToEnd::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A configuration folder of this run's own: nothing of an earlier run (or
    // of the person running it) may help or hinder.
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_dir->filePath(u"config"_s)));
    m_mail = m_dir->filePath(u"mail"_s);
    m_in = m_dir->filePath(u"in"_s);
    m_out = m_dir->filePath(u"out"_s);
    for (const QString& folder :
         QStringList{m_mail + u"/tmp"_s, m_mail + u"/new"_s, m_mail + u"/cur"_s, m_in, m_out})
        QVERIFY(QDir().mkpath(folder));
    m_boxes = std::make_unique<MessageBoxRecorder>();
    HelpViewer::Opener = nullptr;
}

void TestConfigureEndToEnd::cleanup()
{
    m_boxes.reset();
    m_dir.reset();
}

void TestConfigureEndToEnd::addMessagingProfile()
{
    MailProfilesWindow form;
    ModalStep add;
    add.expect<MailProfileDialog>(u"The messaging profile dialog"_s,
                                  [this](MailProfileDialog* dialog) {
                                      box(dialog, u"TxtName"_s)->setText(u"Desk"_s);
                                      chooseKind(dialog, u"CboIncomingKind"_s, u"Maildir folder"_s);
                                      box(dialog, u"TxtIncomingFolder"_s)->setText(m_mail);
                                      chooseKind(dialog, u"CboOutgoingKind"_s, u"Maildir folder"_s);
                                      box(dialog, u"TxtOutgoingFolder"_s)->setText(m_mail);
                                      box(dialog, u"TxtFrom"_s)->setText(u"desk@example.org"_s);
                                      box(dialog, u"TxtDisplayName"_s)->setText(u"Order Desk"_s);
                                      clickControl(dialog, u"CmdOK"_s);
                                  });
    clickControl(&form, u"CmdAdd"_s);
    QVERIFY(add.ran);
    QCOMPARE(items(control<QListWidget>(&form, u"LstMailProfiles"_s)), QStringList{u"Desk"_s});
}

void TestConfigureEndToEnd::addProfileInTheConfiguration()
{
    SettingsStore::RecordAppPath();

    ModalStep main;
    main.expect<ConfigurationWindow>(
        u"The configuration window"_s, [this](ConfigurationWindow* form) {
            QVERIFY(control<QCheckBox>(form, u"ChkExitPostwick"_s)->isChecked());
            control<QTabBar>(form, u"tbsOptions"_s)->setCurrentIndex(1);

            ModalStep add;
            add.expect<ProfileEditor>(u"The profile editor"_s, [this](ProfileEditor* editor) {
                box(editor, u"TxtProfileName"_s)->setText(u"Desk"_s);
                box(editor, u"TxtPws"_s)->setText(Password);
                // A new profile is active and writes result files unless told not to.
                QVERIFY(control<QCheckBox>(editor, u"ChkPrfEnabled"_s)->isChecked());
                QVERIFY(control<QCheckBox>(editor, u"ChkCreateInfFileForInMsgs"_s)->isChecked());
                control<QTabBar>(editor, u"tbsOptions"_s)->setCurrentIndex(1);
                box(editor, u"TxtInBoundDir"_s)->setText(m_in);
                control<QTabBar>(editor, u"tbsOptions"_s)->setCurrentIndex(2);
                box(editor, u"TxtOutBoundDir"_s)->setText(m_out);

                ModalStep layout;
                layout.expect<LayoutEditor>(u"The layout editor"_s, [](LayoutEditor* layoutEditor) {
                    const QString rows[][4] = {{u"Adress"_s, u"2"_s, u"<"_s, u">"_s},
                                               {u"File"_s, u"1"_s, u"#FILE "_s, u"#"_s},
                                               {u"Subject"_s, u"4"_s, u"Subject: "_s, u";"_s},
                                               {u"Msg"_s, u"3"_s, u"Text: "_s, u";"_s}};
                    for (const auto& [item, line, sep1, sep2] : rows) {
                        box(layoutEditor, u"Txt"_s + item + u"Lin"_s)->setText(line);
                        box(layoutEditor, u"Txt"_s + item + u"1Sep"_s)->setText(sep1);
                        box(layoutEditor, u"Txt"_s + item + u"2Sep"_s)->setText(sep2);
                    }
                    clickControl(layoutEditor, u"cmdOK"_s);
                });
                clickControl(editor, u"CmdInfFileContens"_s);
                QVERIFY(layout.ran);
                // Without a layout OK would open the layout editor again, with
                // nobody to close it.
                if (QTest::currentTestFailed())
                    return;
                clickControl(editor, u"cmdOK"_s);
            });
            clickControl(form, u"CmdAdicionar"_s);
            QVERIFY(add.ran);
            QCOMPARE(items(control<QListWidget>(form, u"LstProfiles"_s)), QStringList{u"Desk"_s});
            clickControl(form, u"cmdOK"_s);
        });
    qint16 modal = -1;
    ConfigurationEntry().ShowWindow(modal);
    QVERIFY(main.ran);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestConfigureEndToEnd::dropOrder()
{
    QVERIFY(writeSettled(m_out + u"/report.pdf"_s, reportBytes()));
    QVERIFY(writeSettled(m_out + u"/ORDER.INF"_s, OrderFile));
}

void TestConfigureEndToEnd::runAgentOnce()
{
    // Started now, so that the engine it starts reads this run's folder.
    PrivateBus bus(QStringLiteral(SESSION_BUS_CONFIG));
    QVERIFY2(bus.start(), qPrintable(bus.why()));

    QProcess pwctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    pwctl.setProcessEnvironment(env);
    pwctl.start(QStringLiteral(PWCTL), {u"run-once"_s});
    QVERIFY(pwctl.waitForFinished(30000));
    const QByteArray out = pwctl.readAllStandardOutput();
    const QByteArray said = out + pwctl.readAllStandardError();
    QVERIFY2(pwctl.exitStatus() == QProcess::NormalExit && pwctl.exitCode() == 0, said.constData());
    QVERIFY2(out.contains("INFORMATION: Message Successfully Sent"), said.constData());
    QVERIFY2(out.contains("INFORMATION: Message Successfully Processed"), said.constData());
}

void TestConfigureEndToEnd::profileMadeInTheWindowsSendsAndReceives()
{
    addMessagingProfile();
    QVERIFY2(m_boxes->shown.isEmpty(), qPrintable(texts(*m_boxes).join(u'|')));
    if (QTest::currentTestFailed())
        return;
    addProfileInTheConfiguration();
    QVERIFY2(m_boxes->shown.isEmpty(), qPrintable(texts(*m_boxes).join(u'|')));
    if (QTest::currentTestFailed())
        return;

    // The password went into the file scrambled, and comes back whole.
    ProfileRecord record;
    QVERIFY(ProfileFileInUse().read(record, 2));
    QCOMPARE(record.ProfileName, QByteArray("Desk"));
    QVERIFY(!record.Password.contains(Password.toUtf8()));
    QCOMPARE(PasswordScrambler::UnscrambleText(record.Password), Password.toUtf8());
    // One cycle, then the agent stops.
    QCOMPARE(SettingsStore::Value(SettingsStore::GlobalConfig, SettingsStore::AutoExit), u"-1"_s);

    dropOrder();
    runAgentOnce();
    if (QTest::currentTestFailed())
        return;

    // The information file and its attachment are let go once sent.
    QCOMPARE(QDir(m_out).entryList(QDir::Files), QStringList());
    // The message came back through the same folder and left it.
    for (const QString& sub : {u"/new"_s, u"/cur"_s, u"/tmp"_s})
        QCOMPARE(QDir(m_mail + sub).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_in).entryList(QDir::Files, QDir::Name),
             (QStringList{u"report.RES"_s, u"report.TXT"_s}));
    QCOMPARE(contents(m_in + u"/report.TXT"_s), reportBytes());

    const QStringList result =
        QString::fromUtf8(contents(m_in + u"/report.RES"_s)).split(u"\r\n"_s);
    const QString hashes(75, u'#');
    QVERIFY2(result.size() > 10, qPrintable(result.join(u'\n')));
    QCOMPARE(result.mid(0, 6), (QStringList{u"From: "_s, u"Order Desk - desk@example.org"_s, hashes,
                                            u"Subject: "_s, u"Order 42"_s, hashes}));
    QCOMPARE(result[6], u"Message: "_s);
    QCOMPARE(result[7], u"Please find the report attached."_s);
    QCOMPARE(result.mid(result.size() - 3),
             (QStringList{u"Attachment(s) File(s): "_s, m_in + u"/report.TXT"_s, QString()}));
}

QTEST_MAIN(TestConfigureEndToEnd)
#include "tst_configure_endtoend.moc"
