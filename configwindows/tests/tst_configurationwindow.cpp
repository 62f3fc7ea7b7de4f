/*
 * Tests the configuration window, and through it the profile editor, against a profile file and a
 * settings file, with each test starting from a fresh temporary folder. Message boxes, help
 * requests, file dialogs and the layout editor are replaced by recorders and scripted answers.
 * Each test can then check what the window showed or asked and what it wrote to the settings and
 * to the profile file. A modal window is answered by a lambda queued on a zero-delay timer before
 * the click that opens it, because that click returns only once the window has closed. init sets
 * the process-wide hooks and cleanup restores them, so one test does not leak into the next.
 */
#include "configfolder.h"
#include "configurationentry.h"
#include "configurationwindow.h"
#include "filedialogs.h"
#include "formcontrols.h"
#include "helpviewer.h"
#include "layouteditor.h"
#include "messageboxrecorder.h"
#include "pendinglayout.h"
#include "profileeditor.h"
#include "profilefileinuse.h"
#include "settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using Answer = MessageBoxes::Answer;
using SettingsStore::GlobalConfig;

namespace {

// Records the caption, filters and must-exist flag of the last open-file request and answers it
// with `answer`; folder and save requests always get an empty answer.
class ScriptedFiles final : public FileDialogs
{
public:
    QString answer; // empty: cancel
    QString askedCaption;
    QStringList askedFilters;
    bool askedMustExist = true;

    QString existingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString openFileName(QWidget*, const QString& caption, const QString&,
                         const QStringList& filters, QString&, bool fileMustExist) override
    {
        askedCaption = caption;
        askedFilters = filters;
        askedMustExist = fileMustExist;
        return answer;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return {};
    }
};

QLineEdit* box(const QWidget* form, const QString& name)
{
    return control<QLineEdit>(form, name);
}

QCheckBox* check(const QWidget* form, const QString& name)
{
    return control<QCheckBox>(form, name);
}

// Reads a global setting back as stored, so a test checks what the window wrote rather than what
// its controls show.
QString setting(const QString& name)
{
    return SettingsStore::Value(GlobalConfig, name);
}

QStringList texts(const MessageBoxRecorder& boxes)
{
    QStringList all;
    for (const auto& shown : boxes.shown)
        all << shown.text;
    return all;
}

// Turns each row of the profile list into its text plus " [x]" or " [ ]" for its check state, so a
// whole list compares against one QStringList.
QStringList listed(const QWidget* form)
{
    QStringList items;
    const auto* list = control<QListWidget>(form, u"LstProfiles"_s);
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text() +
                     (list->item(i)->checkState() == Qt::Checked ? u" [x]"_s : u" [ ]"_s);
    return items;
}

// Every test profile gets the same folders and layout lines, so only the name and the active state
// vary. qFatal ends the run at once, because a failed check inside a helper would only return from
// the helper.
void appendProfile(const QByteArray& name, bool active)
{
    ProfileRecord record;
    record.ProfileName = name;
    record.Active = Flag::From(active);
    record.InboundDir = "/tmp/in";
    record.OutboundDir = "/tmp/out";
    record.AddressLine = 1;
    record.FileLine = 2;
    if (!ProfileFileInUse().append(record))
        qFatal("cannot append a profile");
}

// `n` is a record number of the file; the tests find profiles from record 2 on, list row 0 being
// record 2.
ProfileRecord readRecord(qint32 n)
{
    ProfileRecord record;
    if (!ProfileFileInUse().read(record, n))
        qFatal("record %d unreadable", n);
    return record;
}

// Enabled for its own part; its page may be disabled while not in view.
bool ownEnabled(const QWidget* widget)
{
    // WA_ForceDisabled is set only by the widget's own setEnabled(false). isEnabled() is also
    // false when a parent is disabled, so this keeps a page that is out of view from hiding the
    // widget's own state.
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

} // namespace

class TestConfigurationWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsAndCaptions_data();
    void controlsAndCaptions();
    void opensWithTheSettings_data();
    void opensWithTheSettings();
    void theInterval_data();
    void theInterval();
    void theLogFile_data();
    void theLogFile();
    void okWritesEverySettingAndCancelNothing();
    void failedSettingsWriteStillCloses();
    void logFilePicker();
    void profileListFromTheFile_data();
    void profileListFromTheFile();
    void tickingWritesAtOnce();
    void tickThatCannotBeWrittenIsTakenBack();
    void removingProfiles_data();
    void removingProfiles();
    void addAndEditThroughTheEditor();
    void keysAndHelp_data();
    void keysAndHelp();
    void showWindow_data();
    void showWindow();
    void unresolvableProfilePathOpensNoWindow();

private:
    // Returns the window or stops the run. QVERIFY returns from the function on failure, so it
    // cannot be used where a value must be returned.
    std::unique_ptr<ConfigurationWindow> open();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    QStringList m_help;
};

