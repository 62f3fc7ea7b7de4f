/*
 * Drives the profile editor dialog through its named controls against a real profile file kept in
 * a temporary folder. init makes a fresh folder with in and out subfolders, points the profile
 * file there and clears the global hooks and flags. cleanup undoes this before the folder goes.
 * Boxes records message boxes and gives every question a fixed answer; ScriptedFolders answers the
 * folder pickers. The help and layout editor openers are replaced by lambdas that record their
 * calls. Tests click OK, then check the messages, the focused box and page, and the records read
 * back. Record 1 is a header, and profiles start at record 2.
 */
#include "filedialogs.h"
#include "helpviewer.h"
#include "messageboxrecorder.h"
#include "passwordscrambler.h"
#include "pendinglayout.h"
#include "profileeditor.h"
#include "profilefileinuse.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using Answer = MessageBoxes::Answer;

namespace {

// Only folder choices matter to these tests. The open and save dialogs return empty, as a cancel
// would.
class ScriptedFolders final : public FileDialogs
{
public:
    // folderPickers relies on an empty answer emptying the target box.
    QString answer; // empty: cancel
    QString askedTitle;

    QString existingDirectory(QWidget*, const QString& title, const QString&) override
    {
        askedTitle = title;
        return answer;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return {};
    }
};

// Looks a control up by object name and aborts the run with qFatal if it is missing. A renamed
// control thus fails at once instead of through a null pointer later. T defaults to QLineEdit.
template <class T = QLineEdit>
T* control(QWidget* form, const QString& name)
{
    T* found = form->findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

QLineEdit* box(QWidget* form, const QString& name)
{
    return control<QLineEdit>(form, name);
}

void click(QWidget* form, const QString& name)
{
    control<QPushButton>(form, name)->click();
}

// The page that holds `widget`, or -1.
int pageOf(QWidget* form, QWidget* widget)
{
    // The three option pages are named picOptions0 to picOptions2. The first page that contains
    // the widget gives the index.
    for (int i = 0; i < 3; ++i) {
        if (control<QWidget>(form, u"picOptions"_s + QString::number(i))->isAncestorOf(widget))
            return i;
    }
    return -1;
}

ProfileRecord readRecord(qint32 n)
{
    ProfileRecord record;
    // Each call builds a new accessor on the path set in init, so it sees what the window wrote.
    // An unreadable record aborts the run.
    if (!ProfileFileInUse().read(record, n))
        qFatal("record %d unreadable", n);
    return record;
}

qint32 profileCount()
{
    ProfileRecord header;
    // The header's RecordNo less one is the profile count; -1 means the header could not be read.
    return ProfileFileInUse().read(header, 1) ? header.RecordNo - 1 : -1;
}

// A MessageBoxRecorder that also hears the windows' boxes.
class Boxes final
{
public:
    // Installs its recorder as the presenter for as long as it lives. Copies are deleted so that
    // two objects never uninstall the same presenter. Every question is answered with the given
    // answer.
    explicit Boxes(Answer answer = Answer::Ok)
        : m_recorder(answer)
    {
        MessageBoxes::SetPresenter(&m_recorder);
    }
    ~Boxes() { MessageBoxes::SetPresenter(nullptr); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    // Boxes in the order they were shown.
    const QList<MessageBoxRecorder::Shown>& shown() const { return m_recorder.shown; }

private:
    MessageBoxRecorder m_recorder;
};

// Only the texts, in order, so a test compares all messages at once.
QStringList texts(const Boxes& boxes)
{
    QStringList all;
    for (const auto& shown : boxes.shown())
        all << shown.text;
    return all;
}

// Enabled for its own part; its page may be disabled while not chosen.
bool ownEnabled(const QWidget* widget)
{
    // WA_ForceDisabled is set only when the widget itself was disabled. isEnabled would also
    // report false for every control on a page that is disabled because it is not chosen.
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

} // namespace

class TestProfileEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void newProfileOpensWithDefaults();
    void untouchedNewProfileNeedsAName();
    void inboundChecks_data();
    void inboundChecks();
    void outboundChecks_data();
    void outboundChecks();
    void typeBoxesNormaliseOnLeaving_data();
    void typeBoxesNormaliseOnLeaving();
    void renameOptionFillsABlankBox();
    void profileNames_data();
    void profileNames();
    void passwordIsStoredScrambled();
    void keysAndHelp_data();
    void keysAndHelp();
    void leavingWithoutSaving_data();
    void leavingWithoutSaving();
    void unconfiguredLayoutOpensTheLayoutEditor();
    void folderPickers_data();
    void folderPickers();
    void mailProfileSettings();
    void unreadableProfileOpensNoWindow_data();
    void unreadableProfileOpensNoWindow();
    void addThenEditRoundTrip();

private:
    // A new profile that passes every check unless a test changes it.
    std::unique_ptr<ProfileEditor> validNewProfile(const QString& name = u"Work"_s);
    void saveNewProfile(const QString& name);

    // Held by pointer so that init makes a fresh folder for each test and cleanup deletes it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProfileEditor::init()
{
    // A folder that failed to be made stops the test before any file is written.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The window's copy of the path, and this test's own for reading back.
    SetProfileFileInUse(m_dir->filePath(u"PWick2Pf.cfg"_s));
    // The in and out folders exist so that validNewProfile passes both directory checks.
    QDir(m_dir->path()).mkpath(u"in"_s);
    QDir(m_dir->path()).mkpath(u"out"_s);
    // Hooks and the cancel flag are cleared so that nothing set by a previous test or row carries
    // over.
    HelpViewer::Opener = nullptr;
    ProfileEditor::LayoutEditorOpener = nullptr;
    ProfileEditCancelled = 0;
}

void TestProfileEditor::cleanup()
{
    FileDialogs::install(nullptr);
    HelpViewer::Opener = nullptr;
    ProfileEditor::LayoutEditorOpener = nullptr;
    // The path is cleared before the folder is deleted, so nothing keeps pointing into a removed
    // folder.
    SetProfileFileInUse({});
    m_dir.reset();
}

std::unique_ptr<ProfileEditor> TestProfileEditor::validNewProfile(const QString& name)
{
    // Only the name and the two existing folders are filled in; the remaining checks pass on the
    // form's defaults.
    auto form = ProfileEditor::CreateForAdd();
    box(form.get(), u"TxtProfileName"_s)->setText(name);
    box(form.get(), u"TxtInBoundDir"_s)->setText(m_dir->filePath(u"in"_s));
    box(form.get(), u"TxtOutBoundDir"_s)->setText(m_dir->filePath(u"out"_s));
    // What the layout editor leaves behind.
    PendingLayout.AddressLine = 1;
    PendingLayout.FileLine = 2;
    return form;
}

void TestProfileEditor::saveNewProfile(const QString& name)
{
    // Every question is answered Ok. Any box shown fails the test with the messages joined by '|'
    // as the reason.
    Boxes boxes;
    auto form = validNewProfile(name);
    click(form.get(), u"cmdOK"_s);
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(texts(boxes).join(u'|')));
    QCOMPARE(form->result(), int(QDialog::Accepted));
}

void TestProfileEditor::newProfileOpensWithDefaults()
{
    // Non-default values are set first so that the checks below show CreateForAdd resets them.
    ProfileEditCancelled = -1;
    PendingLayout.AddressLine = 7;
    PendingLayout.MsgSep1 = "x";
    PendingLayout.DeleteAttachment = 0;

    auto form = ProfileEditor::CreateForAdd();
    QCOMPARE(form->objectName(), u"FrmConfigPrf"_s);
    QVERIFY(form->isModal());
    QCOMPARE(form->windowTitle(), u"Add Profile"_s);
    QCOMPARE(control<QLabel>(form.get(), u"LblProfile"_s)->text(), u"Add Profile"_s);
    QCOMPARE(ProfileEditCancelled, qint16(0));
    // The pending layout is back to a default InfoFileLayout, whose DeleteAttachment is 1.
    QCOMPARE(PendingLayout, InfoFileLayout());
    QCOMPARE(PendingLayout.DeleteAttachment, quint8(1));

    auto* tabs = control<QTabBar>(form.get(), u"tbsOptions"_s);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabToolTip(1), u"Inbound Options"_s);
    // Only page 0 is shown and enabled at first.
    for (int i = 0; i < 3; ++i) {
        auto* page = control<QWidget>(form.get(), u"picOptions"_s + QString::number(i));
        QCOMPARE(page->isHidden(), i != 0);
        QCOMPARE(page->isEnabled(), i == 0);
    }

    QVERIFY(control<QCheckBox>(form.get(), u"ChkPrfEnabled"_s)->isChecked());
    QVERIFY(control<QCheckBox>(form.get(), u"ChkCreateInfFileForInMsgs"_s)->isChecked());
    QCOMPARE(box(form.get(), u"TxtProfileName"_s)->text(), QString());
    QCOMPARE(box(form.get(), u"TxtFilesInbound"_s)->text(), u"*.TXT"_s);
    QCOMPARE(box(form.get(), u"TxtFilesRES"_s)->text(), u"*.RES"_s);
    // The result type box is enabled because result files are on by default. The converted type
    // box is disabled because Delete is chosen.
    QVERIFY(ownEnabled(box(form.get(), u"TxtFilesRES"_s)));
    QCOMPARE(box(form.get(), u"TxtFilesOutbound"_s)->text(), u"*.INF"_s);
    QCOMPARE(box(form.get(), u"TxtFilesInfRenamed"_s)->text(), u"*.PRC"_s);
    QVERIFY(!ownEnabled(box(form.get(), u"TxtFilesInfRenamed"_s)));
    QVERIFY(control<QRadioButton>(form.get(), u"OptFlesInfDelete"_s)->isChecked());
    QCOMPARE(control<QRadioButton>(form.get(), u"OptFlesInfRename"_s)->text(),
             u"Con&vert Files to Type:"_s);
    QCOMPARE(box(form.get(), u"TxtPws"_s)->echoMode(), QLineEdit::Password);

    // The Tab key visits the controls in their fixed order.
    const QStringList order = {u"TxtProfileName"_s,
                               u"TxtPws"_s,
                               u"CmdWinMsging"_s,
                               u"ChkPrfEnabled"_s,
                               u"TxtInBoundDir"_s,
                               u"Command1"_s,
                               u"TxtFilesInbound"_s,
                               u"ChkCreateInfFileForInMsgs"_s,
                               u"TxtFilesRES"_s,
                               u"TxtOutBoundDir"_s,
                               u"Command2"_s,
                               u"TxtFilesOutbound"_s,
                               u"CmdInfFileContens"_s,
                               u"OptFlesInfDelete"_s,
                               u"OptFlesInfRename"_s,
                               u"TxtFilesInfRenamed"_s,
                               u"cmdOK"_s,
                               u"cmdCancel"_s,
                               u"cmdHelp"_s};
    // One walk around the focus chain from the first listed control back to itself. Only listed
    // names are collected, so labels and other controls in between are skipped, and their relative
    // order must match.
    QStringList visited;
    QWidget* first = control<QWidget>(form.get(), order.first());
    QWidget* w = first;
    do {
        if (order.contains(w->objectName()))
            visited << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    QCOMPARE(visited, order);
}

void TestProfileEditor::untouchedNewProfileNeedsAName()
{
    Boxes boxes;
    auto form = ProfileEditor::CreateForAdd();
    // The form starts on page 2 to show that the failing name check switches back to page 0.
    control<QTabBar>(form.get(), u"tbsOptions"_s)->setCurrentIndex(2);
    form->show();
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), QStringList{u"Invalid profile name"_s});
    QCOMPARE(boxes.shown()[0].icon, MessageBoxes::Icon::Exclamation);
    QCOMPARE(control<QTabBar>(form.get(), u"tbsOptions"_s)->currentIndex(), 0);
    QCOMPARE(form->focusWidget(), box(form.get(), u"TxtProfileName"_s));
    QVERIFY(form->isVisible());
    // The profile file is made before the checks run.
    QVERIFY(QFile::exists(ProfileFileInUse().path()));
    // The file exists but holds no profile, since the check failed before any save.
    QCOMPARE(profileCount(), 0);
}

