#include "frmconfigprf.h"

#include "controls.h"
#include "headerband.h"
#include "tabpages.h"

#include "auxvalues.h"
#include "dlgbrowse.h"
#include "filefunctions.h"
#include "filetypes.h"
#include "frminffilecontens.h"
#include "helpviewer.h"
#include "messageboxes.h"
#include "passwordscrambler.h"
#include "profilefileinuse.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include <iterator>

using namespace Qt::StringLiterals;

// The layout editor by default; tests put their own in its place.
std::function<void(QWidget* parent)> FrmConfigPrf::LayoutEditorOpener = &FrmInfFileContens::Show;

namespace {

constexpr int TabMessaging = 0;
constexpr int TabInbound = 1;
constexpr int TabOutbound = 2;

const QString AllFiles = u"*.*"_s;
// The type the agent gives to information files it could not process.
const QString BadExtention = u"BAD"_s;

// "Continue ?" under the problem; true for Yes.
bool askContinue(const QString& problem)
{
    const QString text = problem % u"\nContinue ?";
    return MessageBoxes::Show(text, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo) ==
           MessageBoxes::Answer::Yes;
}

// The extension of a type box, compared blind to the case of A-Z only, as
// every case-blind comparison of the system is.
QString extentionOf(const QLineEdit* box)
{
    QString ext = FileFunctions().ExtensionOf(box->text());
    for (QChar& c : ext) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return ext;
}

bool isEmptyOrAllFiles(const QLineEdit* box)
{
    const QString text = box->text().trimmed();
    return text.isEmpty() || text == AllFiles;
}

QLabel* buddyLabel(const QString& caption, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

FrmConfigPrf::FrmConfigPrf(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmConfigPrf"_s);
    setModal(true);
    ProfileEditCancelled = 0;
    buildControls();
    // Ctrl+Tab, F1 and Esc belong to the window whichever control has the
    // focus, so the window looks at keys before its controls do.
    qApp->installEventFilter(this);
}

FrmConfigPrf::~FrmConfigPrf()
{
    qApp->removeEventFilter(this);
}

void FrmConfigPrf::buildControls()
{
    auto* main = new QVBoxLayout(this);
    main->setSizeConstraint(QLayout::SetFixedSize);

    LblProfile = AddHeaderBand(this, main, QStyle::SP_FileDialogDetailedView, QString());

    Tabs.build(this, main,
               {{u"Messaging"_s, u"Windows Messaging"_s},
                {u"Inbound"_s, u"Inbound Options"_s},
                {u"Outbound"_s, u"Outbound Options"_s}});

    // Messaging.
    {
        auto* frame = new QGroupBox(u"Messaging"_s, Tabs.page(0));
        Tabs.page(0)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        TxtProfileName = NewLineEdit(u"TxtProfileName"_s, 100, frame);
        TxtPws = NewLineEdit(u"TxtPws"_s, 100, frame);
        TxtPws->setEchoMode(QLineEdit::Password);
        TxtPws->setStyleSheet(u"lineedit-password-character: 42"_s); // "*"
        CmdWinMsging = NewButton(u"CmdWinMsging"_s, u"&Windows Messaging"_s, frame);
        ChkPrfEnabled = new QCheckBox(u"&Active"_s, frame);
        ChkPrfEnabled->setObjectName(u"ChkPrfEnabled"_s);
        grid->addWidget(buddyLabel(u"Windows Messaging &Profile:"_s, TxtProfileName, frame), 0, 0);
        grid->addWidget(TxtProfileName, 0, 1);
        grid->addWidget(buddyLabel(u"Pass&word:"_s, TxtPws, frame), 1, 0);
        grid->addWidget(TxtPws, 1, 1);
        grid->addWidget(CmdWinMsging, 2, 1, Qt::AlignLeft);
        grid->addWidget(ChkPrfEnabled, 3, 1);
        grid->setRowStretch(4, 1);
        grid->setColumnMinimumWidth(1, 300);
    }

    // Inbound.
    {
        auto* frame = new QGroupBox(u"Inbound"_s, Tabs.page(1));
        Tabs.page(1)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        TxtInBoundDir = NewLineEdit(u"TxtInBoundDir"_s, 254, frame);
        Command1 = NewButton(u"Command1"_s, u"..."_s, frame);
        TxtFilesInbound = NewLineEdit(u"TxtFilesInbound"_s, 20, frame);
        TxtFilesInbound->setText(u"*.TXT"_s);
        ChkCreateInfFileForInMsgs =
            new QCheckBox(u"&Create Result Files for Inbound Messages"_s, frame);
        ChkCreateInfFileForInMsgs->setObjectName(u"ChkCreateInfFileForInMsgs"_s);
        TxtFilesRES = NewLineEdit(u"TxtFilesRES"_s, 20, frame);
        TxtFilesRES->setText(u"*.RES"_s);
        grid->addWidget(buddyLabel(u"&Inbound Directory:"_s, TxtInBoundDir, frame), 0, 0, 1, 3);
        grid->addWidget(TxtInBoundDir, 1, 0, 1, 2);
        grid->addWidget(Command1, 1, 2);
        grid->addWidget(buddyLabel(u"&Convert Files to Type:"_s, TxtFilesInbound, frame), 2, 0);
        grid->addWidget(TxtFilesInbound, 2, 1);
        grid->addWidget(ChkCreateInfFileForInMsgs, 3, 0, 1, 3);
        grid->addWidget(buddyLabel(u"&Files of Type:"_s, TxtFilesRES, frame), 4, 0);
        grid->addWidget(TxtFilesRES, 4, 1);
        grid->setRowStretch(5, 1);
    }

    // Outbound.
    {
        auto* frame = new QGroupBox(u"Information Files (Outbound)"_s, Tabs.page(2));
        Tabs.page(2)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        TxtOutBoundDir = NewLineEdit(u"TxtOutBoundDir"_s, 254, frame);
        Command2 = NewButton(u"Command2"_s, u"..."_s, frame);
        TxtFilesOutbound = NewLineEdit(u"TxtFilesOutbound"_s, 20, frame);
        TxtFilesOutbound->setText(u"*.INF"_s);
        CmdInfFileContens = NewButton(u"CmdInfFileContens"_s, u"&Contents"_s, frame);
        auto* after = new QGroupBox(u"After Processing"_s, frame);
        auto* afterGrid = new QGridLayout(after);
        OptFlesInfDelete = new QRadioButton(u"&Delete"_s, after);
        OptFlesInfDelete->setObjectName(u"OptFlesInfDelete"_s);
        OptFlesInfDelete->setChecked(true);
        OptFlesInfRename = new QRadioButton(u"Con&vert Files to Type:"_s, after);
        OptFlesInfRename->setObjectName(u"OptFlesInfRename"_s);
        TxtFilesInfRenamed = NewLineEdit(u"TxtFilesInfRenamed"_s, 20, after);
        TxtFilesInfRenamed->setText(u"*.PRC"_s);
        TxtFilesInfRenamed->setEnabled(false);
        afterGrid->addWidget(OptFlesInfDelete, 0, 0);
        afterGrid->addWidget(OptFlesInfRename, 1, 0);
        afterGrid->addWidget(TxtFilesInfRenamed, 1, 1);
        grid->addWidget(buddyLabel(u"&Outbound Directory:"_s, TxtOutBoundDir, frame), 0, 0, 1, 3);
        grid->addWidget(TxtOutBoundDir, 1, 0, 1, 2);
        grid->addWidget(Command2, 1, 2);
        grid->addWidget(buddyLabel(u"&Type of Files:"_s, TxtFilesOutbound, frame), 2, 0);
        grid->addWidget(TxtFilesOutbound, 2, 1);
        grid->addWidget(CmdInfFileContens, 2, 2);
        grid->addWidget(after, 3, 0, 1, 3);
        grid->setRowStretch(4, 1);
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

    const QWidget* order[] = {TxtProfileName,
                              TxtPws,
                              CmdWinMsging,
                              ChkPrfEnabled,
                              TxtInBoundDir,
                              Command1,
                              TxtFilesInbound,
                              ChkCreateInfFileForInMsgs,
                              TxtFilesRES,
                              TxtOutBoundDir,
                              Command2,
                              TxtFilesOutbound,
                              CmdInfFileContens,
                              OptFlesInfDelete,
                              OptFlesInfRename,
                              TxtFilesInfRenamed,
                              cmdOK,
                              cmdCancel,
                              cmdHelp};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));

    connect(ChkCreateInfFileForInMsgs, &QCheckBox::toggled, TxtFilesRES, &QWidget::setEnabled);
    connect(OptFlesInfDelete, &QRadioButton::toggled, this, [this](bool chosen) {
        if (chosen)
            TxtFilesInfRenamed->setEnabled(false);
    });
    connect(OptFlesInfRename, &QRadioButton::toggled, this, [this](bool chosen) {
        if (!chosen)
            return;
        TxtFilesInfRenamed->setEnabled(true);
        if (TxtFilesInfRenamed->text().trimmed().isEmpty())
            TxtFilesInfRenamed->setText(u"*.PRC"_s);
    });
    connect(Command1, &QPushButton::clicked, this,
            [this] { browse(TxtInBoundDir, u"Select INBOUND directory"_s); });
    connect(Command2, &QPushButton::clicked, this,
            [this] { browse(TxtOutBoundDir, u"Select OUTBOUND directory"_s); });
    connect(CmdWinMsging, &QPushButton::clicked, this, &FrmConfigPrf::startMailProfiles);
    connect(CmdInfFileContens, &QPushButton::clicked, this, &FrmConfigPrf::openLayoutEditor);
    connect(cmdOK, &QPushButton::clicked, this, &FrmConfigPrf::save);
    connect(cmdCancel, &QPushButton::clicked, this, &FrmConfigPrf::cancel);
    connect(cmdHelp, &QPushButton::clicked, this, &FrmConfigPrf::openHelp);
}

void FrmConfigPrf::setCaption(const QString& caption)
{
    setWindowTitle(caption);
    LblProfile->setText(caption);
}

QString FrmConfigPrf::HelpTopic() const
{
    static const QString topics[3] = {u"Html\\PerfilMsgingUsar.htm"_s,
                                      u"Html\\CfgInboundFiles.htm"_s,
                                      u"Html\\CfgOutboundFiles.htm"_s};
    const int tab = Tabs.current();
    return tab >= 0 && tab < 3 ? topics[tab] : topics[0];
}

void FrmConfigPrf::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

bool FrmConfigPrf::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            Tabs.next();
            return true;
        }
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            cmdCancel->click();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Only a move to another control of this window counts: a message
        // box or a menu taking the focus must not rewrite the box it points
        // at.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if ((watched == TxtFilesInbound || watched == TxtFilesRES ||
             watched == TxtFilesInfRenamed) &&
            reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            auto* box = static_cast<QLineEdit*>(watched);
            const QString type = FileTypeOf(box->text());
            if (type != box->text())
                box->setText(type);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmConfigPrf::browse(QLineEdit* box, const QString& title)
{
    DlgBrowse picker;
    picker.hWnd = this;
    picker.Title = title;
    picker.Show();
    box->setText(picker.Folder());
}

