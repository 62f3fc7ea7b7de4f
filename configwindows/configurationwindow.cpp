#include "frmmain.h"

#include "auxvalues.h"
#include "controls.h"
#include "dlgopensave.h"
#include "filefunctions.h"
#include "frmconfigprf.h"
#include "headerband.h"
#include "helpviewer.h"
#include "leadingnumber.h"
#include "messageboxes.h"
#include "profilefileinuse.h"
#include "pwickconf.h"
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
constexpr int Minutes = 1;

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
    return interval > 0 && RoundToInt16(interval, units) && units > 0;
}

} // namespace

FrmMain::FrmMain(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmMain"_s);
    setWindowTitle(u"Postwick Configuration"_s);
    buildControls();
    // Ctrl+Tab and F1 belong to the window whichever control has the focus.
    qApp->installEventFilter(this);
}

FrmMain::~FrmMain()
{
    qApp->removeEventFilter(this);
}

std::unique_ptr<FrmMain> FrmMain::Create(QWidget* parent)
{
    PWickConfState::ConfDlgActive = Flag::True;
    const QString path = SettingsStore::ResolveProfilesFilePath();
    if (path.isEmpty())
        return nullptr;
    SetProfileFileInUse(path);

    std::unique_ptr<FrmMain> form(new FrmMain(parent));
    form->LoadGlobalParams();
    form->Carregar_Profiles();
    form->RefreshCmdsProfiles();
    return form;
}

