/*
 * A two-tab dialog edits the agent's global settings, kept through SettingsStore, and the profiles
 * of the profile file. Create marks the window active, resolves the profile file and makes it the
 * file in use, then loadSettings fills the General tab and loadProfiles lists the records from 2
 * to the header's count. Adding, editing, removing and ticking profiles write the file at once;
 * settings are written only by OK after checkSettings passes, and Cancel writes nothing. Only OK
 * clears the WindowActive flag.
 */
#include "configurationwindow.h"

#include "configurationentry.h"
#include "controls.h"
#include "filefunctions.h"
#include "filepicker.h"
#include "headerband.h"
#include "helpviewer.h"
#include "leadingnumber.h"
#include "messageboxes.h"
#include "pendinglayout.h"
#include "profileeditor.h"
#include "profilefileinuse.h"
#include "settingsstore.h"
#include "tabpages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

constexpr int TabGeneral = 0;
constexpr int TabProfiles = 1;

// The first profile is record 2 of the profile file; record 1 is the header.
constexpr qint32 FirstProfileRecord = 2;

// The unit digit that follows the interval in the stored AutoExit text is
// the list position of its unit.
const QString Units[] = {u"Seconds"_s, u"Minutes"_s, u"Hours"_s};
// The index of Minutes in Units, the unit given when an interval is first offered.
constexpr int Minutes = 1;

// The stored AutoExit text for stopping once messages have been processed.
const QString StopAfterProcessing = u"-1"_s;

QCheckBox* checkBox(const QString& name, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QString globalSetting(const QString& name)
{
    return SettingsStore::Value(SettingsStore::GlobalConfig, name);
}

// A check box stands for a setting that is on exactly when its number is 1,
// as the agent and the console read it.
bool isOn(const QString& name)
{
    // "1" is on; "0", "-1" or any other number is off.
    return LeadingNumber(globalSetting(name)) == 1;
}

QString stateText(const QCheckBox* box)
{
    return box->isChecked() ? u"1"_s : u"0"_s;
}

// The interval as the agent will read it back: rounded to a whole number of
// units that fits its 16 bits. Anything else would either stop the agent
// from starting or make it poll without pause.
bool isValidInterval(double interval)
{
    qint16 units = 0;
    // A positive value that RoundToInt16 cannot fit, or that rounds to zero units, is refused.
    return interval > 0 && RoundToInt16(interval, units) && units > 0;
}

} // namespace

ConfigurationWindow::ConfigurationWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmMain"_s);
    setWindowTitle(u"Postwick Configuration"_s);
    buildControls();
    // Ctrl+Tab and F1 belong to the window whichever control has the focus.
    qApp->installEventFilter(this);
}

ConfigurationWindow::~ConfigurationWindow()
{
    // Paired with the filter installed in the constructor.
    qApp->removeEventFilter(this);
}

std::unique_ptr<ConfigurationWindow> ConfigurationWindow::Create(QWidget* parent)
{
    // Set before anything can fail, so even a null result leaves the flag true.
    ConfigurationWindowState::WindowActive = Flag::True;
    const QString path = SettingsStore::ResolveProfilesFilePath();
    if (path.isEmpty())
        return nullptr;
    // Must precede construction: loadProfiles and every profile action go through
    // ProfileFileInUse.
    SetProfileFileInUse(path);

    std::unique_ptr<ConfigurationWindow> form(new ConfigurationWindow(parent));
    form->loadSettings();
    form->loadProfiles();
    form->updateProfileButtons();
    return form;
}