// Rows give "%T" for the temporary folder. `focus` is the box the failing
// check points at; empty when the profile is saved.
void TestProfileEditor::inboundChecks_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("results");
    QTest::addColumn<QString>("inType");
    QTest::addColumn<QString>("resType");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("focus");

    // The inbound folder made by init, written with the %T placeholder.
    const QString in = u"%T/in"_s;
    // Blank text is treated as an empty directory.
    QTest::newRow("empty directory, No stops")
        << u"  "_s << false << true << u"*.TXT"_s << u"*.RES"_s
        << QStringList{u"Invalid Inbound directory\nContinue ?"_s} << u"TxtInBoundDir"_s;
    QTest::newRow("empty directory, Yes saves")
        << QString() << true << true << u"*.TXT"_s << u"*.RES"_s
        << QStringList{u"Invalid Inbound directory\nContinue ?"_s} << QString();
    // The message trims the text and drops the closing separator.
    QTest::newRow("missing directory shown trimmed without its separator")
        << u"  %T/missing/ "_s << false << true << u"*.TXT"_s << u"*.RES"_s
        << QStringList{u"Directory not found: %T/missing\nContinue ?"_s} << u"TxtInBoundDir"_s;
    QTest::newRow("missing directory, Yes saves")
        << u"%T/missing "_s << true << true << u"*.TXT"_s << u"*.RES"_s
        << QStringList{u"Directory not found: %T/missing\nContinue ?"_s} << QString();
    // A result type of all files is refused. So is a blank one, which the message shows as *.*.
    QTest::newRow("result type all files")
        << in << true << true << u"*.TXT"_s << u"*.*"_s
        << QStringList{u"This type of file cannot be used: *.*"_s} << u"TxtFilesRES"_s;
    QTest::newRow("empty result type reported as all files")
        << in << true << true << u"*.TXT"_s << u" "_s
        << QStringList{u"This type of file cannot be used: *.*"_s} << u"TxtFilesRES"_s;
    // The comparison with the inbound type ignores case.
    QTest::newRow("result type of the inbound files, other case")
        << in << true << true << u"*.txt"_s << u"*.TXT"_s
        << QStringList{u"This type of file cannot be used because this is de type of inbound files "_s}
        << u"TxtFilesRES"_s;
    // With result files off, the result type is not checked, and a clashing type is saved as
    // typed.
    QTest::newRow("same types without result files")
        << in << true << false << u"*.txt"_s << u"*.TXT"_s << QStringList() << QString();
    // An empty inbound type passes without any message.
    QTest::newRow("empty inbound type")
        << in << true << true << QString() << u"*.RES"_s << QStringList() << QString();
}