// Each test gets its own folder and no settings file. The stored profiles path and the in-use path
// both name the same profile file in that folder, which no test finds already made.
void TestConfigurationWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QFile::remove(SettingsFilePath());
    QVERIFY(SettingsStore::WriteProfilesFilePath(m_dir->filePath(u"PWick2Pf.cfg"_s)));
    SetProfileFileInUse(m_dir->filePath(u"PWick2Pf.cfg"_s));
    m_boxes = std::make_unique<MessageBoxRecorder>(Answer::Yes);
    m_help.clear();
    // Help requests land in m_help, so a test can check the topic without any viewer window.
    HelpViewer::Opener = [this](const QString& topic) { m_help << topic; };
}

// Puts back the hooks that init or a test replaced. The recorder goes before the folder, and the
// settings file is removed again so that it cannot leak into the next test.
void TestConfigurationWindow::cleanup()
{
    FileDialogs::install(nullptr);
    HelpViewer::Opener = nullptr;
    ProfileEditor::LayoutEditorOpener = &LayoutEditor::Show;
    m_boxes.reset();
    QFile::remove(SettingsFilePath());
    m_dir.reset();
}

std::unique_ptr<ConfigurationWindow> TestConfigurationWindow::open()
{
    auto form = ConfigurationWindow::Create();
    if (!form)
        qFatal("the configuration window did not open");
    return form;
}

void TestConfigurationWindow::controlsAndCaptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    // Captions keep their '&' mnemonic markers, because the raw text of each label or button is
    // compared.
    const std::pair<QString, QString> rows[] = {
        {u"ChkExitPostwick"_s, u"&Stop Postwick After Messages Processing"_s},
        {u"ChkShowDialogErrors"_s, u"S&how Error Messages"_s},
        {u"ChkInitAuto"_s, u"Starts &Automatically"_s},
        {u"ChkInitMinimized"_s, u"Starts &Minimized"_s},
        {u"Label2"_s, u"&Check For New Messages Every :"_s},
        {u"ChkUseLogFile"_s, u"Save Processing Information in &Log File"_s},
        {u"CmdSetLogFile"_s, u"..."_s},
        {u"CmdAdicionar"_s, u"&Add"_s},
        {u"CmdEdit"_s, u"&Edit"_s},
        {u"CmdDelete"_s, u"&Remove"_s},
        {u"cmdOK"_s, u"OK"_s},
        {u"cmdCancel"_s, u"Cancel"_s},
        {u"cmdHelp"_s, u"Help"_s},
        {u"Label1"_s, u"Postwick Configuration"_s}};
    for (const auto& [name, caption] : rows)
        QTest::newRow(qPrintable(name)) << name << caption;
}

void TestConfigurationWindow::controlsAndCaptions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    const auto form = open();
    QCOMPARE(form->windowTitle(), u"Postwick Configuration"_s);
    const QWidget* widget = control(form.get(), name);
    // Every named control in the rows is either a label or a button, so the button cast is taken
    // whenever the label cast gives null.
    const QString text = qobject_cast<const QLabel*>(widget)
                             ? qobject_cast<const QLabel*>(widget)->text()
                             : qobject_cast<const QAbstractButton*>(widget)->text();
    QCOMPARE(text, caption);
}

void TestConfigurationWindow::opensWithTheSettings_data()
{
    QTest::addColumn<QString>("autoExit"); // "<none>": not in the file
    QTest::addColumn<QString>("useLogFile");
    QTest::addColumn<bool>("exitChecked");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("unit"); // -1: none selected
    QTest::addColumn<bool>("logBoxEnabled");

    // A stored AutoExit packs count and unit: the last digit is the unit index and the rest is the
    // count. So 302 shows 30 with index 2 (Hours), 51 shows 5 with index 1, and -1 means stop
    // after processing with an empty interval.
    QTest::newRow("no settings: only stop-after-processing ticked")
        << u"<none>"_s << u"<none>"_s << true << QString() << -1 << false;
    QTest::newRow("-1 stops after processing")
        << u"-1"_s << u"1"_s << true << QString() << -1 << true;
    QTest::newRow("302 is 30 hours") << u"302"_s << u"0"_s << false << u"30"_s << 2 << false;
    QTest::newRow("51 is 5 minutes") << u"51"_s << u"1"_s << false << u"5"_s << 1 << true;
    QTest::newRow("1.51 keeps its fraction")
        << u"1.51"_s << u"0"_s << false << u"1.5"_s << 1 << false;
    // In 57 the digit 7 is past the three units, so no unit is selected, but the count 5 is still
    // shown.
    QTest::newRow("a unit that is no unit digit chooses none")
        << u"57"_s << u"0"_s << false << u"5"_s << -1 << false;
    // Only 1 ticks the log file box; 2 leaves it unticked, as 0 does.
    QTest::newRow("2 on the log setting is not on")
        << u"-1"_s << u"2"_s << true << QString() << -1 << false;
}