void ConfigurationWindow::buildControls()
{
    auto* main = new QVBoxLayout(this);
    main->setSizeConstraint(QLayout::SetFixedSize);

    m_header = AddHeaderBand(this, main, QStyle::SP_ComputerIcon, u"Postwick Configuration"_s,
                             {u"Frame4"_s, u"Image1"_s, u"Label1"_s});

    m_tabs.build(this, main,
                 {{u"General"_s, u"General Configuration"_s, u"Geral"_s},
                  {u"Profiles"_s, u"Profiles Configuration"_s, u"Perfis"_s}});

    // General.
    {
        auto* frame = new QGroupBox(u"Gereral"_s, m_tabs.page(TabGeneral));
        m_tabs.page(TabGeneral)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_stopAfterProcessing =
            checkBox(u"ChkExitPostwick"_s, u"&Stop Postwick After Messages Processing"_s, frame);
        m_showErrorMessages = checkBox(u"ChkShowDialogErrors"_s, u"S&how Error Messages"_s, frame);
        m_startAutomatically = checkBox(u"ChkInitAuto"_s, u"Starts &Automatically"_s, frame);
        m_startMinimized = checkBox(u"ChkInitMinimized"_s, u"Starts &Minimized"_s, frame);
        // The starting text is replaced by loadSettings.
        m_interval = new QLineEdit(u"Text1"_s, frame);
        m_interval->setObjectName(u"TxtPrcInterval"_s);
        m_interval->setMaxLength(10);
        m_intervalUnit = new QComboBox(frame);
        m_intervalUnit->setObjectName(u"CboPrcInterval"_s);
        for (const QString& unit : Units)
            m_intervalUnit->addItem(unit);
        auto* label2 = new QLabel(u"&Check For New Messages Every :"_s, frame);
        label2->setObjectName(u"Label2"_s);
        label2->setBuddy(m_interval);

        grid->addWidget(m_stopAfterProcessing, 0, 0, 1, 3);
        grid->addWidget(m_showErrorMessages, 1, 0, 1, 3);
        grid->addWidget(m_startAutomatically, 2, 0, 1, 3);
        grid->addWidget(m_startMinimized, 3, 0, 1, 3);
        grid->addWidget(label2, 4, 0);
        grid->addWidget(m_interval, 4, 1);
        grid->addWidget(m_intervalUnit, 4, 2);
        grid->setColumnStretch(0, 1);
    }
    {
        auto* frame = new QGroupBox(u"Log File"_s, m_tabs.page(TabGeneral));
        m_tabs.page(TabGeneral)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_useLogFile =
            checkBox(u"ChkUseLogFile"_s, u"Save Processing Information in &Log File"_s, frame);
        m_logFile = new QLineEdit(frame);
        m_logFile->setObjectName(u"TxtLogFile"_s);
        // A quarter of the store's byte limit keeps even four bytes per character within it.
        m_logFile->setMaxLength(int(SettingsStore::MaxValueBytes / 4));
        m_logFile->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
        m_logFileButton = NewButton(u"CmdSetLogFile"_s, u"..."_s, frame);
        grid->addWidget(m_useLogFile, 0, 0, 1, 2);
        grid->addWidget(m_logFile, 1, 0);
        grid->addWidget(m_logFileButton, 1, 1);
    }
    // The stretch keeps both group boxes at the top of the page.
    qobject_cast<QVBoxLayout*>(m_tabs.page(TabGeneral)->layout())->addStretch(1);

    // Profiles.
    {
        auto* frame = new QGroupBox(u"List of Profiles"_s, m_tabs.page(TabProfiles));
        m_tabs.page(TabProfiles)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_profiles = new QListWidget(frame);
        m_profiles->setObjectName(u"LstProfiles"_s);
        m_profiles->setSelectionMode(QAbstractItemView::SingleSelection);
        m_addButton = NewButton(u"CmdAdicionar"_s, u"&Add"_s, frame);
        m_editButton = NewButton(u"CmdEdit"_s, u"&Edit"_s, frame);
        m_removeButton = NewButton(u"CmdDelete"_s, u"&Remove"_s, frame);
        auto* side = new QVBoxLayout;
        side->addWidget(m_addButton);
        side->addWidget(m_editButton);
        side->addWidget(m_removeButton);
        side->addStretch(1);
        grid->addWidget(m_profiles, 0, 0);
        grid->addLayout(side, 0, 1);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_okButton = NewButton(u"cmdOK"_s, u"OK"_s, this);
    m_cancelButton = NewButton(u"cmdCancel"_s, u"Cancel"_s, this);
    m_helpButton = NewButton(u"cmdHelp"_s, u"Help"_s, this);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_helpButton);
    main->addLayout(buttons);

    QWidget* const order[] = {m_stopAfterProcessing,
                              m_showErrorMessages,
                              m_startAutomatically,
                              m_startMinimized,
                              m_interval,
                              m_intervalUnit,
                              m_useLogFile,
                              m_logFile,
                              m_logFileButton,
                              m_profiles,
                              m_addButton,
                              m_editButton,
                              m_removeButton,
                              m_okButton,
                              m_cancelButton,
                              m_helpButton};
    // Chains each control to the next, so Tab moves through General, then Profiles, then the
    // buttons.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // clicked, unlike toggled, fires only for the user, so setChecked in loadSettings keeps the
    // loaded interval.
    connect(m_stopAfterProcessing, &QCheckBox::clicked, this,
            &ConfigurationWindow::applyStopAfterProcessing);
    connect(m_useLogFile, &QCheckBox::toggled, m_logFile, &QWidget::setEnabled);
    connect(m_useLogFile, &QCheckBox::toggled, m_logFileButton, &QWidget::setEnabled);
    connect(m_logFileButton, &QPushButton::clicked, this, &ConfigurationWindow::chooseLogFile);
    connect(m_addButton, &QPushButton::clicked, this, &ConfigurationWindow::addProfile);
    connect(m_editButton, &QPushButton::clicked, this, &ConfigurationWindow::editProfile);
    connect(m_removeButton, &QPushButton::clicked, this, &ConfigurationWindow::removeProfile);
    // itemChanged fires on any change to an item; loadProfiles and untick block it so only the
    // user's ticks are written.
    connect(m_profiles, &QListWidget::itemChanged, this, &ConfigurationWindow::profileTicked);
    connect(m_okButton, &QPushButton::clicked, this, &ConfigurationWindow::saveAndClose);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_helpButton, &QPushButton::clicked, this, &ConfigurationWindow::openHelp);
}