void TestProfileEditor::inboundChecks()
{
    QFETCH(QString, dir);
    QFETCH(bool, yes);
    QFETCH(bool, results);
    QFETCH(QString, inType);
    QFETCH(QString, resType);
    QFETCH(QStringList, messages);
    QFETCH(QString, focus);
    // %T is replaced in both the typed folder and the expected messages.
    dir.replace(u"%T"_s, m_dir->path());
    messages.replaceInStrings(u"%T"_s, m_dir->path());

    // Each directory question gets the row's Yes or No. Messages that ask nothing are just
    // recorded.
    Boxes boxes(yes ? Answer::Yes : Answer::No);
    auto form = validNewProfile();
    form->show();
    box(form.get(), u"TxtInBoundDir"_s)->setText(dir);
    control<QCheckBox>(form.get(), u"ChkCreateInfFileForInMsgs"_s)->setChecked(results);
    box(form.get(), u"TxtFilesInbound"_s)->setText(inType);
    box(form.get(), u"TxtFilesRES"_s)->setText(resType);
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), messages);
    // A failing check keeps the window open and saves nothing. It switches to page 1, focuses the
    // box it points at and selects all of its text.
    if (!focus.isEmpty()) {
        QVERIFY(form->isVisible());
        QCOMPARE(profileCount(), 0);
        QLineEdit* pointed = box(form.get(), focus);
        QCOMPARE(form->focusWidget(), pointed);
        QCOMPARE(pointed->selectedText(), pointed->text());
        QCOMPARE(control<QTabBar>(form.get(), u"tbsOptions"_s)->currentIndex(), 1);
        QCOMPARE(pageOf(form.get(), pointed), 1);
        QVERIFY(pointed->isVisible());
        return;
    }
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QCOMPARE(profileCount(), 1);
    // The fields are stored exactly as typed, untrimmed, as the Yes rows with spaces show.
    const ProfileRecord saved = readRecord(2);
    QCOMPARE(saved.InboundDir, dir.toUtf8());
    QCOMPARE(saved.CreateResultFiles, Flag::From(results));
    QCOMPARE(saved.InboundFileType, inType.toUtf8());
    QCOMPARE(saved.ResultFileType, resType.toUtf8());
}