void FrmConfigPrf::startMailProfiles()
{
    const QString name = u"pwmailcfg"_s;
    // Installed beside the other programs; the search path is the fallback.
    QString program =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name);
    if (program.isEmpty() || !QProcess::startDetached(program, {}))
        Exclaim(u"The mail profile settings (pwmailcfg) could not be started."_s);
}

void FrmConfigPrf::openLayoutEditor()
{
    if (LayoutEditorOpener)
        LayoutEditorOpener(this);
}

void FrmConfigPrf::cancel()
{
    ProfileEditCancelled = -1;
    reject();
}

void FrmConfigPrf::pointAt(int tab, QLineEdit* box, bool focusOnly)
{
    Tabs.select(tab);
    box->setFocus(Qt::OtherFocusReason);
    if (!focusOnly)
        box->selectAll();
}

bool FrmConfigPrf::TesteParamsMessaging()
{
    if (TxtProfileName->text().trimmed().isEmpty()) {
        pointAt(TabMessaging, TxtProfileName, true);
        Exclaim(u"Invalid profile name"_s);
        return false;
    }
    if (EditMode == Mode::Add && ProfileFileInUse().find(TxtProfileName->text().toUtf8()) != -1) {
        pointAt(TabMessaging, TxtProfileName);
        Exclaim(u"This profile already exists: "_s + TxtProfileName->text());
        return false;
    }
    return true;
}