QString ConfigurationWindow::HelpTopic() const
{
    // The topic follows the tab being shown.
    return m_tabs.current() == TabGeneral ? u"Html\\ConfigGeral.htm"_s
                                          : u"html\\ConfigPerfis.htm"_s;
}

void ConfigurationWindow::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

bool ConfigurationWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses aimed at widgets of this window are handled; everything else goes on
    // unchanged.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports Ctrl+Tab as Tab with the Control modifier, and, on some
        // platforms, with Shift added as Backtab; only the plain form counts.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            m_tabs.next();
            return true;
        }
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ConfigurationWindow::loadSettings()
{
    m_startAutomatically->setChecked(isOn(SettingsStore::AutoInit));

    const QString autoExit = globalSetting(SettingsStore::AutoExit);
    // A missing AutoExit or one of -1 means stop after processing, with the interval cleared and
    // disabled.
    if (autoExit.isEmpty() || LeadingNumber(autoExit) == -1) {
        m_stopAfterProcessing->setChecked(true);
        m_interval->clear();
        m_intervalUnit->setCurrentIndex(-1);
        m_interval->setEnabled(false);
        m_intervalUnit->setEnabled(false);
    } else {
        m_stopAfterProcessing->setChecked(false);
        // The text without its last character is the interval; "51" gives "5" and unit 1, Minutes.
        m_interval->setText(autoExit.chopped(1));
        // A last character that is not a unit digit (never written by this
        // window) leaves the unit unchosen; OK then asks for one.
        const double unit = LeadingNumber(autoExit.right(1));
        m_intervalUnit->setCurrentIndex(unit == 0 || unit == 1 || unit == 2 ? int(unit) : -1);
        m_interval->setEnabled(true);
        m_intervalUnit->setEnabled(true);
    }

    m_showErrorMessages->setChecked(isOn(SettingsStore::ShowErrorMsgs));
    m_startMinimized->setChecked(isOn(SettingsStore::InitMinimized));
    m_useLogFile->setChecked(isOn(SettingsStore::UseLogFile));
    m_logFile->setText(globalSetting(SettingsStore::LogFileName).trimmed());
    // The log file controls follow the check box, as the toggled connections do later.
    m_logFile->setEnabled(m_useLogFile->isChecked());
    m_logFileButton->setEnabled(m_useLogFile->isChecked());
}