void TestProfileEditor::outboundChecks_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("outType");
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("renamedType");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("storedRenamed");

    // The outbound folder made by init.
    const QString out = u"%T/out"_s;
    const QString bad = u"This type of file cannot be used: *.BAD"_s;
    const QString all = u"This type of file cannot be used: *.*"_s;
    QTest::newRow("empty directory, No stops")
        << QString() << false << u"*.INF"_s << false << u"*.PRC"_s
        << QStringList{u"Invalid Outbound directory\nContinue ?"_s} << u"TxtOutBoundDir"_s
        << QString();
    QTest::newRow("empty directory, Yes saves")
        << QString() << true << u"*.INF"_s << false << u"*.PRC"_s
        << QStringList{u"Invalid Outbound directory\nContinue ?"_s} << QString() << QString();
    QTest::newRow("missing directory shown trimmed without its separator")
        << u" %T/gone/"_s << false << u"*.INF"_s << false << u"*.PRC"_s
        << QStringList{u"Directory not found: %T/gone\nContinue ?"_s} << u"TxtOutBoundDir"_s
        << QString();
    // The BAD type is refused in any letter case.
    QTest::newRow("information type BAD in any case")
        << out << true << u"*.bad"_s << false << u"*.PRC"_s << QStringList{bad}
        << u"TxtFilesOutbound"_s << QString();
    QTest::newRow("empty information type")
        << out << true << u"  "_s << false << u"*.PRC"_s << QStringList{all}
        << u"TxtFilesOutbound"_s << QString();
    QTest::newRow("information type all files")
        << out << true << u"*.*"_s << false << u"*.PRC"_s << QStringList{all}
        << u"TxtFilesOutbound"_s << QString();
    // Only a type with a dot is checked against *.* and *.BAD.
    QTest::newRow("information type without a dot passes")
        << out << true << u"INF"_s << false << u"*.PRC"_s << QStringList() << QString()
        << QString();
    QTest::newRow("converted type all files")
        << out << true << u"*.INF"_s << true << u"*.*"_s << QStringList{all}
        << u"TxtFilesInfRenamed"_s << QString();
    QTest::newRow("converted type BAD") << out << true << u"*.INF"_s << true << u"*.Bad"_s
                                        << QStringList{bad} << u"TxtFilesInfRenamed"_s << QString();
    // A converted type equal to the information type, in any case, is refused.
    QTest::newRow("converted to the information type, other case")
        << out << true << u"*.inf"_s << true << u"*.INF"_s
        << QStringList{u"This type of file cannot be used because this is de type of information files "_s}
        << u"TxtFilesInfRenamed"_s << QString();
    // storedRenamed is what RenamedFileType must hold after the save.
    QTest::newRow("converted type saved") << out << true << u"*.INF"_s << true << u"*.DONE"_s
                                          << QStringList() << QString() << u"*.DONE"_s;
    // With Delete chosen, the converted box is not checked and an empty type is stored.
    QTest::newRow("delete saves no converted type, whatever the box holds")
        << out << true << u"*.INF"_s << false << u"*.*"_s << QStringList() << QString()
        << QString();
}

void TestProfileEditor::outboundChecks()
{
    QFETCH(QString, dir);
    QFETCH(bool, yes);
    QFETCH(QString, outType);
    QFETCH(bool, rename);
    QFETCH(QString, renamedType);
    QFETCH(QStringList, messages);
    QFETCH(QString, focus);
    QFETCH(QString, storedRenamed);
    dir.replace(u"%T"_s, m_dir->path());
    messages.replaceInStrings(u"%T"_s, m_dir->path());

    Boxes boxes(yes ? Answer::Yes : Answer::No);
    auto form = validNewProfile();
    form->show();
    box(form.get(), u"TxtOutBoundDir"_s)->setText(dir);
    box(form.get(), u"TxtFilesOutbound"_s)->setText(outType);
    // The row's choice between converting and deleting.
    control<QRadioButton>(form.get(), rename ? u"OptFlesInfRename"_s : u"OptFlesInfDelete"_s)
        ->setChecked(true);
    box(form.get(), u"TxtFilesInfRenamed"_s)->setText(renamedType);
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), messages);
    if (!focus.isEmpty()) {
        QVERIFY(form->isVisible());
        QCOMPARE(profileCount(), 0);
        QLineEdit* pointed = box(form.get(), focus);
        QCOMPARE(form->focusWidget(), pointed);
        QCOMPARE(pointed->selectedText(), pointed->text());
        // Outbound checks switch to page 2.
        QCOMPARE(control<QTabBar>(form.get(), u"tbsOptions"_s)->currentIndex(), 2);
        QVERIFY(pointed->isVisible());
        return;
    }
    QCOMPARE(form->result(), int(QDialog::Accepted));
    const ProfileRecord saved = readRecord(2);
    QCOMPARE(saved.OutboundDir, dir.toUtf8());
    QCOMPARE(saved.InfoFileType, outType.toUtf8());
    QCOMPARE(saved.RenamedFileType, storedRenamed.toUtf8());
}