bool FrmConfigPrf::TesteParamsInbound()
{
    if (TxtInBoundDir->text().trimmed().isEmpty()) {
        pointAt(TabInbound, TxtInBoundDir);
        if (!askContinue(u"Invalid Inbound directory"_s))
            return false;
    } else {
        QString dir = TxtInBoundDir->text();
        if (!FileFunctions().FolderExists(dir)) {
            pointAt(TabInbound, TxtInBoundDir);
            if (!askContinue(u"Directory not found: "_s + dir))
                return false;
        }
    }
    if (!ChkCreateInfFileForInMsgs->isChecked())
        return true;
    if (isEmptyOrAllFiles(TxtFilesRES)) {
        pointAt(TabInbound, TxtFilesRES);
        Exclaim(u"This type of file cannot be used: "_s + AllFiles);
        return false;
    }
    if (extentionOf(TxtFilesInbound) == extentionOf(TxtFilesRES)) {
        pointAt(TabInbound, TxtFilesRES);
        Exclaim(u"This type of file cannot be used because this is de type of inbound files "_s);
        return false;
    }
    return true;
}

bool FrmConfigPrf::TesteParamsOutbound()
{
    if (TxtOutBoundDir->text().trimmed().isEmpty()) {
        pointAt(TabOutbound, TxtOutBoundDir);
        if (!askContinue(u"Invalid Outbound directory"_s))
            return false;
    } else {
        QString dir = TxtOutBoundDir->text();
        if (!FileFunctions().FolderExists(dir)) {
            pointAt(TabOutbound, TxtOutBoundDir);
            if (!askContinue(u"Directory not found: "_s + dir))
                return false;
        }
    }
    const QString badType = u"This type of file cannot be used: *."_s + BadExtention;
    const QString allFiles = u"This type of file cannot be used: "_s + AllFiles;
    if (extentionOf(TxtFilesOutbound) == BadExtention) {
        pointAt(TabOutbound, TxtFilesOutbound);
        Exclaim(badType);
        return false;
    }
    if (isEmptyOrAllFiles(TxtFilesOutbound)) {
        pointAt(TabOutbound, TxtFilesOutbound);
        Exclaim(allFiles);
        return false;
    }
    if (!OptFlesInfRename->isChecked())
        return true;
    if (isEmptyOrAllFiles(TxtFilesInfRenamed)) {
        pointAt(TabOutbound, TxtFilesInfRenamed);
        Exclaim(allFiles);
        return false;
    }
    if (extentionOf(TxtFilesInfRenamed) == BadExtention) {
        pointAt(TabOutbound, TxtFilesInfRenamed);
        Exclaim(badType);
        return false;
    }
    if (extentionOf(TxtFilesInfRenamed) == extentionOf(TxtFilesOutbound)) {
        pointAt(TabOutbound, TxtFilesInfRenamed);
        Exclaim(
            u"This type of file cannot be used because this is de type of information files "_s);
        return false;
    }
    return true;
}