bool ConfigurationWindow::checkSettings()
{
    // Shows the General tab so the control is visible, selects a line edit's text and gives it the
    // focus.
    const auto pointAt = [this](QWidget* control) {
        m_tabs.select(TabGeneral);
        if (auto* box = qobject_cast<QLineEdit*>(control))
            box->selectAll();
        control->setFocus();
    };

    if (!m_stopAfterProcessing->isChecked()) {
        if (!isValidInterval(LeadingNumber(m_interval->text()))) {
            pointAt(m_interval);
            Exclaim(u"Invalid value"_s);
            return false;
        }
        // An interval with no unit chosen is refused as well.
        if (m_intervalUnit->currentIndex() < 0) {
            pointAt(m_intervalUnit);
            Exclaim(u"Invalid value"_s);
            return false;
        }
    }

    if (m_useLogFile->isChecked()) {
        const QString logFile = m_logFile->text();
        // A folder where the file should be named would stop the agent from
        // logging at all.
        if (logFile.isEmpty() || logFile.endsWith(FileFunctions::PathSeparator) ||
            QFileInfo(logFile).isDir()) {
            m_tabs.select(TabGeneral);
            m_logFile->setFocus();
            Exclaim(u"Invalid Log File"_s);
            return false;
        }
        const FileFunctions files;
        // A copy is checked, so the message shows the folder as derived from the typed path.
        const QString folder = files.FolderOf(logFile);
        QString checked = folder;
        if (!files.FolderExists(checked)) {
            pointAt(m_logFile);
            Exclaim(u"Directory not found: \""_s + folder + u'"');
            return false;
        }
    }
    return true;
}

bool ConfigurationWindow::saveSettings()
{
    // The interval and the unit's list position joined: 2.5 Hours becomes "2.5" + "2", stored as
    // "2.52".
    const QString autoExit = m_stopAfterProcessing->isChecked()
                                 ? StopAfterProcessing
                                 : QString::number(LeadingNumber(m_interval->text()), 'g', 15) +
                                       QString::number(m_intervalUnit->currentIndex());
    const std::pair<QString, QString> values[] = {
        {SettingsStore::AutoInit, stateText(m_startAutomatically)},
        {SettingsStore::AutoExit, autoExit},
        {SettingsStore::ShowErrorMsgs, stateText(m_showErrorMessages)},
        {SettingsStore::InitMinimized, stateText(m_startMinimized)},
        {SettingsStore::UseLogFile, stateText(m_useLogFile)},
        {SettingsStore::LogFileName, m_logFile->text()}};
    for (const auto& [name, value] : values) {
        // Writing stops at the first failure; the values before it stay written.
        if (!SettingsStore::WriteValue(SettingsStore::GlobalConfig, name, value)) {
            MessageBoxes::Show(u"Error writing Registry!"_s, MessageBoxes::Icon::Critical);
            return false;
        }
    }
    return true;
}

void ConfigurationWindow::loadProfiles()
{
    // Filling the list is not the user ticking profiles.
    const QSignalBlocker quiet(m_profiles);
    // Runs on every return, so the first profile is selected even after an error.
    const auto selectFirst = qScopeGuard([this] {
        if (m_profiles->count() > 0)
            m_profiles->setCurrentRow(0);
    });

    // A missing profile file leaves the list empty without a message.
    if (!FileFunctions().FileExists(ProfileFileInUse().path()))
        return;
    ProfileRecord header;
    if (!ProfileFileInUse().read(header, 1)) {
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return;
    }
    // Record 2 is the first profile; the header's RecordNo is the last. A read that fails stops
    // the loop, keeping the profiles already listed.
    for (qint32 n = FirstProfileRecord; n <= header.RecordNo; ++n) {
        ProfileRecord record;
        if (!ProfileFileInUse().read(record, n)) {
            Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
            return;
        }
        auto* item = new QListWidgetItem(QString::fromUtf8(record.ProfileName), m_profiles);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Any non-zero Active counts as ticked.
        item->setCheckState(record.Active != Flag::False ? Qt::Checked : Qt::Unchecked);
    }
}