void FrmMain::buildControls()
{
    auto* main = new QVBoxLayout(this);
    main->setSizeConstraint(QLayout::SetFixedSize);

    Label1 = AddHeaderBand(this, main, QStyle::SP_ComputerIcon, u"Postwick Configuration"_s,
                           {u"Frame4"_s, u"Image1"_s, u"Label1"_s});

    Tabs.build(this, main,
               {{u"General"_s, u"General Configuration"_s, u"Geral"_s},
                {u"Profiles"_s, u"Profiles Configuration"_s, u"Perfis"_s}});

    // General.
    {
        auto* frame = new QGroupBox(u"Gereral"_s, Tabs.page(TabGeneral));
        Tabs.page(TabGeneral)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        ChkExitPostwick =
            checkBox(u"ChkExitPostwick"_s, u"&Stop Postwick After Messages Processing"_s, frame);
        ChkShowDialogErrors = checkBox(u"ChkShowDialogErrors"_s, u"S&how Error Messages"_s, frame);
        ChkInitAuto = checkBox(u"ChkInitAuto"_s, u"Starts &Automatically"_s, frame);
        ChkInitMinimized = checkBox(u"ChkInitMinimized"_s, u"Starts &Minimized"_s, frame);
        TxtPrcInterval = new QLineEdit(u"Text1"_s, frame);
        TxtPrcInterval->setObjectName(u"TxtPrcInterval"_s);
        TxtPrcInterval->setMaxLength(10);
        CboPrcInterval = new QComboBox(frame);
        CboPrcInterval->setObjectName(u"CboPrcInterval"_s);
        for (const QString& unit : Units)
            CboPrcInterval->addItem(unit);
        auto* label2 = new QLabel(u"&Check For New Messages Every :"_s, frame);
        label2->setObjectName(u"Label2"_s);
        label2->setBuddy(TxtPrcInterval);

        grid->addWidget(ChkExitPostwick, 0, 0, 1, 3);
        grid->addWidget(ChkShowDialogErrors, 1, 0, 1, 3);
        grid->addWidget(ChkInitAuto, 2, 0, 1, 3);
        grid->addWidget(ChkInitMinimized, 3, 0, 1, 3);
        grid->addWidget(label2, 4, 0);
        grid->addWidget(TxtPrcInterval, 4, 1);
        grid->addWidget(CboPrcInterval, 4, 2);
        grid->setColumnStretch(0, 1);
    }
    {
        auto* frame = new QGroupBox(u"Log File"_s, Tabs.page(TabGeneral));
        Tabs.page(TabGeneral)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        ChkUseLogFile =
            checkBox(u"ChkUseLogFile"_s, u"Save Processing Information in &Log File"_s, frame);
        TxtLogFile = new QLineEdit(frame);
        TxtLogFile->setObjectName(u"TxtLogFile"_s);
        TxtLogFile->setMaxLength(int(SettingsStore::MaxValueBytes / 4));
        TxtLogFile->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
        CmdSetLogFile = NewButton(u"CmdSetLogFile"_s, u"..."_s, frame);
        grid->addWidget(ChkUseLogFile, 0, 0, 1, 2);
        grid->addWidget(TxtLogFile, 1, 0);
        grid->addWidget(CmdSetLogFile, 1, 1);
    }
    qobject_cast<QVBoxLayout*>(Tabs.page(TabGeneral)->layout())->addStretch(1);

    // Profiles.
    {
        auto* frame = new QGroupBox(u"List of Profiles"_s, Tabs.page(TabProfiles));
        Tabs.page(TabProfiles)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        LstProfiles = new QListWidget(frame);
        LstProfiles->setObjectName(u"LstProfiles"_s);
        LstProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
        CmdAdicionar = NewButton(u"CmdAdicionar"_s, u"&Add"_s, frame);
        CmdEdit = NewButton(u"CmdEdit"_s, u"&Edit"_s, frame);
        CmdDelete = NewButton(u"CmdDelete"_s, u"&Remove"_s, frame);
        auto* side = new QVBoxLayout;
        side->addWidget(CmdAdicionar);
        side->addWidget(CmdEdit);
        side->addWidget(CmdDelete);
        side->addStretch(1);
        grid->addWidget(LstProfiles, 0, 0);
        grid->addLayout(side, 0, 1);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOK = NewButton(u"cmdOK"_s, u"OK"_s, this);
    cmdCancel = NewButton(u"cmdCancel"_s, u"Cancel"_s, this);
    cmdHelp = NewButton(u"cmdHelp"_s, u"Help"_s, this);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdHelp);
    main->addLayout(buttons);

    QWidget* const order[] = {ChkExitPostwick, ChkShowDialogErrors,
                              ChkInitAuto,     ChkInitMinimized,
                              TxtPrcInterval,  CboPrcInterval,
                              ChkUseLogFile,   TxtLogFile,
                              CmdSetLogFile,   LstProfiles,
                              CmdAdicionar,    CmdEdit,
                              CmdDelete,       cmdOK,
                              cmdCancel,       cmdHelp};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(ChkExitPostwick, &QCheckBox::clicked, this, &FrmMain::exitAfterProcessingClicked);
    connect(ChkUseLogFile, &QCheckBox::toggled, TxtLogFile, &QWidget::setEnabled);
    connect(ChkUseLogFile, &QCheckBox::toggled, CmdSetLogFile, &QWidget::setEnabled);
    connect(CmdSetLogFile, &QPushButton::clicked, this, &FrmMain::chooseLogFile);
    connect(CmdAdicionar, &QPushButton::clicked, this, &FrmMain::addProfile);
    connect(CmdEdit, &QPushButton::clicked, this, &FrmMain::editProfile);
    connect(CmdDelete, &QPushButton::clicked, this, &FrmMain::removeProfile);
    connect(LstProfiles, &QListWidget::itemChanged, this, &FrmMain::profileTicked);
    connect(cmdOK, &QPushButton::clicked, this, &FrmMain::ok);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdHelp, &QPushButton::clicked, this, &FrmMain::openHelp);
}

QString FrmMain::HelpTopic() const
{
    return Tabs.current() == TabGeneral ? u"Html\\ConfigGeral.htm"_s : u"html\\ConfigPerfis.htm"_s;
}

void FrmMain::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