bool FrmConfigPrf::TesteInfFileContens()
{
    if (AuxValues.AddressLine != 0)
        return true;
    Exclaim(u"Configure the contents of information file!"_s);
    openLayoutEditor();
    return false;
}

void FrmConfigPrf::save()
{
    // The file is made before any check, so that the duplicate search below
    // has a header to read.
    if (!FileFunctions().FileExists(ProfileFileInUse().path()) && !ProfileFileInUse().create()) {
        Exclaim(ProfileFile::Message(u"Error creating configuration file"_s));
        return;
    }
    if (!TesteParamsMessaging() || !TesteParamsInbound() || !TesteParamsOutbound() ||
        !TesteInfFileContens())
        return;

    ProfileRecord record;
    record.Active = Flag::From(ChkPrfEnabled->isChecked());
    record.ProfileName = TxtProfileName->text().toUtf8();
    record.Password = PasswordScrambler::ScrambleText(TxtPws->text().toUtf8());
    record.InboundDir = TxtInBoundDir->text().toUtf8();
    record.CreateResultFiles = Flag::From(ChkCreateInfFileForInMsgs->isChecked());
    record.InboundFileType = TxtFilesInbound->text().toUtf8();
    record.ResultFileType = TxtFilesRES->text().toUtf8();
    record.OutboundDir = TxtOutBoundDir->text().toUtf8();
    record.InfoFileType = TxtFilesOutbound->text().toUtf8();
    if (OptFlesInfRename->isChecked())
        record.RenamedFileType = TxtFilesInfRenamed->text().toUtf8();
    record.AddressLine = AuxValues.AddressLine;
    record.AddressSep1 = AuxValues.AddressSep1;
    record.AddressSep2 = AuxValues.AddressSep2;
    record.FileLine = AuxValues.FileLine;
    record.FileSep1 = AuxValues.FileSep1;
    record.FileSep2 = AuxValues.FileSep2;
    record.SubjectLine = AuxValues.SubjectLine;
    record.SubjectSep1 = AuxValues.SubjectSep1;
    record.SubjectSep2 = AuxValues.SubjectSep2;
    record.MsgLine = AuxValues.MsgLine;
    record.MsgSep1 = AuxValues.MsgSep1;
    record.MsgSep2 = AuxValues.MsgSep2;
    record.DeleteAttachment = Flag::From(AuxValues.DeleteAttachment == 1);

    bool written;
    if (EditMode == Mode::Add) {
        written = ProfileFileInUse().append(record);
    } else {
        record.RecordNo = EditPos;
        written = ProfileFileInUse().update(record);
    }
    if (!written) {
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
        return;
    }
    accept();
}