void TestConfigurationWindow::opensWithTheSettings()
{
    QFETCH(QString, autoExit);
    QFETCH(QString, useLogFile);
    QFETCH(bool, exitChecked);
    QFETCH(QString, interval);
    QFETCH(int, unit);
    QFETCH(bool, logBoxEnabled);

    if (autoExit != u"<none>"_s)
        QVERIFY(SettingsStore::WriteValue(GlobalConfig, SettingsStore::AutoExit, autoExit));
    if (useLogFile != u"<none>"_s)
        QVERIFY(SettingsStore::WriteValue(GlobalConfig, SettingsStore::UseLogFile, useLogFile));
    // Stored with blanks on both sides, to check that the window trims the name before showing it.
    QVERIFY(SettingsStore::WriteValue(GlobalConfig, SettingsStore::LogFileName,
                                      u"  /var/tmp/agent.log  "_s));

    const auto form = open();
    QVERIFY(m_boxes->shown.isEmpty());
    QCOMPARE(check(form.get(), u"ChkExitPostwick"_s)->isChecked(), exitChecked);
    for (const QString& name : {u"ChkShowDialogErrors"_s, u"ChkInitAuto"_s, u"ChkInitMinimized"_s})
        QVERIFY2(!check(form.get(), name)->isChecked(), qPrintable(name));
    QCOMPARE(check(form.get(), u"ChkUseLogFile"_s)->isChecked(), logBoxEnabled);

    auto* text = box(form.get(), u"TxtPrcInterval"_s);
    auto* combo = control<QComboBox>(form.get(), u"CboPrcInterval"_s);
    QCOMPARE(text->text(), interval);
    QCOMPARE(combo->currentIndex(), unit);
    // The interval box and combo are off exactly when stop-after-processing is ticked.
    QCOMPARE(ownEnabled(text), !exitChecked);
    QCOMPARE(ownEnabled(combo), !exitChecked);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(2), u"Hours"_s);

    QCOMPARE(box(form.get(), u"TxtLogFile"_s)->text(), u"/var/tmp/agent.log"_s);
    QCOMPARE(ownEnabled(box(form.get(), u"TxtLogFile"_s)), logBoxEnabled);
    QCOMPARE(ownEnabled(control(form.get(), u"CmdSetLogFile"_s)), logBoxEnabled);
    // Opening leaves the window-active flag set; OK later clears it and Cancel does not.
    QCOMPARE(ConfigurationEntry().WindowActive(), Flag::True);
}

void TestConfigurationWindow::theInterval_data()
{
    QTest::addColumn<QString>("stored");   // the AutoExit the window opens with
    QTest::addColumn<bool>("untick");      // untick "stop after processing" first
    QTest::addColumn<QString>("typed");    // "<as opened>": left alone
    QTest::addColumn<QString>("expected"); // the AutoExit written; empty: refused

    const QString asOpened = u"<as opened>"_s;
    QTest::newRow("302 saved again as 302") << u"302"_s << false << asOpened << u"302"_s;
    // Unticking fills in 1 with Minutes, which is written as 11: count 1, unit index 1.
    QTest::newRow("unticking fills 1 minute") << u"-1"_s << true << asOpened << u"11"_s;
    QTest::newRow("ticked saves -1") << u"-1"_s << false << asOpened << u"-1"_s;
    // Letters after the number are dropped, so 5abc becomes 5 and is saved with Minutes as 51.
    QTest::newRow("5abc saved as 5") << u"-1"_s << true << u"5abc"_s << u"51"_s;
    QTest::newRow("1.5 keeps its fraction") << u"-1"_s << true << u"1.5"_s << u"1.51"_s;
    QTest::newRow("blanks within are dropped") << u"-1"_s << true << u" 1 2"_s << u"121"_s;
    QTest::newRow("0 refused") << u"-1"_s << true << u"0"_s << QString();
    QTest::newRow("negative refused") << u"-1"_s << true << u"-3"_s << QString();
    QTest::newRow("not a number refused") << u"-1"_s << true << u"abc"_s << QString();
    QTest::newRow("empty refused") << u"-1"_s << true << QString() << QString();
    // The agent rounds the interval to whole units of 16 bits: 0.4 would be
    // no pause at all and 9e9 would keep the agent from starting.
    QTest::newRow("0.4 refused: rounds to nothing") << u"-1"_s << true << u"0.4"_s << QString();
    QTest::newRow("9e9 refused: too large") << u"-1"_s << true << u"9e9"_s << QString();
    // The largest count accepted: 32767 with Minutes is written as 327671.
    QTest::newRow("32767 accepted") << u"-1"_s << true << u"32767"_s << u"327671"_s;
    QTest::newRow("32768 refused") << u"-1"_s << true << u"32768"_s << QString();
    // Stored 57 opens with no unit selected, and OK refuses it even though the interval box is
    // left alone.
    QTest::newRow("no unit chosen refused") << u"57"_s << false << asOpened << QString();
}