void ConfigurationWindow::updateProfileButtons()
{
    // Edit and Remove need a profile to act on.
    const bool any = m_profiles->count() > 0;
    m_editButton->setEnabled(any);
    m_removeButton->setEnabled(any);
}

void ConfigurationWindow::reloadProfiles()
{
    // Cleared first, as loadProfiles only appends items.
    m_profiles->clear();
    loadProfiles();
}

void ConfigurationWindow::applyStopAfterProcessing()
{
    if (m_stopAfterProcessing->isChecked()) {
        m_interval->clear();
        m_intervalUnit->setCurrentIndex(-1);
    } else {
        // Unticking offers a default of 1 minute, which checkSettings accepts.
        m_interval->setText(u"1"_s);
        m_intervalUnit->setCurrentIndex(Minutes);
    }
    m_interval->setEnabled(!m_stopAfterProcessing->isChecked());
    m_intervalUnit->setEnabled(!m_stopAfterProcessing->isChecked());
}

void ConfigurationWindow::chooseLogFile()
{
    FilePicker picker;
    picker.Owner = this;
    picker.DialogTitle = u"Select Log File"_s;
    picker.Flags = 2052; // the path must exist; no read-only check box
    picker.setFilter(u"Log Files (*.Log)|*.log"_s);
    picker.ShowOpenDialog();
    // An empty name, as when the dialog is cancelled, keeps the typed path.
    if (!picker.FileName.isEmpty())
        m_logFile->setText(picker.FileName);
}

void ConfigurationWindow::addProfile()
{
    ProfileEditor::AddProfile(this);
    // ProfileEditCancelled is set by the editor; the list is rebuilt only after a saved change.
    if (!ProfileEditCancelled)
        reloadProfiles();
    updateProfileButtons();
}

void ConfigurationWindow::editProfile()
{
    const int row = m_profiles->currentRow();
    if (row < 0)
        return;
    // List row 0 is record 2.
    ProfileEditor::EditProfile(row + FirstProfileRecord, this);
    if (!ProfileEditCancelled)
        reloadProfiles();
    updateProfileButtons();
}

void ConfigurationWindow::removeProfile()
{
    const QListWidgetItem* item = m_profiles->currentItem();
    if (!item)
        return;
    const QString question =
        u"Are you sure you want to remove the profile: \""_s + item->text() + u"\" ?"_s;
    if (MessageBoxes::Show(question, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo) !=
        MessageBoxes::Answer::Yes)
        return;
    // Removal shifts the later records down, so the list is rebuilt from the file rather than
    // trimmed.
    if (!ProfileFileInUse().remove(m_profiles->currentRow() + FirstProfileRecord)) {
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
        return;
    }
    reloadProfiles();
    updateProfileButtons();
}

void ConfigurationWindow::profileTicked(QListWidgetItem* item)
{
    const bool ticked = item->checkState() == Qt::Checked;
    // What the file does not hold is not shown: a tick that could not be
    // written is taken back.
    const auto untick = [this, item, ticked] {
        const QSignalBlocker quiet(m_profiles);
        // Signals are blocked so restoring the old state does not call profileTicked again.
        item->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
    };
    ProfileRecord record;
    if (!ProfileFileInUse().read(record, m_profiles->row(item) + FirstProfileRecord)) {
        untick();
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return;
    }
    // Only Active changes; the rest of the record is written back as read.
    record.Active = Flag::From(ticked);
    if (!ProfileFileInUse().update(record)) {
        untick();
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
    }
}

void ConfigurationWindow::saveAndClose()
{
    if (!checkSettings())
        return;
    // A settings write that failed has been told; the window closes anyway.
    saveSettings();
    // Only OK clears the flag; Cancel and closing the window leave it true.
    ConfigurationWindowState::WindowActive = Flag::False;
    accept();
}