std::unique_ptr<FrmConfigPrf> FrmConfigPrf::CreateForAdd(QWidget* parent)
{
    std::unique_ptr<FrmConfigPrf> form(new FrmConfigPrf(parent));
    form->setCaption(u"Add Profile"_s);
    form->EditMode = Mode::Add;
    form->ChkPrfEnabled->setChecked(true);
    form->ChkCreateInfFileForInMsgs->setChecked(true);
    form->TxtFilesRES->setEnabled(true);
    ResetAuxValues();
    return form;
}

std::unique_ptr<FrmConfigPrf> FrmConfigPrf::CreateForEdit(qint32 Pos, QWidget* parent)
{
    // Only a profile in use is opened: the header, or a stale record left
    // past the last profile by a removal, would read back as a profile.
    // The caller reloads its list unless the editor was cancelled, and an
    // editor that never opened was not.
    ProfileEditCancelled = 0;
    ProfileRecord header;
    ProfileRecord record;
    if (!ProfileFileInUse().read(header, 1) || Pos < 2 || Pos > header.RecordNo ||
        !ProfileFileInUse().read(record, Pos)) {
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return nullptr;
    }

    std::unique_ptr<FrmConfigPrf> form(new FrmConfigPrf(parent));
    form->EditMode = Mode::Edit;
    form->EditPos = record.RecordNo;
    form->TxtProfileName->setText(QString::fromUtf8(record.ProfileName));
    form->TxtPws->setText(QString::fromUtf8(PasswordScrambler::UnscrambleText(record.Password)));
    form->ChkPrfEnabled->setChecked(record.Active != Flag::False);
    const bool results = record.CreateResultFiles != Flag::False;
    form->ChkCreateInfFileForInMsgs->setChecked(results);
    form->TxtFilesRES->setEnabled(results);
    form->TxtInBoundDir->setText(QString::fromUtf8(record.InboundDir));
    form->TxtFilesRES->setText(QString::fromUtf8(record.ResultFileType));
    form->TxtOutBoundDir->setText(QString::fromUtf8(record.OutboundDir));
    form->TxtFilesInbound->setText(QString::fromUtf8(record.InboundFileType));
    form->TxtFilesOutbound->setText(QString::fromUtf8(record.InfoFileType));
    form->TxtFilesInfRenamed->setText(QString::fromUtf8(record.RenamedFileType));
    if (!record.RenamedFileType.isEmpty()) {
        form->OptFlesInfRename->setChecked(true);
    } else {
        form->OptFlesInfDelete->setChecked(true);
        form->TxtFilesInfRenamed->setEnabled(false);
    }

    AuxValues.AddressLine = record.AddressLine;
    AuxValues.AddressSep1 = record.AddressSep1;
    AuxValues.AddressSep2 = record.AddressSep2;
    AuxValues.FileLine = record.FileLine;
    AuxValues.FileSep1 = record.FileSep1;
    AuxValues.FileSep2 = record.FileSep2;
    AuxValues.SubjectLine = record.SubjectLine;
    AuxValues.SubjectSep1 = record.SubjectSep1;
    AuxValues.SubjectSep2 = record.SubjectSep2;
    AuxValues.MsgLine = record.MsgLine;
    AuxValues.MsgSep1 = record.MsgSep1;
    AuxValues.MsgSep2 = record.MsgSep2;
    AuxValues.DeleteAttachment = record.DeleteAttachment != Flag::False ? 1 : 0;

    form->setCaption(u"Edit Profile: "_s + form->TxtProfileName->text());
    return form;
}

void FrmConfigPrf::AddProfile(QWidget* parent)
{
    const auto form = CreateForAdd(parent);
    form->exec();
}

void FrmConfigPrf::EditProfile(qint32 Pos, QWidget* parent)
{
    if (const auto form = CreateForEdit(Pos, parent))
        form->exec();
}