void TestProfileEditor::typeBoxesNormaliseOnLeaving_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Qt::FocusReason>("reason");
    QTest::addColumn<QString>("after");

    // On leaving, the result, inbound and converted type boxes get a "*." pattern. " .txt. " is
    // trimmed and loses its dots, becoming "*.txt", and a result type of *.* becomes empty. The
    // information type box is left as typed.
    QTest::newRow("result type gets its pattern")
        << u"TxtFilesRES"_s << u"res"_s << Qt::TabFocusReason << u"*.res"_s;
    QTest::newRow("all files becomes empty")
        << u"TxtFilesRES"_s << u"*.*"_s << Qt::MouseFocusReason << QString();
    QTest::newRow("inbound type") << u"TxtFilesInbound"_s << u" .txt. "_s << Qt::TabFocusReason
                                  << u"*.txt"_s;
    QTest::newRow("converted type")
        << u"TxtFilesInfRenamed"_s << u"prc"_s << Qt::BacktabFocusReason << u"*.prc"_s;
    QTest::newRow("information type left as typed")
        << u"TxtFilesOutbound"_s << u"INF"_s << Qt::TabFocusReason << u"INF"_s;
    // A message box pointing at the box takes the focus from the window: the
    // text it points at must stay as it is.
    QTest::newRow("focus leaving the window")
        << u"TxtFilesRES"_s << u"res"_s << Qt::ActiveWindowFocusReason << u"res"_s;
}

void TestProfileEditor::typeBoxesNormaliseOnLeaving()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(Qt::FocusReason, reason);
    QFETCH(QString, after);

    auto form = ProfileEditor::CreateForAdd();
    QLineEdit* typeBox = box(form.get(), name);
    typeBox->setText(typed);
    // A synthetic focus-out carrying the row's reason is sent straight to the box, so the form
    // need not be shown.
    QFocusEvent leaving(QEvent::FocusOut, reason);
    QApplication::sendEvent(typeBox, &leaving);
    QCOMPARE(typeBox->text(), after);
}

void TestProfileEditor::renameOptionFillsABlankBox()
{
    auto form = ProfileEditor::CreateForAdd();
    QLineEdit* renamed = box(form.get(), u"TxtFilesInfRenamed"_s);
    // Choosing Rename enables the converted box and fills a blank one with *.PRC. Choosing Delete
    // disables it and keeps its text.
    renamed->setText(u"   "_s);
    control<QRadioButton>(form.get(), u"OptFlesInfRename"_s)->setChecked(true);
    QVERIFY(ownEnabled(renamed));
    QCOMPARE(renamed->text(), u"*.PRC"_s);

    renamed->setText(u"*.OLD"_s);
    control<QRadioButton>(form.get(), u"OptFlesInfDelete"_s)->setChecked(true);
    QVERIFY(!ownEnabled(renamed));
    QCOMPARE(renamed->text(), u"*.OLD"_s);

    // The result files check box enables and disables the result type box.
    auto* results = control<QCheckBox>(form.get(), u"ChkCreateInfFileForInMsgs"_s);
    results->setChecked(false);
    QVERIFY(!ownEnabled(box(form.get(), u"TxtFilesRES"_s)));
    results->setChecked(true);
    QVERIFY(ownEnabled(box(form.get(), u"TxtFilesRES"_s)));
}

void TestProfileEditor::profileNames_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");

    // Names are compared exactly: a different case or surrounding spaces count as new. Editing
    // does not refuse another profile's name.
    QTest::newRow("adding the same name")
        << false << u"Work"_s << QStringList{u"This profile already exists: Work"_s};
    QTest::newRow("adding a name differing in case") << false << u"work"_s << QStringList();
    QTest::newRow("adding the name with spaces around") << false << u" Work "_s << QStringList();
    QTest::newRow("editing into another profile's name") << true << u"Work"_s << QStringList();
}

void TestProfileEditor::profileNames()
{
    QFETCH(bool, editing);
    QFETCH(QString, name);
    QFETCH(QStringList, messages);

    // Work is stored in record 2 and Home in record 3.
    saveNewProfile(u"Work"_s);
    saveNewProfile(u"Home"_s);

    Boxes boxes;
    std::unique_ptr<ProfileEditor> form;
    if (editing) {
        // Edits Home, record 3.
        form = ProfileEditor::CreateForEdit(3);
        QVERIFY(form);
        box(form.get(), u"TxtProfileName"_s)->setText(name);
    } else {
        form = validNewProfile(name);
    }
    form->show();
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), messages);
    const bool saved = messages.isEmpty();
    QCOMPARE(form->result() == QDialog::Accepted, saved);
    // An edit overwrites its record and a refused add saves nothing, leaving 2. An accepted add
    // appends record 4, making 3.
    QCOMPARE(profileCount(), editing || !saved ? 2 : 3);
    if (saved)
        QCOMPARE(readRecord(editing ? 3 : 4).ProfileName, name.toUtf8());
    else
        QCOMPARE(form->focusWidget(), box(form.get(), u"TxtProfileName"_s));
}

