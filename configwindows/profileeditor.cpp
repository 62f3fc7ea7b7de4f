/*
 * A modal window that adds or edits one profile record of the profile file in use, spread over
 * three tab pages. CreateForAdd resets the shared PendingLayout. CreateForEdit reads the record,
 * fills the boxes and copies the record's layout fields into PendingLayout, which the layout
 * editor, opened through LayoutEditorOpener, changes in place. On OK, save makes the file if it is
 * missing, runs the page checks in tab order, then demands a layout with an address line, and only
 * then builds a record from the boxes and PendingLayout and appends or updates it. Cancel and Esc
 * set ProfileEditCancelled to -1 so callers can tell a cancelled edit from a finished one.
 */
#include "profileeditor.h"

#include "controls.h"
#include "headerband.h"
#include "tabpages.h"

#include "filefunctions.h"
#include "filetypes.h"
#include "folderpicker.h"
#include "helpviewer.h"
#include "layouteditor.h"
#include "messageboxes.h"
#include "passwordscrambler.h"
#include "pendinglayout.h"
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
std::function<void(QWidget* parent)> ProfileEditor::LayoutEditorOpener = &LayoutEditor::Show;

namespace {

// Page indexes in the order buildControls creates the pages; pointAt uses them to bring the page
// of a refused box into view.
constexpr int TabMessaging = 0;
constexpr int TabInbound = 1;
constexpr int TabOutbound = 2;

// A type box that holds exactly this, or nothing but blanks, is refused for result, information
// and renamed files alike.
const QString AllFiles = u"*.*"_s;
// The type the agent gives to information files it could not process.
const QString BadExtension = u"BAD"_s;

// "Continue ?" under the problem; true for Yes.
bool askContinue(const QString& problem)
{
    // The question goes under the problem on a new line; any answer other than Yes makes the check
    // that asked fail and stops the save.
    const QString text = problem % u"\nContinue ?";
    return MessageBoxes::Show(text, MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo) ==
           MessageBoxes::Answer::Yes;
}

// The extension of a type box, compared blind to the case of A-Z only, as
// every case-blind comparison of the system is.
QString extensionOf(const QLineEdit* box)
{
    // Only a-z are raised by hand; every other character, accented letters included, keeps its
    // case, so two extensions differing only in those characters compare unequal.
    QString ext = FileFunctions().ExtensionOf(box->text());
    for (QChar& c : ext) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return ext;
}

bool isEmptyOrAllFiles(const QLineEdit* box)
{
    // Surrounding blanks are dropped first, so a box holding only spaces counts as empty, and "
    // *.* " counts as all files.
    const QString text = box->text().trimmed();
    return text.isEmpty() || text == AllFiles;
}

QLabel* buddyLabel(const QString& caption, QWidget* buddy, QWidget* parent)
{
    // The & shortcut in the caption moves the focus to the buddy box.
    auto* label = new QLabel(caption, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// CustomizeWindowHint drops the default title-bar buttons, so only the title and the close button
// are kept, and the size is fixed on Windows.
ProfileEditor::ProfileEditor(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmConfigPrf"_s);
    setModal(true);
    // Cleared on every construction, so a -1 left by an earlier cancelled editor does not carry
    // over into this one.
    ProfileEditCancelled = 0;
    buildControls();
    // Ctrl+Tab, F1 and Esc belong to the window whichever control has the
    // focus, so the window looks at keys before its controls do.
    qApp->installEventFilter(this);
}

ProfileEditor::~ProfileEditor()
{
    qApp->removeEventFilter(this);
}

void ProfileEditor::buildControls()
{
    auto* main = new QVBoxLayout(this);
    // The window takes the size its contents need, and the user cannot resize it.
    main->setSizeConstraint(QLayout::SetFixedSize);

    // Starts without a caption; setCaption fills it once CreateForAdd or CreateForEdit know the
    // mode.
    m_header = AddHeaderBand(this, main, QStyle::SP_FileDialogDetailedView, QString());

    // The page order here is what TabMessaging, TabInbound, TabOutbound and the topic list in
    // HelpTopic refer to.
    m_tabs.build(this, main,
                 {{u"Messaging"_s, u"Windows Messaging"_s},
                  {u"Inbound"_s, u"Inbound Options"_s},
                  {u"Outbound"_s, u"Outbound Options"_s}});

    // Messaging.
    {
        auto* frame = new QGroupBox(u"Messaging"_s, m_tabs.page(0));
        m_tabs.page(0)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_profileName = NewLineEdit(u"TxtProfileName"_s, 100, frame);
        m_password = NewLineEdit(u"TxtPws"_s, 100, frame);
        // The box holds the plain password; it is scrambled only when save builds the record.
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setStyleSheet(u"lineedit-password-character: 42"_s); // "*"
        m_mailProfilesButton = NewButton(u"CmdWinMsging"_s, u"&Windows Messaging"_s, frame);
        m_active = new QCheckBox(u"&Active"_s, frame);
        m_active->setObjectName(u"ChkPrfEnabled"_s);
        grid->addWidget(buddyLabel(u"Windows Messaging &Profile:"_s, m_profileName, frame), 0, 0);
        grid->addWidget(m_profileName, 0, 1);
        grid->addWidget(buddyLabel(u"Pass&word:"_s, m_password, frame), 1, 0);
        grid->addWidget(m_password, 1, 1);
        grid->addWidget(m_mailProfilesButton, 2, 1, Qt::AlignLeft);
        grid->addWidget(m_active, 3, 1);
        // The stretch in the unused row keeps the controls at the top of the page.
        grid->setRowStretch(4, 1);
        grid->setColumnMinimumWidth(1, 300);
    }

    // Inbound.
    {
        auto* frame = new QGroupBox(u"Inbound"_s, m_tabs.page(1));
        m_tabs.page(1)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_inboundFolder = NewLineEdit(u"TxtInBoundDir"_s, 254, frame);
        m_inboundFolderButton = NewButton(u"Command1"_s, u"..."_s, frame);
        m_inboundFileType = NewLineEdit(u"TxtFilesInbound"_s, 20, frame);
        // Defaults for a new profile; CreateForEdit overwrites every type box from the record.
        m_inboundFileType->setText(u"*.TXT"_s);
        m_createResultFiles = new QCheckBox(u"&Create Result Files for Inbound Messages"_s, frame);
        m_createResultFiles->setObjectName(u"ChkCreateInfFileForInMsgs"_s);
        m_resultFileType = NewLineEdit(u"TxtFilesRES"_s, 20, frame);
        m_resultFileType->setText(u"*.RES"_s);
        grid->addWidget(buddyLabel(u"&Inbound Directory:"_s, m_inboundFolder, frame), 0, 0, 1, 3);
        grid->addWidget(m_inboundFolder, 1, 0, 1, 2);
        grid->addWidget(m_inboundFolderButton, 1, 2);
        grid->addWidget(buddyLabel(u"&Convert Files to Type:"_s, m_inboundFileType, frame), 2, 0);
        grid->addWidget(m_inboundFileType, 2, 1);
        grid->addWidget(m_createResultFiles, 3, 0, 1, 3);
        grid->addWidget(buddyLabel(u"&Files of Type:"_s, m_resultFileType, frame), 4, 0);
        grid->addWidget(m_resultFileType, 4, 1);
        grid->setRowStretch(5, 1);
    }

    // Outbound.
    {
        auto* frame = new QGroupBox(u"Information Files (Outbound)"_s, m_tabs.page(2));
        m_tabs.page(2)->layout()->addWidget(frame);
        auto* grid = new QGridLayout(frame);
        m_outboundFolder = NewLineEdit(u"TxtOutBoundDir"_s, 254, frame);
        m_outboundFolderButton = NewButton(u"Command2"_s, u"..."_s, frame);
        m_infoFileType = NewLineEdit(u"TxtFilesOutbound"_s, 20, frame);
        m_infoFileType->setText(u"*.INF"_s);
        m_layoutButton = NewButton(u"CmdInfFileContens"_s, u"&Contents"_s, frame);
        auto* after = new QGroupBox(u"After Processing"_s, frame);
        auto* afterGrid = new QGridLayout(after);
        m_deleteInfoFiles = new QRadioButton(u"&Delete"_s, after);
        m_deleteInfoFiles->setObjectName(u"OptFlesInfDelete"_s);
        // Delete is the starting choice, which is why the renamed type box starts disabled.
        m_deleteInfoFiles->setChecked(true);
        m_renameInfoFiles = new QRadioButton(u"Con&vert Files to Type:"_s, after);
        m_renameInfoFiles->setObjectName(u"OptFlesInfRename"_s);
        m_renamedFileType = NewLineEdit(u"TxtFilesInfRenamed"_s, 20, after);
        m_renamedFileType->setText(u"*.PRC"_s);
        m_renamedFileType->setEnabled(false);
        afterGrid->addWidget(m_deleteInfoFiles, 0, 0);
        afterGrid->addWidget(m_renameInfoFiles, 1, 0);
        afterGrid->addWidget(m_renamedFileType, 1, 1);
        grid->addWidget(buddyLabel(u"&Outbound Directory:"_s, m_outboundFolder, frame), 0, 0, 1, 3);
        grid->addWidget(m_outboundFolder, 1, 0, 1, 2);
        grid->addWidget(m_outboundFolderButton, 1, 2);
        grid->addWidget(buddyLabel(u"&Type of Files:"_s, m_infoFileType, frame), 2, 0);
        grid->addWidget(m_infoFileType, 2, 1);
        grid->addWidget(m_layoutButton, 2, 2);
        grid->addWidget(after, 3, 0, 1, 3);
        grid->setRowStretch(4, 1);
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

    const QWidget* order[] = {m_profileName,
                              m_password,
                              m_mailProfilesButton,
                              m_active,
                              m_inboundFolder,
                              m_inboundFolderButton,
                              m_inboundFileType,
                              m_createResultFiles,
                              m_resultFileType,
                              m_outboundFolder,
                              m_outboundFolderButton,
                              m_infoFileType,
                              m_layoutButton,
                              m_deleteInfoFiles,
                              m_renameInfoFiles,
                              m_renamedFileType,
                              m_okButton,
                              m_cancelButton,
                              m_helpButton};
    // Starts at 1 so each step links the previous control to the current one, chaining all of them
    // in the listed order.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));

    // The result type box is enabled and disabled together with its check box, in both directions.
    connect(m_createResultFiles, &QCheckBox::toggled, m_resultFileType, &QWidget::setEnabled);
    // Only the button that becomes checked acts, so each switch between Delete and rename is
    // handled once, not by both handlers.
    connect(m_deleteInfoFiles, &QRadioButton::toggled, this, [this](bool chosen) {
        if (chosen)
            m_renamedFileType->setEnabled(false);
    });
    connect(m_renameInfoFiles, &QRadioButton::toggled, this, [this](bool chosen) {
        if (!chosen)
            return;
        m_renamedFileType->setEnabled(true);
        // Choosing rename with a blank box puts back the default type rather than leaving a blank
        // that checkOutboundPage would refuse.
        if (m_renamedFileType->text().trimmed().isEmpty())
            m_renamedFileType->setText(u"*.PRC"_s);
    });
    connect(m_inboundFolderButton, &QPushButton::clicked, this,
            [this] { browse(m_inboundFolder, u"Select INBOUND directory"_s); });
    connect(m_outboundFolderButton, &QPushButton::clicked, this,
            [this] { browse(m_outboundFolder, u"Select OUTBOUND directory"_s); });
    connect(m_mailProfilesButton, &QPushButton::clicked, this, &ProfileEditor::startMailProfiles);
    connect(m_layoutButton, &QPushButton::clicked, this, &ProfileEditor::openLayoutEditor);
    connect(m_okButton, &QPushButton::clicked, this, &ProfileEditor::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &ProfileEditor::cancel);
    connect(m_helpButton, &QPushButton::clicked, this, &ProfileEditor::openHelp);
}

void ProfileEditor::setCaption(const QString& caption)
{
    setWindowTitle(caption);
    m_header->setText(caption);
}

QString ProfileEditor::HelpTopic() const
{
    // One topic per page in tab order; any index outside 0-2 falls back to the first page's topic.
    static const QString topics[3] = {u"Html\\PerfilMsgingUsar.htm"_s,
                                      u"Html\\CfgInboundFiles.htm"_s,
                                      u"Html\\CfgOutboundFiles.htm"_s};
    const int tab = m_tabs.current();
    return tab >= 0 && tab < 3 ? topics[tab] : topics[0];
}

void ProfileEditor::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

bool ProfileEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on the whole application, so events of widgets in other windows,
    // such as message boxes or the layout editor, pass on untouched.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Tab with no other modifier turns the page and is consumed, so the focused control
        // never sees it.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            m_tabs.next();
            return true;
        }
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Esc goes through the Cancel button so it takes the same path as a click and sets
            // ProfileEditCancelled.
            m_cancelButton->click();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Only a move to another control of this window counts: a message
        // box or a menu taking the focus must not rewrite the box it points
        // at.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only the three type boxes are normalized through FileTypeOf, and the text is written
        // back only when it differs, so leaving a box already in that form does not reset it.
        if ((watched == m_inboundFileType || watched == m_resultFileType ||
             watched == m_renamedFileType) &&
            reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            auto* box = static_cast<QLineEdit*>(watched);
            const QString type = FileTypeOf(box->text());
            if (type != box->text())
                box->setText(type);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ProfileEditor::browse(QLineEdit* box, const QString& title)
{
    // The box takes whatever Folder() returns once Show() comes back.
    FolderPicker picker;
    picker.Owner = this;
    picker.Title = title;
    picker.Show();
    box->setText(picker.Folder());
}

void ProfileEditor::startMailProfiles()
{
    const QString name = u"pwmailcfg"_s;
    // Installed beside the other programs; the search path is the fallback.
    QString program =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name);
    // A program that is found but fails to start gets the same message as one not found.
    if (program.isEmpty() || !QProcess::startDetached(program, {}))
        Exclaim(u"The mail profile settings (pwmailcfg) could not be started."_s);
}

void ProfileEditor::openLayoutEditor()
{
    // An empty opener makes the Contents button, and the prompt from checkLayoutIsSet, do nothing.
    if (LayoutEditorOpener)
        LayoutEditorOpener(this);
}

void ProfileEditor::cancel()
{
    // Set before reject() so anything reacting to the close already sees the flag.
    ProfileEditCancelled = -1;
    reject();
}

void ProfileEditor::pointAt(int tab, QLineEdit* box, bool focusOnly)
{
    // The page is selected first so the box can show and take the focus; focusOnly leaves the text
    // unselected, as for a profile name made only of blanks.
    m_tabs.select(tab);
    box->setFocus(Qt::OtherFocusReason);
    if (!focusOnly)
        box->selectAll();
}

bool ProfileEditor::checkMessagingPage()
{
    // A name made only of blanks counts as missing.
    if (m_profileName->text().trimmed().isEmpty()) {
        pointAt(TabMessaging, m_profileName, true);
        Exclaim(u"Invalid profile name"_s);
        return false;
    }
    // Only adding searches for duplicates, since an edited profile would find its own name; the
    // name is compared as UTF-8 bytes and any result but -1 means it is taken.
    if (m_mode == Mode::Add && ProfileFileInUse().find(m_profileName->text().toUtf8()) != -1) {
        pointAt(TabMessaging, m_profileName);
        Exclaim(u"This profile already exists: "_s + m_profileName->text());
        return false;
    }
    return true;
}

bool ProfileEditor::checkInboundPage()
{
    // A blank or missing directory is only a warning: Yes lets the checks go on, No stops the save
    // with the box selected.
    if (m_inboundFolder->text().trimmed().isEmpty()) {
        pointAt(TabInbound, m_inboundFolder);
        if (!askContinue(u"Invalid Inbound directory"_s))
            return false;
    } else {
        // The untrimmed text is tested and shown, so surrounding blanks count as part of the path.
        QString dir = m_inboundFolder->text();
        if (!FileFunctions().FolderExists(dir)) {
            pointAt(TabInbound, m_inboundFolder);
            if (!askContinue(u"Directory not found: "_s + dir))
                return false;
        }
    }
    // The result type is checked only when result files are made; otherwise whatever it holds is
    // saved unchecked.
    if (!m_createResultFiles->isChecked())
        return true;
    if (isEmptyOrAllFiles(m_resultFileType)) {
        pointAt(TabInbound, m_resultFileType);
        Exclaim(u"This type of file cannot be used: "_s + AllFiles);
        return false;
    }
    // Compared after extensionOf's a-z folding, so a result type differing from the inbound type
    // only in the case of those letters is refused.
    if (extensionOf(m_inboundFileType) == extensionOf(m_resultFileType)) {
        pointAt(TabInbound, m_resultFileType);
        Exclaim(u"This type of file cannot be used because this is de type of inbound files "_s);
        return false;
    }
    return true;
}

bool ProfileEditor::checkOutboundPage()
{
    if (m_outboundFolder->text().trimmed().isEmpty()) {
        pointAt(TabOutbound, m_outboundFolder);
        if (!askContinue(u"Invalid Outbound directory"_s))
            return false;
    } else {
        QString dir = m_outboundFolder->text();
        if (!FileFunctions().FolderExists(dir)) {
            pointAt(TabOutbound, m_outboundFolder);
            if (!askContinue(u"Directory not found: "_s + dir))
                return false;
        }
    }
    // Both messages serve the information type and the renamed type, so each refusal reads the
    // same whichever box caused it.
    const QString badType = u"This type of file cannot be used: *."_s + BadExtension;
    const QString allFiles = u"This type of file cannot be used: "_s + AllFiles;
    // Information files may not use the type given to files that could not be processed; this test
    // runs before the empty and all-files test.
    if (extensionOf(m_infoFileType) == BadExtension) {
        pointAt(TabOutbound, m_infoFileType);
        Exclaim(badType);
        return false;
    }
    if (isEmptyOrAllFiles(m_infoFileType)) {
        pointAt(TabOutbound, m_infoFileType);
        Exclaim(allFiles);
        return false;
    }
    // The renamed type is checked only when rename is chosen, and save stores it only then too.
    if (!m_renameInfoFiles->isChecked())
        return true;
    if (isEmptyOrAllFiles(m_renamedFileType)) {
        pointAt(TabOutbound, m_renamedFileType);
        Exclaim(allFiles);
        return false;
    }
    if (extensionOf(m_renamedFileType) == BadExtension) {
        pointAt(TabOutbound, m_renamedFileType);
        Exclaim(badType);
        return false;
    }
    // A file renamed to the information type would still have that type, so the two may not match
    // after a-z folding.
    if (extensionOf(m_renamedFileType) == extensionOf(m_infoFileType)) {
        pointAt(TabOutbound, m_renamedFileType);
        Exclaim(
            u"This type of file cannot be used because this is de type of information files "_s);
        return false;
    }
    return true;
}

bool ProfileEditor::checkLayoutIsSet()
{
    // Only the address line is looked at: 0 means no layout was ever set, whatever the other
    // fields hold.
    if (PendingLayout.AddressLine != 0)
        return true;
    Exclaim(u"Configure the contents of information file!"_s);
    // The layout editor opens at once, but the save still stops; the user must press OK again
    // after setting the layout.
    openLayoutEditor();
    return false;
}

void ProfileEditor::save()
{
    // The file is made before any check, so that the duplicate search below
    // has a header to read.
    if (!FileFunctions().FileExists(ProfileFileInUse().path()) && !ProfileFileInUse().create()) {
        Exclaim(ProfileFile::Message(u"Error creating configuration file"_s));
        return;
    }
    // Each check stops the chain at its first refusal, so the user sees one problem at a time, in
    // page order, and the layout is asked for only after all three pages pass.
    if (!checkMessagingPage() || !checkInboundPage() || !checkOutboundPage() || !checkLayoutIsSet())
        return;

    ProfileRecord record;
    record.Active = Flag::From(m_active->isChecked());
    record.ProfileName = m_profileName->text().toUtf8();
    // Only the stored copy is scrambled; CreateForEdit unscrambles it when loading.
    record.Password = PasswordScrambler::ScrambleText(m_password->text().toUtf8());
    record.InboundDir = m_inboundFolder->text().toUtf8();
    record.CreateResultFiles = Flag::From(m_createResultFiles->isChecked());
    record.InboundFileType = m_inboundFileType->text().toUtf8();
    record.ResultFileType = m_resultFileType->text().toUtf8();
    record.OutboundDir = m_outboundFolder->text().toUtf8();
    record.InfoFileType = m_infoFileType->text().toUtf8();
    // Left unset when Delete is chosen; CreateForEdit reads an empty renamed type as the Delete
    // choice.
    if (m_renameInfoFiles->isChecked())
        record.RenamedFileType = m_renamedFileType->text().toUtf8();
    // The layout comes from PendingLayout, not from this window, so what is written is whatever
    // the layout editor last kept with OK, or what CreateForEdit loaded.
    record.AddressLine = PendingLayout.AddressLine;
    record.AddressSep1 = PendingLayout.AddressSep1;
    record.AddressSep2 = PendingLayout.AddressSep2;
    record.FileLine = PendingLayout.FileLine;
    record.FileSep1 = PendingLayout.FileSep1;
    record.FileSep2 = PendingLayout.FileSep2;
    record.SubjectLine = PendingLayout.SubjectLine;
    record.SubjectSep1 = PendingLayout.SubjectSep1;
    record.SubjectSep2 = PendingLayout.SubjectSep2;
    record.MsgLine = PendingLayout.MsgLine;
    record.MsgSep1 = PendingLayout.MsgSep1;
    record.MsgSep2 = PendingLayout.MsgSep2;
    // Only exactly 1 means delete; any other byte value is saved as false.
    record.DeleteAttachment = Flag::From(PendingLayout.DeleteAttachment == 1);

    bool written;
    // Add appends a new record; Edit overwrites the record whose number CreateForEdit kept.
    if (m_mode == Mode::Add) {
        written = ProfileFileInUse().append(record);
    } else {
        record.RecordNo = m_recordNumber;
        written = ProfileFileInUse().update(record);
    }
    if (!written) {
        Exclaim(ProfileFile::Message(u"Error writing configuration file"_s));
        return;
    }
    // The window closes only after a good write; a failed write leaves it open with the entries
    // intact.
    accept();
}

std::unique_ptr<ProfileEditor> ProfileEditor::CreateForAdd(QWidget* parent)
{
    std::unique_ptr<ProfileEditor> form(new ProfileEditor(parent));
    form->setCaption(u"Add Profile"_s);
    form->m_mode = Mode::Add;
    form->m_active->setChecked(true);
    // The type box is enabled directly as well, so it matches the check box whether or not
    // setChecked emitted toggled.
    form->m_createResultFiles->setChecked(true);
    form->m_resultFileType->setEnabled(true);
    // A new profile starts with no layout, so checkLayoutIsSet will demand one on the first OK.
    ResetPendingLayout();
    return form;
}

std::unique_ptr<ProfileEditor> ProfileEditor::CreateForEdit(qint32 recordNumber, QWidget* parent)
{
    // Only a profile in use is opened: the header, or a stale record left
    // past the last profile by a removal, would read back as a profile.
    // The caller reloads its list unless the editor was cancelled, and an
    // editor that never opened was not.
    ProfileEditCancelled = 0;
    ProfileRecord header;
    ProfileRecord record;
    // The header is read first because its RecordNo bounds the range; the conditions
    // short-circuit, so the profile record is read only once its number is known to be in range.
    if (!ProfileFileInUse().read(header, 1) || recordNumber < 2 || recordNumber > header.RecordNo ||
        !ProfileFileInUse().read(record, recordNumber)) {
        Exclaim(ProfileFile::Message(u"Error reading configuration file"_s));
        return nullptr;
    }

    // The window is made only after a good read; otherwise nullptr comes back and EditProfile
    // opens nothing.
    std::unique_ptr<ProfileEditor> form(new ProfileEditor(parent));
    form->m_mode = Mode::Edit;
    // The number comes from the record read, and save uses it to update that same record.
    form->m_recordNumber = record.RecordNo;
    form->m_profileName->setText(QString::fromUtf8(record.ProfileName));
    form->m_password->setText(
        QString::fromUtf8(PasswordScrambler::UnscrambleText(record.Password)));
    // Any flag value other than False counts as checked.
    form->m_active->setChecked(record.Active != Flag::False);
    const bool results = record.CreateResultFiles != Flag::False;
    form->m_createResultFiles->setChecked(results);
    form->m_resultFileType->setEnabled(results);
    form->m_inboundFolder->setText(QString::fromUtf8(record.InboundDir));
    form->m_resultFileType->setText(QString::fromUtf8(record.ResultFileType));
    form->m_outboundFolder->setText(QString::fromUtf8(record.OutboundDir));
    form->m_inboundFileType->setText(QString::fromUtf8(record.InboundFileType));
    form->m_infoFileType->setText(QString::fromUtf8(record.InfoFileType));
    form->m_renamedFileType->setText(QString::fromUtf8(record.RenamedFileType));
    // A non-empty renamed type selects rename, and its toggled handler enables the box.
    if (!record.RenamedFileType.isEmpty()) {
        form->m_renameInfoFiles->setChecked(true);
    } else {
        form->m_deleteInfoFiles->setChecked(true);
        // Delete is already the starting choice, so setChecked emits no toggled here and the box
        // is disabled directly.
        form->m_renamedFileType->setEnabled(false);
    }

    // PendingLayout is global, so this loads the layout the layout editor will show and save will
    // write back; DeleteAttachment becomes 1 or 0 as the editor expects.
    PendingLayout.AddressLine = record.AddressLine;
    PendingLayout.AddressSep1 = record.AddressSep1;
    PendingLayout.AddressSep2 = record.AddressSep2;
    PendingLayout.FileLine = record.FileLine;
    PendingLayout.FileSep1 = record.FileSep1;
    PendingLayout.FileSep2 = record.FileSep2;
    PendingLayout.SubjectLine = record.SubjectLine;
    PendingLayout.SubjectSep1 = record.SubjectSep1;
    PendingLayout.SubjectSep2 = record.SubjectSep2;
    PendingLayout.MsgLine = record.MsgLine;
    PendingLayout.MsgSep1 = record.MsgSep1;
    PendingLayout.MsgSep2 = record.MsgSep2;
    PendingLayout.DeleteAttachment = record.DeleteAttachment != Flag::False ? 1 : 0;

    // The caption shows the loaded profile name, set after the boxes so it reads from the name
    // box.
    form->setCaption(u"Edit Profile: "_s + form->m_profileName->text());
    return form;
}

void ProfileEditor::AddProfile(QWidget* parent)
{
    const auto form = CreateForAdd(parent);
    // exec blocks until the window closes, and the unique_ptr deletes it on return.
    form->exec();
}

void ProfileEditor::EditProfile(qint32 recordNumber, QWidget* parent)
{
    // Nothing opens when the record could not be read; CreateForEdit has already shown the error.
    if (const auto form = CreateForEdit(recordNumber, parent))
        form->exec();
}