void TestConfigurationWindow::theInterval()
{
    QFETCH(QString, stored);
    QFETCH(bool, untick);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    QVERIFY(SettingsStore::WriteValue(GlobalConfig, SettingsStore::AutoExit, stored));
    const auto form = open();
    if (untick) {
        check(form.get(), u"ChkExitPostwick"_s)->click();
        QCOMPARE(box(form.get(), u"TxtPrcInterval"_s)->text(), u"1"_s);
        QCOMPARE(control<QComboBox>(form.get(), u"CboPrcInterval"_s)->currentText(), u"Minutes"_s);
    }
    if (typed != u"<as opened>"_s)
        box(form.get(), u"TxtPrcInterval"_s)->setText(typed);
    // Shown and moved to the second tab, so a refusal can be seen to bring back the first tab and
    // put the focus in the interval box.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    control<QTabBar>(form.get(), u"tbsOptions"_s)->setCurrentIndex(1);

    clickControl(form.get(), u"cmdOK"_s);
    if (expected.isEmpty()) {
        QCOMPARE(texts(*m_boxes), QStringList{u"Invalid value"_s});
        QCOMPARE(m_boxes->shown.first().icon, MessageBoxes::Icon::Exclamation);
        QVERIFY(form->isVisible());
        // A refused OK writes nothing, so AutoExit keeps the value stored before opening.
        QCOMPARE(setting(SettingsStore::AutoExit), stored);
        // The user is taken back to the field at fault.
        QCOMPARE(control<QTabBar>(form.get(), u"tbsOptions"_s)->currentIndex(), 0);
        // With stored 57 the fault is the missing unit, not the count, so the focus and selection
        // of the interval box are not checked in that case.
        if (stored != u"57"_s) {
            auto* text = box(form.get(), u"TxtPrcInterval"_s);
            QCOMPARE(QApplication::focusWidget(), text);
            QCOMPARE(text->selectedText(), text->text());
        }
    } else {
        QVERIFY2(m_boxes->shown.isEmpty(), qPrintable(texts(*m_boxes).join(u'|')));
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QCOMPARE(setting(SettingsStore::AutoExit), expected);
    }
}

void TestConfigurationWindow::theLogFile_data()
{
    QTest::addColumn<bool>("use");
    QTest::addColumn<QString>("logFile"); // "@" stands for the test's folder
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("a new file in an existing folder") << true << u"@/agent.log"_s << QString();
    QTest::newRow("empty") << true << QString() << u"Invalid Log File"_s;
    // The message names the folder part with its trailing separator. A bare file name has an empty
    // folder part, which gives the empty quotes of the next row.
    QTest::newRow("missing folder")
        << true << u"@/none/agent.log"_s << u"Directory not found: \"@/none/\""_s;
    QTest::newRow("no folder at all") << true << u"agent.log"_s << u"Directory not found: \"\""_s;
    QTest::newRow("a folder, not a file") << true << u"@"_s << u"Invalid Log File"_s;
    QTest::newRow("a folder with its separator") << true << u"@/"_s << u"Invalid Log File"_s;
    // With the log box unticked, a missing folder is accepted and the name is still written.
    QTest::newRow("unused: not looked at") << false << u"@/none/agent.log"_s << QString();
}

void TestConfigurationWindow::theLogFile()
{
    QFETCH(bool, use);
    QFETCH(QString, logFile);
    QFETCH(QString, message);
    // Both the entry and the expected message get the temporary folder's real path in place of
    // '@'.
    logFile.replace(u'@', m_dir->path());
    message.replace(u'@', m_dir->path());

    const auto form = open();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* text = box(form.get(), u"TxtLogFile"_s);
    if (use)
        check(form.get(), u"ChkUseLogFile"_s)->click();
    QCOMPARE(ownEnabled(text), use);
    text->setText(logFile);

    clickControl(form.get(), u"cmdOK"_s);
    if (message.isEmpty()) {
        QVERIFY2(m_boxes->shown.isEmpty(), qPrintable(texts(*m_boxes).join(u'|')));
        QCOMPARE(setting(SettingsStore::LogFileName), logFile);
        QCOMPARE(setting(SettingsStore::UseLogFile), use ? u"1"_s : u"0"_s);
    } else {
        QCOMPARE(texts(*m_boxes), QStringList{message});
        QCOMPARE(QApplication::focusWidget(), text);
        QVERIFY(form->isVisible());
        // A refused OK writes no setting, so UseLogFile is still absent from the fresh settings
        // file.
        QVERIFY(setting(SettingsStore::UseLogFile).isEmpty());
    }
}