void TestProfileEditor::passwordIsStoredScrambled()
{
    {
        // The inner scope uninstalls the recorder and destroys the form before the file is read.
        Boxes boxes;
        auto form = validNewProfile();
        box(form.get(), u"TxtPws"_s)->setText(u"s3cret-Pässword"_s);
        click(form.get(), u"cmdOK"_s);
        QCOMPARE(texts(boxes), QStringList());
    }
    const ProfileRecord saved = readRecord(2);
    // The stored bytes differ from the password, unscramble back to its UTF-8 bytes, and the plain
    // text appears nowhere in the file.
    QVERIFY(saved.Password != "s3cret-Pässword"_ba);
    QCOMPARE(PasswordScrambler::UnscrambleText(saved.Password), u"s3cret-Pässword"_s.toUtf8());
    QFile file(ProfileFileInUse().path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cret"));

    // Editing shows the unscrambled password, still masked.
    auto form = ProfileEditor::CreateForEdit(2);
    QVERIFY(form);
    QCOMPARE(box(form.get(), u"TxtPws"_s)->text(), u"s3cret-Pässword"_s);
    QCOMPARE(box(form.get(), u"TxtPws"_s)->echoMode(), QLineEdit::Password);
    // Saved with Delete: the converted type comes back empty and disabled.
    QVERIFY(control<QRadioButton>(form.get(), u"OptFlesInfDelete"_s)->isChecked());
    QCOMPARE(box(form.get(), u"TxtFilesInfRenamed"_s)->text(), QString());
    QVERIFY(!ownEnabled(box(form.get(), u"TxtFilesInfRenamed"_s)));
}

void TestProfileEditor::keysAndHelp_data()
{
    QTest::addColumn<int>("startTab");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("endTab");
    QTest::addColumn<QStringList>("topics");

    // Ctrl+Tab moves to the next page and wraps from page 2 to 0. F1 opens the topic of the
    // current page, but not with Shift. The Help button does the same for the page shown.
    QTest::newRow("Ctrl+Tab to the next page")
        << 0 << u"TxtProfileName"_s << int(Qt::Key_Tab)
        << Qt::KeyboardModifiers(Qt::ControlModifier) << 1 << QStringList();
    QTest::newRow("Ctrl+Tab wraps from the last page")
        << 2 << u"TxtFilesOutbound"_s << int(Qt::Key_Tab)
        << Qt::KeyboardModifiers(Qt::ControlModifier) << 0 << QStringList();
    QTest::newRow("F1 on the Inbound page")
        << 1 << u"TxtInBoundDir"_s << int(Qt::Key_F1) << Qt::KeyboardModifiers() << 1
        << QStringList{u"Html\\CfgInboundFiles.htm"_s};
    QTest::newRow("F1 on the Messaging page")
        << 0 << u"TxtPws"_s << int(Qt::Key_F1) << Qt::KeyboardModifiers() << 0
        << QStringList{u"Html\\PerfilMsgingUsar.htm"_s};
    QTest::newRow("Shift+F1 is not help")
        << 0 << u"TxtPws"_s << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0
        << QStringList();
    QTest::newRow("Help button on the Outbound page")
        << 2 << QString() << 0 << Qt::KeyboardModifiers() << 2
        << QStringList{u"Html\\CfgOutboundFiles.htm"_s};
}

void TestProfileEditor::keysAndHelp()
{
    QFETCH(int, startTab);
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, endTab);
    QFETCH(QStringList, topics);

    QStringList opened;
    HelpViewer::Opener = [&opened](const QString& topic) { opened << topic; };
    auto form = ProfileEditor::CreateForAdd();
    form->show();
    auto* tabs = control<QTabBar>(form.get(), u"tbsOptions"_s);
    tabs->setCurrentIndex(startTab);
    // An empty focused column means clicking Help instead of pressing a key.
    if (focused.isEmpty())
        click(form.get(), u"cmdHelp"_s);
    else
        QTest::keyClick(box(form.get(), focused), Qt::Key(key), modifiers);

    QCOMPARE(tabs->currentIndex(), endTab);
    // Only the end page is visible and enabled.
    for (int i = 0; i < 3; ++i) {
        auto* page = control<QWidget>(form.get(), u"picOptions"_s + QString::number(i));
        QCOMPARE(page->isVisible(), i == endTab);
        QCOMPARE(page->isEnabled(), i == endTab);
    }
    QCOMPARE(opened, topics);
}

void TestProfileEditor::leavingWithoutSaving_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint16>("cancelled");

    // cancelled is the value ProfileEditCancelled must hold after leaving.
    QTest::newRow("Cancel button") << u"button"_s << qint16(-1);
    QTest::newRow("Esc key") << u"esc"_s << qint16(-1);
    // The list is reloaded after a title-bar close.
    QTest::newRow("title bar") << u"close"_s << qint16(0);
}

void TestProfileEditor::leavingWithoutSaving()
{
    QFETCH(QString, how);
    QFETCH(qint16, cancelled);

    // Answering No stops OK at the inbound question with the window still open.
    Boxes boxes(Answer::No);
    auto form = validNewProfile();
    form->show();
    // The wait ensures that Esc and close act on a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    box(form.get(), u"TxtInBoundDir"_s)->clear();
    click(form.get(), u"cmdOK"_s); // stops at the inbound question
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY(QFile::exists(ProfileFileInUse().path()));

    if (how == u"button")
        click(form.get(), u"cmdCancel"_s);
    else if (how == u"esc")
        QTest::keyClick(box(form.get(), u"TxtInBoundDir"_s), Qt::Key_Escape);
    else
        form->close();

    // Every way out rejects the dialog. Only the cancelled value differs.
    QVERIFY(!form->isVisible());
    QCOMPARE(form->result(), int(QDialog::Rejected));
    QCOMPARE(ProfileEditCancelled, cancelled);
    // The file made by the first OK stays, with no profile in it.
    QCOMPARE(profileCount(), 0);
}