bool FrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports Ctrl+Tab as Tab with the Control modifier, and, on some
        // platforms, with Shift added as Backtab; only the plain form counts.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            Tabs.next();
            return true;
        }
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmMain::LoadGlobalParams()
{
    ChkInitAuto->setChecked(isOn(SettingsStore::AutoInit));

    const QString autoExit = globalSetting(SettingsStore::AutoExit);
    if (autoExit.isEmpty() || LeadingNumber(autoExit) == -1) {
        ChkExitPostwick->setChecked(true);
        TxtPrcInterval->clear();
        CboPrcInterval->setCurrentIndex(-1);
        TxtPrcInterval->setEnabled(false);
        CboPrcInterval->setEnabled(false);
    } else {
        ChkExitPostwick->setChecked(false);
        TxtPrcInterval->setText(autoExit.chopped(1));
        // A last character that is not a unit digit (never written by this
        // window) leaves the unit unchosen; OK then asks for one.
        const double unit = LeadingNumber(autoExit.right(1));
        CboPrcInterval->setCurrentIndex(unit == 0 || unit == 1 || unit == 2 ? int(unit) : -1);
        TxtPrcInterval->setEnabled(true);
        CboPrcInterval->setEnabled(true);
    }

    ChkShowDialogErrors->setChecked(isOn(SettingsStore::ShowErrorMsgs));
    ChkInitMinimized->setChecked(isOn(SettingsStore::InitMinimized));
    ChkUseLogFile->setChecked(isOn(SettingsStore::UseLogFile));
    TxtLogFile->setText(globalSetting(SettingsStore::LogFileName).trimmed());
    TxtLogFile->setEnabled(ChkUseLogFile->isChecked());
    CmdSetLogFile->setEnabled(ChkUseLogFile->isChecked());
}

bool FrmMain::TesteGlobalParams()
{
    const auto pointAt = [this](QWidget* control) {
        Tabs.select(TabGeneral);
        if (auto* box = qobject_cast<QLineEdit*>(control))
            box->selectAll();
        control->setFocus();
    };

    if (!ChkExitPostwick->isChecked()) {
        if (!isValidInterval(LeadingNumber(TxtPrcInterval->text()))) {
            pointAt(TxtPrcInterval);
            Exclaim(u"Invalid value"_s);
            return false;
        }
        if (CboPrcInterval->currentIndex() < 0) {
            pointAt(CboPrcInterval);
            Exclaim(u"Invalid value"_s);
            return false;
        }
    }

    if (ChkUseLogFile->isChecked()) {
        const QString logFile = TxtLogFile->text();
        // A folder where the file should be named would stop the agent from
        // logging at all.
        if (logFile.isEmpty() || logFile.endsWith(FileFunctions::PathSeparator) ||
            QFileInfo(logFile).isDir()) {
            Tabs.select(TabGeneral);
            TxtLogFile->setFocus();
            Exclaim(u"Invalid Log File"_s);
            return false;
        }
        const FileFunctions files;
        const QString folder = files.FolderOf(logFile);
        QString checked = folder;
        if (!files.FolderExists(checked)) {
            pointAt(TxtLogFile);
            Exclaim(u"Directory not found: \""_s + folder + u'"');
            return false;
        }
    }
    return true;
}

bool FrmMain::SaveGlobalParams()
{
    const QString autoExit = ChkExitPostwick->isChecked()
                                 ? StopAfterProcessing
                                 : QString::number(LeadingNumber(TxtPrcInterval->text()), 'g', 15) +
                                       QString::number(CboPrcInterval->currentIndex());
    const std::pair<QString, QString> values[] = {
        {SettingsStore::AutoInit, stateText(ChkInitAuto)},
        {SettingsStore::AutoExit, autoExit},
        {SettingsStore::ShowErrorMsgs, stateText(ChkShowDialogErrors)},
        {SettingsStore::InitMinimized, stateText(ChkInitMinimized)},
        {SettingsStore::UseLogFile, stateText(ChkUseLogFile)},
        {SettingsStore::LogFileName, TxtLogFile->text()}};
    for (const auto& [name, value] : values) {
        if (!SettingsStore::WriteValue(SettingsStore::GlobalConfig, name, value)) {
            MessageBoxes::Show(u"Error writing Registry!"_s, MessageBoxes::Icon::Critical);
            return false;
        }
    }
    return true;
}