void TestConfigurationWindow::okWritesEverySettingAndCancelNothing()
{
    {
        // This first window is destroyed at the end of the block, so the second opens with
        // whatever Cancel left, which is nothing.
        const auto form = open();
        for (const QString& name : {u"ChkShowDialogErrors"_s, u"ChkInitMinimized"_s})
            check(form.get(), name)->click();
        clickControl(form.get(), u"cmdCancel"_s);
        QCOMPARE(form->result(), int(QDialog::Rejected));
        QCOMPARE(ConfigurationEntry().WindowActive(), Flag::True);
        QVERIFY(setting(SettingsStore::ShowErrorMsgs).isEmpty());
        QVERIFY(setting(SettingsStore::AutoExit).isEmpty());
    }
    const auto form = open();
    for (const QString& name : {u"ChkShowDialogErrors"_s, u"ChkInitMinimized"_s})
        check(form.get(), name)->click();
    clickControl(form.get(), u"cmdOK"_s);
    QCOMPARE(ConfigurationEntry().WindowActive(), Flag::False);
    // The two ticked boxes are written as 1. The untouched settings take the window's opening
    // state: auto-start off, stop after processing (-1) and log file unused.
    const std::pair<QString, QString> written[] = {{SettingsStore::AutoInit, u"0"_s},
                                                   {SettingsStore::AutoExit, u"-1"_s},
                                                   {SettingsStore::ShowErrorMsgs, u"1"_s},
                                                   {SettingsStore::InitMinimized, u"1"_s},
                                                   {SettingsStore::UseLogFile, u"0"_s}};
    for (const auto& [name, value] : written)
        QCOMPARE(setting(name), value);
    // Written as it stands, so a log file name is kept even while unused.
    QString logFileName;
    QVERIFY(SettingsStore::ReadValue(GlobalConfig, SettingsStore::LogFileName, logFileName));
}

void TestConfigurationWindow::failedSettingsWriteStillCloses()
{
    const auto form = open();
    check(form.get(), u"ChkInitAuto"_s)->click();
    // The settings file can no longer be written, for any user.
    QVERIFY(QFile::remove(SettingsFilePath()));
    // A folder now sits where the settings file was, so writing it fails. The scope guard removes
    // the folder again even if a check below fails.
    QVERIFY(QDir().mkdir(SettingsFilePath()));
    const auto restore = qScopeGuard([] { QDir().rmdir(SettingsFilePath()); });

    clickControl(form.get(), u"cmdOK"_s);
    QCOMPARE(texts(*m_boxes), QStringList{u"Error writing Registry!"_s});
    QCOMPARE(m_boxes->shown.first().icon, MessageBoxes::Icon::Critical);
    // After the critical message, the window still closes as accepted and clears the window-active
    // flag.
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QCOMPARE(ConfigurationEntry().WindowActive(), Flag::False);
}

void TestConfigurationWindow::logFilePicker()
{
    ScriptedFiles files;
    FileDialogs::install(&files);
    const auto form = open();
    check(form.get(), u"ChkUseLogFile"_s)->click();
    auto* text = box(form.get(), u"TxtLogFile"_s);
    text->setText(u"/old.log"_s);

    // A cancelled dialog must leave the old name in the box.
    files.answer.clear(); // cancelled
    clickControl(form.get(), u"CmdSetLogFile"_s);
    QCOMPARE(files.askedCaption, u"Select Log File"_s);
    QCOMPARE(files.askedFilters.size(), 1);
    QVERIFY(files.askedFilters.first().startsWith(u"Log Files"_s));
    // A log file the agent has yet to make may be named.
    QVERIFY(!files.askedMustExist);
    QCOMPARE(text->text(), u"/old.log"_s);

    files.answer = m_dir->filePath(u"chosen.log"_s);
    clickControl(form.get(), u"CmdSetLogFile"_s);
    QCOMPARE(text->text(), files.answer);
}

void TestConfigurationWindow::profileListFromTheFile_data()
{
    QTest::addColumn<int>("damage"); // 0: none; n: record n damaged
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("readError");

    QTest::newRow("all profiles, ticks as stored")
        << 0 << QStringList{u"A [x]"_s, u"B [ ]"_s, u"Ç [x]"_s} << false;
    // Damage 4 hits record 4, the third profile (profiles start at record 2). So the list stops
    // after two rows and the read error is shown once.
    QTest::newRow("damaged third profile: the first two stay")
        << 4 << QStringList{u"A [x]"_s, u"B [ ]"_s} << true;
    // Damage 1 is the header record, so no profile is listed at all.
    QTest::newRow("damaged header: nothing") << 1 << QStringList() << true;
}