void TestProfileEditor::unconfiguredLayoutOpensTheLayoutEditor()
{
    QList<QWidget*> owners;
    Boxes boxes;
    auto form = validNewProfile();
    // Clears the layout lines set by validNewProfile, so OK finds the information file
    // unconfigured.
    ResetPendingLayout();
    // Records the owner the layout editor is opened for. It fills in the lines as the real editor
    // would.
    ProfileEditor::LayoutEditorOpener = [&](QWidget* parent) {
        owners << parent;
        // The message was closed before the layout editor opens.
        QCOMPARE(boxes.shown().size(), 1);
        PendingLayout.AddressLine = 3;
        PendingLayout.FileLine = 4;
    };
    form->show();
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), QStringList{u"Configure the contents of information file!"_s});
    // The first OK opens the layout editor once, with the form as owner, and saves nothing.
    QCOMPARE(owners, QList<QWidget*>{form.get()});
    QVERIFY(form->isVisible());
    QCOMPARE(profileCount(), 0);

    // The second OK saves using the lines written by the opener.
    click(form.get(), u"cmdOK"_s);
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QCOMPARE(readRecord(2).AddressLine, qint16(3));

    // The Contents button opens the same editor.
    auto again = ProfileEditor::CreateForAdd();
    // The Contents button is on page 2.
    control<QTabBar>(again.get(), u"tbsOptions"_s)->setCurrentIndex(2);
    click(again.get(), u"CmdInfFileContens"_s);
    QCOMPARE(owners.size(), 2);
    QCOMPARE(owners.last(), again.get());
}

void TestProfileEditor::folderPickers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("title");

    QTest::newRow("inbound chosen")
        << u"Command1"_s << u"/srv/in"_s << u"TxtInBoundDir"_s << u"Select INBOUND directory"_s;
    QTest::newRow("outbound chosen")
        << u"Command2"_s << u"/srv/out"_s << u"TxtOutBoundDir"_s << u"Select OUTBOUND directory"_s;
    QTest::newRow("cancelled picker empties the box")
        << u"Command1"_s << QString() << u"TxtInBoundDir"_s << u"Select INBOUND directory"_s;
}

void TestProfileEditor::folderPickers()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, target);
    QFETCH(QString, title);

    ScriptedFolders folders;
    folders.answer = answer;
    FileDialogs::install(&folders);
    auto form = ProfileEditor::CreateForAdd();
    // The box is filled first so the check shows that an answer replaces the text and a cancel
    // empties it.
    box(form.get(), target)->setText(u"/old"_s);
    // Command1 sits on page 1 and Command2 on page 2.
    control<QTabBar>(form.get(), u"tbsOptions"_s)->setCurrentIndex(button == u"Command1" ? 1 : 2);
    click(form.get(), button);
    QCOMPARE(folders.askedTitle, title);
    QCOMPARE(box(form.get(), target)->text(), answer);
}

void TestProfileEditor::mailProfileSettings()
{
    // PATH points only at an empty folder, so the first click cannot find the program and warns.
    const QByteArray oldPath = qgetenv("PATH");
    const QString bin = m_dir->filePath(u"bin"_s);
    QVERIFY(QDir().mkpath(bin));
    qputenv("PATH", QFile::encodeName(bin));

    Boxes boxes;
    auto form = ProfileEditor::CreateForAdd();
    click(form.get(), u"CmdWinMsging"_s);
    QCOMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown()[0].icon, MessageBoxes::Icon::Exclamation);
    QVERIFY(boxes.shown()[0].text.contains(u"pwmailcfg"_s));

    // With the program on the search path it is started, and not waited for.
    const QString mark = m_dir->filePath(u"started"_s);
    QFile script(bin + u"/pwmailcfg"_s);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script only creates the mark file, which shows that it ran.
    script.write("#!/bin/sh\n/usr/bin/touch \"" + QFile::encodeName(mark) + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    click(form.get(), u"CmdWinMsging"_s);
    // PATH is restored right after the click, before any check can end the test early.
    qputenv("PATH", oldPath);
    QCOMPARE(boxes.shown().size(), 1);
    // The program is not waited for, so the mark is polled for until it appears. No further
    // message may have been shown.
    QTRY_VERIFY(QFile::exists(mark));
}

void TestProfileEditor::unreadableProfileOpensNoWindow_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<qint32>("pos");

    // After A, B and C are saved in records 2 to 4, removing record 4 leaves 4 past the last
    // profile.
    QTest::newRow("no profile file") << false << 2;
    QTest::newRow("the header") << true << 1;
    QTest::newRow("past the last profile") << true << 4;
    // RemoveProfileRecord keeps the file's length: the moved-down copy of the
    // last profile is still in record 4.
    QTest::newRow("stale record left by a removal") << true << -4;
}

void TestProfileEditor::unreadableProfileOpensNoWindow()
{
    QFETCH(bool, withFile);
    QFETCH(qint32, pos);

    if (withFile) {
        saveNewProfile(u"A"_s);
        saveNewProfile(u"B"_s);
        saveNewProfile(u"C"_s);
        if (pos < 0) {
            QVERIFY(ProfileFileInUse().remove(2));
            pos = -pos;
        } else {
            QVERIFY(ProfileFileInUse().remove(4));
        }
    }
    // -1 is set first to show that a failed read resets it to 0.
    ProfileEditCancelled = -1;
    Boxes boxes;
    // Would block on a window if one were shown.
    ProfileEditor::EditProfile(pos);
    QCOMPARE(texts(boxes), QStringList{u"Error reading configuration file: \"PWick2Pf.cfg\""_s});
    QCOMPARE(ProfileEditCancelled, qint16(0));
}