void FrmMain::Carregar_Profiles()
{
    // Filling the list is not the user ticking profiles.
    const QSignalBlocker quiet(LstProfiles);
    const auto selectFirst = qScopeGuard([this] {
        if (LstProfiles->count() > 0)
            LstProfiles->setCurrentRow(0);
    });

    if (!FileFunctions().FileExists(ProfileFileInUse().path()))
        return;
    ProfileRecord header;
    if (!ProfileFileInUse().read(header, 1)) {
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return;
    }
    for (qint32 n = FirstProfileRecord; n <= header.RecordNo; ++n) {
        ProfileRecord record;
        if (!ProfileFileInUse().read(record, n)) {
            Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
            return;
        }
        auto* item = new QListWidgetItem(QString::fromUtf8(record.ProfileName), LstProfiles);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(record.Active != Flag::False ? Qt::Checked : Qt::Unchecked);
    }
}

void FrmMain::RefreshCmdsProfiles()
{
    const bool any = LstProfiles->count() > 0;
    CmdEdit->setEnabled(any);
    CmdDelete->setEnabled(any);
}

void FrmMain::reloadProfiles()
{
    LstProfiles->clear();
    Carregar_Profiles();
}

void FrmMain::exitAfterProcessingClicked()
{
    if (ChkExitPostwick->isChecked()) {
        TxtPrcInterval->clear();
        CboPrcInterval->setCurrentIndex(-1);
    } else {
        TxtPrcInterval->setText(u"1"_s);
        CboPrcInterval->setCurrentIndex(Minutes);
    }
    TxtPrcInterval->setEnabled(!ChkExitPostwick->isChecked());
    CboPrcInterval->setEnabled(!ChkExitPostwick->isChecked());
}

void FrmMain::chooseLogFile()
{
    DlgOpenSave picker;
    picker.hWnd = this;
    picker.DialogTitle = u"Select Log File"_s;
    picker.Flags = 2052; // the path must exist; no read-only check box
    picker.setFilter(u"Log Files (*.Log)|*.log"_s);
    picker.ShowOpen();
    if (!picker.FileName.isEmpty())
        TxtLogFile->setText(picker.FileName);
}

void FrmMain::addProfile()
{
    FrmConfigPrf::AddProfile(this);
    if (!ProfileEditCancelled)
        reloadProfiles();
    RefreshCmdsProfiles();
}

void FrmMain::editProfile()
{
    const int row = LstProfiles->currentRow();
    if (row < 0)
        return;
    FrmConfigPrf::EditProfile(row + FirstProfileRecord, this);
    if (!ProfileEditCancelled)
        reloadProfiles();
    RefreshCmdsProfiles();
}

void FrmMain::removeProfile()
{
    const QListWidgetItem* item = LstProfiles->currentItem();
    if (!item)
        return;
    const QString question =
        u"Are you sure you want to remove the profile: \""_s + item->text() + u"\" ?"_s;
    if (MessageBoxes::Show(question, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo) !=
        MessageBoxes::Answer::Yes)
        return;
    if (!ProfileFileInUse().remove(LstProfiles->currentRow() + FirstProfileRecord)) {
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
        return;
    }
    reloadProfiles();
    RefreshCmdsProfiles();
}

void FrmMain::profileTicked(QListWidgetItem* item)
{
    const bool ticked = item->checkState() == Qt::Checked;
    // What the file does not hold is not shown: a tick that could not be
    // written is taken back.
    const auto untick = [this, item, ticked] {
        const QSignalBlocker quiet(LstProfiles);
        item->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
    };
    ProfileRecord record;
    if (!ProfileFileInUse().read(record, LstProfiles->row(item) + FirstProfileRecord)) {
        untick();
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return;
    }
    record.Active = Flag::From(ticked);
    if (!ProfileFileInUse().update(record)) {
        untick();
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
    }
}

void FrmMain::ok()
{
    if (!TesteGlobalParams())
        return;
    // A settings write that failed has been told; the window closes anyway.
    SaveGlobalParams();
    PWickConfState::ConfDlgActive = Flag::False;
    accept();
}