void TestConfigurationWindow::profileListFromTheFile()
{
    QFETCH(int, damage);
    QFETCH(QStringList, items);
    QFETCH(bool, readError);

    QVERIFY(ProfileFileInUse().create());
    appendProfile("A", true);
    appendProfile("B", false);
    // A non-ASCII UTF-8 name, matched by the third expected row, to check how names are decoded
    // into the list.
    appendProfile("\xc3\x87", true);
    if (damage) {
        // A record that does not hold its own number (the header: one that
        // counts more records than the file has).
        QFile file(ProfileFileInUse().path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Record n starts at (n - 1) * RecordSize, so damage 4 seeks to 3 * RecordSize, and only
        // the first four bytes of that record are overwritten.
        QVERIFY(file.seek((damage - 1) * ProfileRecordFormat::RecordSize));
        QVERIFY(file.write(QByteArray("\x09\0\0\0", 4)) == 4);
    }

    const auto form = open();
    QCOMPARE(listed(form.get()), items);
    QCOMPARE(texts(*m_boxes), readError ? QStringList{u"Error reading configuration file: "
                                                      u"\"PWick2Pf.cfg\""_s}
                                        : QStringList());
    auto* list = control<QListWidget>(form.get(), u"LstProfiles"_s);
    // An empty list has no current row and disables Edit and Remove; otherwise row 0 is selected.
    QCOMPARE(list->currentRow(), items.isEmpty() ? -1 : 0);
    QCOMPARE(ownEnabled(control(form.get(), u"CmdEdit"_s)), !items.isEmpty());
    QCOMPARE(ownEnabled(control(form.get(), u"CmdDelete"_s)), !items.isEmpty());
}

void TestConfigurationWindow::tickingWritesAtOnce()
{
    QVERIFY(ProfileFileInUse().create());
    appendProfile("A", true);
    appendProfile("B", false);
    const QByteArray before = readRecord(2).ProfileName;

    const auto form = open();
    auto* list = control<QListWidget>(form.get(), u"LstProfiles"_s);
    // Row 1 is record 3 and row 0 is record 2. Each tick is checked in the file straight away,
    // before any button is pressed.
    list->item(1)->setCheckState(Qt::Checked);
    list->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(readRecord(3).Active, Flag::True);
    QCOMPARE(readRecord(2).Active, Flag::False);
    clickControl(form.get(), u"cmdCancel"_s);
    // Cancel does not take it back, and nothing else of the record changed.
    QCOMPARE(readRecord(3).Active, Flag::True);
    QCOMPARE(readRecord(2).ProfileName, before);
    QCOMPARE(readRecord(2).InboundDir, QByteArray("/tmp/in"));
    QVERIFY(m_boxes->shown.isEmpty());
}

void TestConfigurationWindow::tickThatCannotBeWrittenIsTakenBack()
{
    QVERIFY(ProfileFileInUse().create());
    appendProfile("A", false);
    const auto form = open();
    // The file went away behind the window's back.
    QVERIFY(QFile::remove(ProfileFileInUse().path()));

    auto* item = control<QListWidget>(form.get(), u"LstProfiles"_s)->item(0);
    // The failed write shows the read error, and the tick is undone in the list.
    item->setCheckState(Qt::Checked);
    QCOMPARE(texts(*m_boxes), QStringList{u"Error reading configuration file: \"PWick2Pf.cfg\""_s});
    QCOMPARE(item->checkState(), Qt::Unchecked);
}

void TestConfigurationWindow::removingProfiles_data()
{
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("after");

    const QStringList abc = {u"A"_s, u"B"_s, u"C"_s};
    // Removing row 1 of A, B, C leaves A and C, which the loop below then expects in records 2 and
    // 3 with no gap.
    QTest::newRow("the middle one") << abc << 1 << true << QStringList{u"A [ ]"_s, u"C [ ]"_s};
    QTest::newRow("the last one") << abc << 2 << true << QStringList{u"A [ ]"_s, u"B [ ]"_s};
    QTest::newRow("answered No") << abc << 0 << false
                                 << QStringList{u"A [ ]"_s, u"B [ ]"_s, u"C [ ]"_s};
    QTest::newRow("the only one") << QStringList{u"A"_s} << 0 << true << QStringList();
}

void TestConfigurationWindow::removingProfiles()
{
    QFETCH(QStringList, profiles);
    QFETCH(int, row);
    QFETCH(bool, yes);
    QFETCH(QStringList, after);

    QVERIFY(ProfileFileInUse().create());
    for (const QString& name : profiles)
        appendProfile(name.toUtf8(), false);
    m_boxes.reset(); // before the next one installs itself
    m_boxes = std::make_unique<MessageBoxRecorder>(yes ? Answer::Yes : Answer::No);

    const auto form = open();
    // The Profiles tab is chosen first, as a user must do to reach Remove, which leaves the
    // General page out of view.
    control<QTabBar>(form.get(), u"tbsOptions"_s)->setCurrentIndex(1);
    control<QListWidget>(form.get(), u"LstProfiles"_s)->setCurrentRow(row);
    clickControl(form.get(), u"CmdDelete"_s);
    QCOMPARE(texts(*m_boxes), QStringList{u"Are you sure you want to remove the profile: \""_s +
                                          profiles[row] + u"\" ?"_s});
    QCOMPARE(m_boxes->shown.first().buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(m_boxes->shown.first().icon, MessageBoxes::Icon::Question);
    QCOMPARE(listed(form.get()), after);
    // The list's positions are the file's records, from record 2.
    for (qsizetype i = 0; i < after.size(); ++i)
        QCOMPARE(QString::fromUtf8(readRecord(qint32(i) + 2).ProfileName) + u" [ ]"_s, after[i]);
    QCOMPARE(control(form.get(), u"CmdEdit"_s)->isEnabled(), !after.isEmpty());
    QCOMPARE(control(form.get(), u"CmdDelete"_s)->isEnabled(), !after.isEmpty());
    // The General page, not in view, is disabled.
    QVERIFY(!control(form.get(), u"ChkExitPostwick"_s)->isEnabled());
}

void TestConfigurationWindow::addAndEditThroughTheEditor()
{
    const QString in = m_dir->filePath(u"in"_s);
    const QString out = m_dir->filePath(u"out"_s);
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    // The layout editor answers with a layout.
    ProfileEditor::LayoutEditorOpener = [](QWidget*) {
        // No layout window opens: the editor finds PendingLayout's lines filled when the layout
        // button's call returns.
        PendingLayout.AddressLine = 1;
        PendingLayout.FileLine = 2;
    };

    const auto form = open();
    control<QTabBar>(form.get(), u"tbsOptions"_s)->setCurrentIndex(1);
    // Answers the editor that the Add button (CmdAdicionar) opens with a complete new profile.
    const auto addThroughEditor = [&](const QString& name) {
        // Queued before the click and run inside the editor's modal loop, because the click
        // returns only once the editor has closed. `ran` proves that the callback ran at all.
        bool ran = false;
        QTimer::singleShot(0, this, [&ran, name, in, out] {
            auto* editor = qobject_cast<ProfileEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            ran = true;
            QCOMPARE(editor->windowTitle(), u"Add Profile"_s);
            box(editor, u"TxtProfileName"_s)->setText(name);
            box(editor, u"TxtInBoundDir"_s)->setText(in);
            box(editor, u"TxtOutBoundDir"_s)->setText(out);
            // The layout button is on the third page, which is chosen first because pages out of
            // view are disabled.
            control<QTabBar>(editor, u"tbsOptions"_s)->setCurrentIndex(2);
            clickControl(editor, u"CmdInfFileContens"_s);
            clickControl(editor, u"cmdOK"_s);
            // A refused OK must fail the test, not leave it waiting.
            if (editor->isVisible())
                editor->reject();
        });
        clickControl(form.get(), u"CmdAdicionar"_s);
        QVERIFY(ran);
    };

    // With no profile file yet, adding creates it.
    QVERIFY(!control(form.get(), u"CmdEdit"_s)->isEnabled());
    addThroughEditor(u"Sales"_s);
    QVERIFY2(m_boxes->shown.isEmpty(), qPrintable(texts(*m_boxes).join(u'|')));
    // A profile added through the editor is listed ticked.
    QCOMPARE(listed(form.get()), QStringList{u"Sales [x]"_s});
    QVERIFY(control(form.get(), u"CmdEdit"_s)->isEnabled());
    addThroughEditor(u"Support"_s);
    QCOMPARE(listed(form.get()), (QStringList{u"Sales [x]"_s, u"Support [x]"_s}));

    // The first one renamed through Edit; a cancelled edit changes nothing.
    bool ran = false;
    for (const bool cancel : {true, false}) {
        ran = false;
        // A cancelled edit leaves ProfileEditCancelled at -1 and the name unchanged; OK sets it to
        // 0 and renames the first row.
        QTimer::singleShot(0, this, [&ran, cancel] {
            ran = true;
            auto* editor = qobject_cast<ProfileEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            QCOMPARE(editor->windowTitle(), u"Edit Profile: Sales"_s);
            box(editor, u"TxtProfileName"_s)->setText(u"Sales EU"_s);
            clickControl(editor, cancel ? u"cmdCancel"_s : u"cmdOK"_s);
        });
        control<QListWidget>(form.get(), u"LstProfiles"_s)->setCurrentRow(0);
        clickControl(form.get(), u"CmdEdit"_s);
        QVERIFY(ran);
        QCOMPARE(ProfileEditCancelled, cancel ? qint16(-1) : qint16(0));
        QCOMPARE(listed(form.get()).first(), cancel ? u"Sales [x]"_s : u"Sales EU [x]"_s);
    }
    // Renaming keeps the record in place: the renamed profile is still record 2, and the second
    // one added is still record 3.
    QCOMPARE(readRecord(2).ProfileName, QByteArray("Sales EU"));
    QCOMPARE(readRecord(3).ProfileName, QByteArray("Support"));
}

void TestConfigurationWindow::keysAndHelp_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("topic");

    QTest::newRow("General") << 0 << u"Html\\ConfigGeral.htm"_s;
    QTest::newRow("Profiles") << 1 << u"html\\ConfigPerfis.htm"_s;
}

void TestConfigurationWindow::keysAndHelp()
{
    QFETCH(int, tab);
    QFETCH(QString, topic);

    const auto form = open();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* tabs = control<QTabBar>(form.get(), u"tbsOptions"_s);
    QCOMPARE(tabs->tabToolTip(0), u"General Configuration"_s);
    QCOMPARE(tabs->tabToolTip(1), u"Profiles Configuration"_s);
    // The Profiles tab carries its key as tab data.
    QCOMPARE(tabs->tabData(1).toString(), u"Perfis"_s);
    tabs->setCurrentIndex(tab);
    // Only the chosen page of picOptions0 and picOptions1 is visible and enabled.
    for (int i = 0; i < 2; ++i) {
        auto* page = control(form.get(), u"picOptions"_s + QString::number(i));
        QCOMPARE(page->isVisible(), i == tab);
        QCOMPARE(page->isEnabled(), i == tab);
    }

    // F1 and Help wherever the focus is, even in the list.
    control(form.get(), u"LstProfiles"_s)->setFocus();
    // If nothing has the focus, the key goes to the window itself.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(),
                    Qt::Key_F1);
    clickControl(form.get(), u"cmdHelp"_s);
    // F1 and the Help button each add one request for the same topic, whatever has the focus.
    QCOMPARE(m_help, (QStringList{topic, topic}));

    // Ctrl+Tab goes to the next tab, from the last to the first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    // From tab 1 this gives (1 + 1) % 2 = 0.
    QCOMPARE(tabs->currentIndex(), (tab + 1) % 2);
}