void TestProfileEditor::addThenEditRoundTrip()
{
    Boxes boxes;
    const QString in = m_dir->filePath(u"in"_s);
    const QString out = m_dir->filePath(u"out"_s);
    bool ran = false;

    // A zero timer fires inside the modal loop that AddProfile runs, fills the active dialog and
    // clicks OK. AddProfile returns once the dialog closes. ran shows the lambda really ran, since
    // a QVERIFY failing inside it only leaves the lambda.
    QTimer::singleShot(0, this, [&] {
        auto* form = qobject_cast<ProfileEditor*>(QApplication::activeModalWidget());
        QVERIFY(form);
        ran = true;
        box(form, u"TxtProfileName"_s)->setText(u"Sales"_s);
        box(form, u"TxtPws"_s)->setText(u"pw"_s);
        control<QCheckBox>(form, u"ChkPrfEnabled"_s)->setChecked(false);
        box(form, u"TxtInBoundDir"_s)->setText(in + u'/');
        box(form, u"TxtFilesInbound"_s)->setText(u"*.MSG"_s);
        box(form, u"TxtFilesRES"_s)->setText(u"*.ACK"_s);
        box(form, u"TxtOutBoundDir"_s)->setText(out);
        box(form, u"TxtFilesOutbound"_s)->setText(u"*.SND"_s);
        control<QRadioButton>(form, u"OptFlesInfRename"_s)->setChecked(true);
        box(form, u"TxtFilesInfRenamed"_s)->setText(u"*.OK"_s);
        // Set here as the layout editor would leave it before OK.
        PendingLayout.AddressLine = 1;
        PendingLayout.AddressSep1 = "To:";
        PendingLayout.FileLine = 2;
        PendingLayout.MsgLine = 4;
        PendingLayout.MsgSep2 = "--";
        PendingLayout.DeleteAttachment = 0;
        click(form, u"cmdOK"_s);
    });
    ProfileEditor::AddProfile();
    QVERIFY(ran);
    QCOMPARE(texts(boxes), QStringList());
    QCOMPARE(ProfileEditCancelled, qint16(0));

    // The expected record, field by field. An unchecked Enabled box stores Active as False, and
    // result files stay on by default.
    ProfileRecord expected;
    expected.RecordNo = 2;
    expected.Active = Flag::False;
    expected.ProfileName = "Sales";
    expected.InboundDir = (in + u'/').toUtf8();
    expected.CreateResultFiles = Flag::True;
    expected.InboundFileType = "*.MSG";
    expected.ResultFileType = "*.ACK";
    expected.OutboundDir = out.toUtf8();
    expected.InfoFileType = "*.SND";
    expected.RenamedFileType = "*.OK";
    expected.AddressLine = 1;
    expected.AddressSep1 = "To:";
    expected.FileLine = 2;
    expected.MsgLine = 4;
    expected.MsgSep2 = "--";
    expected.DeleteAttachment = Flag::False;
    ProfileRecord saved = readRecord(2);
    QCOMPARE(PasswordScrambler::UnscrambleText(saved.Password), "pw"_ba);
    // The scrambled bytes are cleared once checked, so the whole-record compare skips them.
    saved.Password.clear();
    expected.InboundDir = in.toUtf8(); // read back without its closing separator
    QCOMPARE(saved, expected);

    // Cleared so that the layout seen below can only have come from the stored record.
    ResetPendingLayout();
    ran = false;
    QTimer::singleShot(0, this, [&] {
        auto* form = qobject_cast<ProfileEditor*>(QApplication::activeModalWidget());
        QVERIFY(form);
        ran = true;
        QCOMPARE(form->windowTitle(), u"Edit Profile: Sales"_s);
        QCOMPARE(control<QLabel>(form, u"LblProfile"_s)->text(), u"Edit Profile: Sales"_s);
        QVERIFY(!control<QCheckBox>(form, u"ChkPrfEnabled"_s)->isChecked());
        QCOMPARE(box(form, u"TxtInBoundDir"_s)->text(), in);
        QVERIFY(control<QRadioButton>(form, u"OptFlesInfRename"_s)->isChecked());
        QVERIFY(ownEnabled(box(form, u"TxtFilesInfRenamed"_s)));
        QCOMPARE(box(form, u"TxtFilesInfRenamed"_s)->text(), u"*.OK"_s);
        // Opening for edit loads the record's layout into PendingLayout.
        QCOMPARE(PendingLayout.AddressSep1, "To:"_ba);
        QCOMPARE(PendingLayout.DeleteAttachment, quint8(0));
        control<QCheckBox>(form, u"ChkCreateInfFileForInMsgs"_s)->setChecked(false);
        control<QRadioButton>(form, u"OptFlesInfDelete"_s)->setChecked(true);
        PendingLayout.DeleteAttachment = 1;
        click(form, u"cmdOK"_s);
    });
    ProfileEditor::EditProfile(2);
    QVERIFY(ran);
    QCOMPARE(texts(boxes), QStringList());
    QCOMPARE(profileCount(), 1);

    saved = readRecord(2);
    // The edit rewrites record 2 in place. Choosing Delete clears the converted type, and the
    // layout change is saved.
    expected.CreateResultFiles = Flag::False;
    expected.RenamedFileType.clear();
    expected.DeleteAttachment = Flag::True;
    QCOMPARE(PasswordScrambler::UnscrambleText(saved.Password), "pw"_ba);
    saved.Password.clear();
    QCOMPARE(saved, expected);
}

QTEST_MAIN(TestProfileEditor)
#include "tst_profileeditor.moc"