void TestConfigurationWindow::showWindow_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("closed with OK") << true;
    QTest::newRow("closed with Cancel") << false;
}

void TestConfigurationWindow::showWindow()
{
    QFETCH(bool, ok);

    // Set beforehand so the callback can see the flag still set while the window is up.
    ConfigurationWindowState::WindowActive = Flag::True;
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        auto* form = qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget());
        QVERIFY(form);
        ran = true;
        QCOMPARE(ConfigurationEntry().WindowActive(), Flag::True);
        clickControl(form, ok ? u"cmdOK"_s : u"cmdCancel"_s);
    });
    qint16 modal = Flag::True;
    // Called with modal true, ShowWindow returns only after the callback has closed the window, so
    // `ran` can be checked right after.
    ConfigurationEntry().ShowWindow(modal);
    QVERIFY(ran);
    QCOMPARE(ConfigurationEntry().WindowActive(), ok ? Flag::False : Flag::True);
    // OK with untouched settings writes the default -1; Cancel leaves AutoExit unwritten.
    QCOMPARE(setting(SettingsStore::AutoExit), ok ? u"-1"_s : QString());
    // Neither button leaves a modal window open.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestConfigurationWindow::unresolvableProfilePathOpensNoWindow()
{
    // Without the settings file the profiles path cannot be found, so the error names the missing
    // setting and no window opens.
    QFile::remove(SettingsFilePath());
    ConfigurationWindowState::WindowActive = Flag::False;
    qint16 modal = Flag::True;
    ConfigurationEntry().ShowWindow(modal); // returns at once: nothing to wait for
    QCOMPARE(texts(*m_boxes), QStringList{u"Error reading Registry: \"AppPath\""_s});
    // The flag, cleared before the call, is found set again even though no window opened.
    QCOMPARE(ConfigurationEntry().WindowActive(), Flag::True);
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            !qobject_cast<ConfigurationWindow*>(QApplication::activeModalWidget()));
}

QTEST_MAIN(TestConfigurationWindow)
#include "tst_configurationwindow.moc"
