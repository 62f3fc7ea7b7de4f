/*
 * Edits one messaging profile in a dialog: the constructor builds named controls and wires them,
 * setFields loads a stored profile, and fields reads back only what the chosen incoming and
 * outgoing kinds use. Changing a kind puts in that kind's default port and re-enables the matching
 * controls through updateEnabled. Saving checks the fields with CheckMailProfile, writes through
 * the store under the original name and then accepts. The trial logon writes a copy into a
 * temporary configuration folder and logs on from a worker thread, while a local event loop keeps
 * the window drawing.
 */
#include "mailprofiledialog.h"

#include "mailsession.h"
#include "messageboxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Created without a parent; the layout it is added to reparents it to the dialog, which then owns
// it.
QLineEdit* lineEdit(const QString& objectName)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    return edit;
}

// QSpinBox clamps every value to min and max, so a stored port above 65535 would show as 65535.
QSpinBox* spinBox(const QString& objectName, int min, int max)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(objectName);
    spin->setRange(min, max);
    return spin;
}

QToolButton* browseButton(const QString& objectName)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(u"..."_s);
    return button;
}

// Zero margins keep the edit and its button lined up with the plain edits in the other form rows.
QWidget* withButton(QLineEdit* edit, QToolButton* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(button);
    return row;
}

// The trial logon reads the profile from the configuration folder: point
// that at a private copy for the duration, and back whatever happens.
class ConfigFolderOverride
{
public:
    // Remembers whether the variable was set at all, not only its value, so the destructor can
    // tell an empty setting from none.
    explicit ConfigFolderOverride(const QString& folder)
        : m_had(qEnvironmentVariableIsSet("POSTWICK_CONFIG_DIR"))
        , m_old(qgetenv("POSTWICK_CONFIG_DIR"))
    {
        qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(folder));
    }
    ~ConfigFolderOverride()
    {
        // Restores exactly the earlier state: the old bytes if there were any, otherwise no
        // variable.
        if (m_had)
            qputenv("POSTWICK_CONFIG_DIR", m_old);
        else
            qunsetenv("POSTWICK_CONFIG_DIR");
    }
    // A copy would restore the old value a second time when it was destroyed.
    ConfigFolderOverride(const ConfigFolderOverride&) = delete;
    ConfigFolderOverride& operator=(const ConfigFolderOverride&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

// An empty originalName means a new profile; it sets the title here and is passed on by save so
// the store knows which entry to replace.
MailProfileDialog::MailProfileDialog(MailProfileStore& store, const QString& originalName,
                                     QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_originalName(originalName)
{
    setObjectName(u"DlgMailProfile"_s);
    setWindowTitle(MessageBoxes::Title + (originalName.isEmpty() ? u" - New Messaging Profile"_s
                                                                 : u" - Messaging Profile"_s));

    m_name = lineEdit(u"TxtName"_s);

    // Each item carries its kind as int data, which fields and updateEnabled read back through
    // currentData, so the texts may change but each item's data must stay equal to its enum value.
    m_inKind = new QComboBox;
    m_inKind->setObjectName(u"CboIncomingKind"_s);
    m_inKind->addItem(u"None"_s, int(IncomingKind::None));
    m_inKind->addItem(u"IMAP"_s, int(IncomingKind::Imap));
    m_inKind->addItem(u"IMAPS"_s, int(IncomingKind::Imaps));
    m_inKind->addItem(u"POP3"_s, int(IncomingKind::Pop3));
    m_inKind->addItem(u"POP3S"_s, int(IncomingKind::Pop3s));
    m_inKind->addItem(u"Maildir folder"_s, int(IncomingKind::Maildir));
    m_inHost = lineEdit(u"TxtIncomingHost"_s);
    m_inPort = spinBox(u"SpnIncomingPort"_s, 1, 65535);
    m_inUser = lineEdit(u"TxtIncomingUser"_s);
    m_inFolder = lineEdit(u"TxtIncomingFolder"_s);
    m_inBrowse = browseButton(u"CmdIncomingFolder"_s);

    m_outKind = new QComboBox;
    m_outKind->setObjectName(u"CboOutgoingKind"_s);
    m_outKind->addItem(u"None"_s, int(OutgoingKind::None));
    m_outKind->addItem(u"SMTP with STARTTLS"_s, int(OutgoingKind::Smtp));
    m_outKind->addItem(u"SMTPS"_s, int(OutgoingKind::Smtps));
    m_outKind->addItem(u"Maildir folder"_s, int(OutgoingKind::Maildir));
    m_outHost = lineEdit(u"TxtOutgoingHost"_s);
    m_outPort = spinBox(u"SpnOutgoingPort"_s, 1, 65535);
    m_outUser = lineEdit(u"TxtOutgoingUser"_s);
    m_outFolder = lineEdit(u"TxtOutgoingFolder"_s);
    m_outBrowse = browseButton(u"CmdOutgoingFolder"_s);

    m_from = lineEdit(u"TxtFrom"_s);
    m_displayName = lineEdit(u"TxtDisplayName"_s);
    m_tlsVerify = new QCheckBox(u"&Verify the server's certificate"_s);
    m_tlsVerify->setObjectName(u"ChkTlsVerify"_s);
    // A new profile verifies certificates unless the user clears it; setFields replaces this with
    // the stored choice.
    m_tlsVerify->setChecked(true);
    m_allowPlainText =
        new QCheckBox(u"Allow the password in clear te&xt (IMAP and POP3 without STARTTLS)"_s);
    m_allowPlainText->setObjectName(u"ChkAllowPlainText"_s);
    m_caFile = lineEdit(u"TxtCaFile"_s);
    auto* caBrowse = browseButton(u"CmdCaFile"_s);
    m_timeout = spinBox(u"SpnTimeout"_s, 1, 3600);
    // The starting time-out of a new profile, also used by setFields when a stored time-out is
    // zero or less.
    m_timeout->setValue(DefaultTimeoutSeconds);
    m_timeout->setSuffix(u" s"_s);
    m_proxy = lineEdit(u"TxtProxy"_s);
    m_proxy->setPlaceholderText(u"none: connect directly"_s);

    m_testPassword = lineEdit(u"TxtTestPassword"_s);
    m_testPassword->setEchoMode(QLineEdit::Password);
    m_test = new QPushButton(u"&Test"_s);
    m_test->setObjectName(u"CmdTest"_s);
    // Without auto-default, Enter in the password field still triggers OK, the dialog's default
    // button, rather than a trial logon.
    m_test->setAutoDefault(false);

    auto* general = new QFormLayout;
    general->addRow(u"&Name:"_s, m_name);
    general->addRow(u"&Sender address:"_s, m_from);
    general->addRow(u"&Display name:"_s, m_displayName);

    auto* inBox = new QGroupBox(u"Incoming mail"_s);
    auto* inForm = new QFormLayout(inBox);
    inForm->addRow(u"&Kind:"_s, m_inKind);
    inForm->addRow(u"&Server:"_s, m_inHost);
    inForm->addRow(u"&Port:"_s, m_inPort);
    inForm->addRow(u"&User:"_s, m_inUser);
    inForm->addRow(u"&Folder:"_s, withButton(m_inFolder, m_inBrowse));

    auto* outBox = new QGroupBox(u"Outgoing mail"_s);
    auto* outForm = new QFormLayout(outBox);
    outForm->addRow(u"K&ind:"_s, m_outKind);
    outForm->addRow(u"Se&rver:"_s, m_outHost);
    outForm->addRow(u"P&ort:"_s, m_outPort);
    outForm->addRow(u"Us&er:"_s, m_outUser);
    outForm->addRow(u"Fo&lder:"_s, withButton(m_outFolder, m_outBrowse));

    auto* tlsBox = new QGroupBox(u"Connection"_s);
    auto* tlsForm = new QFormLayout(tlsBox);
    tlsForm->addRow(m_tlsVerify);
    tlsForm->addRow(m_allowPlainText);
    tlsForm->addRow(u"&CA file:"_s, withButton(m_caFile, caBrowse));
    tlsForm->addRow(u"Ti&me-out:"_s, m_timeout);
    tlsForm->addRow(u"Prox&y:"_s, m_proxy);

    auto* testBox = new QGroupBox(u"Trial logon (the password is not stored)"_s);
    auto* testRow = new QHBoxLayout(testBox);
    auto* testLabel = new QLabel(u"Pass&word:"_s, testBox);
    // The buddy lets the label's Alt+W shortcut move focus to the password edit.
    testLabel->setBuddy(m_testPassword);
    testRow->addWidget(testLabel);
    testRow->addWidget(m_testPassword, 1);
    testRow->addWidget(m_test);

    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton(u"OK"_s, QDialogButtonBox::AcceptRole);
    ok->setObjectName(u"CmdOK"_s);
    ok->setDefault(true);
    auto* cancel = buttons->addButton(u"Cancel"_s, QDialogButtonBox::RejectRole);
    cancel->setObjectName(u"CmdCancel"_s);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(general);
    // Incoming and outgoing side by side, so that the window stays low enough
    // for a small screen at twice the scale.
    auto* servers = new QHBoxLayout;
    servers->addWidget(inBox);
    servers->addWidget(outBox);
    layout->addLayout(servers);
    auto* more = new QHBoxLayout;
    more->addWidget(tlsBox, 1);
    // AlignTop keeps the trial box at its own height instead of stretching it to the height of the
    // connection box.
    more->addWidget(testBox, 1, Qt::AlignTop);
    layout->addLayout(more);
    layout->addWidget(buttons);

    connect(m_inKind, &QComboBox::currentIndexChanged, this, &MailProfileDialog::applyIncomingKind);
    connect(m_outKind, &QComboBox::currentIndexChanged, this,
            &MailProfileDialog::applyOutgoingKind);
    connect(m_inBrowse, &QToolButton::clicked, this, [this] { browseFolder(m_inFolder); });
    connect(m_outBrowse, &QToolButton::clicked, this, [this] { browseFolder(m_outFolder); });
    connect(caBrowse, &QToolButton::clicked, this, &MailProfileDialog::browseCaFile);
    connect(m_test, &QPushButton::clicked, this, &MailProfileDialog::tryLogon);
    // OK goes through save rather than accept, so the dialog closes only after the check and the
    // write have both succeeded.
    connect(ok, &QPushButton::clicked, this, &MailProfileDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The kind signals were connected after the first items set both combo boxes to None, so the
    // enabled state of that first choice is set here.
    updateEnabled();
}

void MailProfileDialog::setFields(const MailProfileFields& f)
{
    m_name->setText(f.name);
    // The kind first: choosing it puts in its usual port, which the stored
    // port then replaces.
    m_inKind->setCurrentIndex(m_inKind->findData(int(f.incomingKind)));
    m_inHost->setText(f.incomingHost);
    // A port of zero or less counts as none stored, and the port the kind just put in stays.
    if (f.incomingPort > 0)
        m_inPort->setValue(f.incomingPort);
    m_inUser->setText(f.incomingUser);
    m_inFolder->setText(f.incomingFolder);
    m_outKind->setCurrentIndex(m_outKind->findData(int(f.outgoingKind)));
    m_outHost->setText(f.outgoingHost);
    if (f.outgoingPort > 0)
        m_outPort->setValue(f.outgoingPort);
    m_outUser->setText(f.outgoingUser);
    m_outFolder->setText(f.outgoingFolder);
    m_from->setText(f.from);
    m_displayName->setText(f.displayName);
    m_tlsVerify->setChecked(f.tlsVerify);
    m_allowPlainText->setChecked(f.allowPlainText);
    m_caFile->setText(f.caFile);
    m_timeout->setValue(f.timeoutSeconds > 0 ? f.timeoutSeconds : DefaultTimeoutSeconds);
    m_proxy->setText(f.proxy);
    // setCurrentIndex emits nothing when the kind is already selected, as with a stored None on a
    // fresh dialog, so the enabled state is refreshed here as well.
    updateEnabled();
}

MailProfileFields MailProfileDialog::fields() const
{
    MailProfileFields f;
    // Every text is trimmed, so a name made only of spaces reaches CheckMailProfile as empty.
    f.name = m_name->text().trimmed();
    f.incomingKind = IncomingKind(m_inKind->currentData().toInt());
    f.outgoingKind = OutgoingKind(m_outKind->currentData().toInt());
    // Only what belongs to the chosen kind: fields greyed out are not saved.
    if (f.incomingKind == IncomingKind::Maildir) {
        f.incomingFolder = m_inFolder->text().trimmed();
    } else if (f.incomingKind != IncomingKind::None) {
        f.incomingHost = m_inHost->text().trimmed();
        f.incomingPort = m_inPort->value();
        f.incomingUser = m_inUser->text().trimmed();
    }
    if (f.outgoingKind == OutgoingKind::Maildir) {
        f.outgoingFolder = m_outFolder->text().trimmed();
    } else if (f.outgoingKind != OutgoingKind::None) {
        f.outgoingHost = m_outHost->text().trimmed();
        f.outgoingPort = m_outPort->value();
        f.outgoingUser = m_outUser->text().trimmed();
    }
    f.from = m_from->text().trimmed();
    f.displayName = m_displayName->text().trimmed();
    f.tlsVerify = m_tlsVerify->isChecked();
    f.allowPlainText = m_allowPlainText->isChecked();
    f.caFile = m_caFile->text().trimmed();
    f.timeoutSeconds = m_timeout->value();
    f.proxy = m_proxy->text().trimmed();
    return f;
}

void MailProfileDialog::applyIncomingKind()
{
    // Only a positive default replaces the port; otherwise the spin box keeps its value and is
    // greyed out by updateEnabled.
    const int port = DefaultPort(IncomingKind(m_inKind->currentData().toInt()));
    if (port > 0)
        m_inPort->setValue(port);
    updateEnabled();
}

void MailProfileDialog::applyOutgoingKind()
{
    const int port = DefaultPort(OutgoingKind(m_outKind->currentData().toInt()));
    if (port > 0)
        m_outPort->setValue(port);
    updateEnabled();
}

void MailProfileDialog::updateEnabled()
{
    const auto in = IncomingKind(m_inKind->currentData().toInt());
    // Server kinds enable host, port and user, Maildir enables only the folder and its browse
    // button, and None disables all five.
    const bool inServer = in != IncomingKind::None && in != IncomingKind::Maildir;
    // The casts give the initializer list one element type, since the three widgets are of
    // different classes.
    for (QWidget* w : {static_cast<QWidget*>(m_inHost), static_cast<QWidget*>(m_inPort),
                       static_cast<QWidget*>(m_inUser)})
        w->setEnabled(inServer);
    m_inFolder->setEnabled(in == IncomingKind::Maildir);
    m_inBrowse->setEnabled(in == IncomingKind::Maildir);

    const auto out = OutgoingKind(m_outKind->currentData().toInt());
    const bool outServer = out != OutgoingKind::None && out != OutgoingKind::Maildir;
    for (QWidget* w : {static_cast<QWidget*>(m_outHost), static_cast<QWidget*>(m_outPort),
                       static_cast<QWidget*>(m_outUser)})
        w->setEnabled(outServer);
    m_outFolder->setEnabled(out == OutgoingKind::Maildir);
    m_outBrowse->setEnabled(out == OutgoingKind::Maildir);
}

// True when there was a problem, shown with its field selected.
bool MailProfileDialog::showProblem(const std::optional<MailProfileProblem>& problem)
{
    if (!problem)
        return false;
    // The message box comes first; focus moves to the field after the user has closed it.
    MessageBoxes::Show(problem->text, MessageBoxes::Icon::Exclamation);
    QWidget* field = nullptr;
    switch (problem->field) {
    case MailProfileField::Name:
        field = m_name;
        break;
    case MailProfileField::IncomingKind:
        field = m_inKind;
        break;
    case MailProfileField::IncomingHost:
        field = m_inHost;
        break;
    case MailProfileField::IncomingUser:
        field = m_inUser;
        break;
    case MailProfileField::IncomingFolder:
        field = m_inFolder;
        break;
    case MailProfileField::OutgoingHost:
        field = m_outHost;
        break;
    case MailProfileField::OutgoingUser:
        field = m_outUser;
        break;
    case MailProfileField::OutgoingFolder:
        field = m_outFolder;
        break;
    case MailProfileField::From:
        field = m_from;
        break;
    case MailProfileField::Proxy:
        field = m_proxy;
        break;
    }
    // An edit gets its text selected, so that typing replaces the wrong value; other controls only
    // receive focus.
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    field->setFocus(Qt::OtherFocusReason);
    return true;
}

void MailProfileDialog::save()
{
    const MailProfileFields f = fields();
    // On a problem the dialog stays open with the offending field focused and nothing written.
    if (showProblem(CheckMailProfile(f, m_store.names(), m_originalName)))
        return;
    // A failed write also keeps the dialog open, so the user's entries are not lost.
    if (!m_store.save(f, m_originalName)) {
        MessageBoxes::Show(u"Error writing the messaging profiles!"_s,
                           MessageBoxes::Icon::Critical);
        return;
    }
    // Set before accept, so the caller can read the saved name once exec has returned.
    m_savedName = f.name;
    accept();
}

void MailProfileDialog::tryLogon()
{
    MailProfileFields f = fields();
    // Checked against no stored names and no original name, so the user's chosen name plays no
    // part in the trial.
    if (showProblem(CheckMailProfile(f, {}, {}, false)))
        return;
    // The name is free for now; the copy only has to be found again.
    f.name = u"trial"_s;

    // Declared outside the inner block, so the folder is removed only after the override has
    // restored the variable and the trial store is gone.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        MessageBoxes::Show(u"Cannot create a temporary folder for the trial logon!"_s,
                           MessageBoxes::Icon::Critical);
        return;
    }

    Outcome status;
    {
        // Scoped to the inner block, so the variable is back to its earlier state before any
        // result is shown.
        const ConfigFolderOverride override(folder.path());
        // Made inside the override's scope, so its save lands in the temporary folder that the
        // logon reads.
        MailProfileStore trial;
        if (!trial.save(f)) {
            status = Outcome::failure(ErrorCode::CallFailed, u"Cannot write the trial profile."_s);
        } else {
            QByteArray password = m_testPassword->text().toUtf8();
            // A server that does not answer takes up to the profile's time-out:
            // the window keeps drawing meanwhile, but takes no input.
            QEventLoop waiting;
            // The lambda captures status, f, password and waiting by reference; the join below
            // keeps all of them alive until the worker has finished, and status is read only after
            // that.
            std::thread trialLogon([&] {
                MailSession session;
                status = session.Logon(f.name, password);
                if (status.ok())
                    session.Logoff();
                // Queued, so quit runs on the dialog's thread; if the worker finishes before exec
                // starts, the posted quit is still waiting and ends the loop as soon as it runs.
                QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
            });
            // Disabling the dialog keeps the nested loop from starting a second trial, a save or a
            // cancel while the worker runs.
            setEnabled(false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            waiting.exec();
            // The quit is the worker's last step, so this join waits at most for the thread to
            // exit.
            trialLogon.join();
            QApplication::restoreOverrideCursor();
            setEnabled(true);
            // The UTF-8 copy of the password is overwritten only now, once the worker no longer
            // reads it.
            std::fill(password.begin(), password.end(), '\0');
        }
    }

    // Reached on every path that gets past the temporary folder check; a failed trial save reports
    // CallFailed with its own description.
    if (status.ok())
        MessageBoxes::Show(u"Logon succeeded."_s, MessageBoxes::Icon::Information);
    else
        MessageBoxes::Show(u"Logon failed.\nError "_s + QString::number(status.number()) + u": " +
                               status.description,
                           MessageBoxes::Icon::Exclamation);
}

void MailProfileDialog::browseFolder(QLineEdit* target)
{
    // The chooser starts at the current text, and cancelling it returns an empty string, which
    // leaves the field unchanged.
    const QString folder =
        QFileDialog::getExistingDirectory(this, u"Mail folder"_s, target->text());
    if (!folder.isEmpty())
        target->setText(folder);
}

void MailProfileDialog::browseCaFile()
{
    const QString file = QFileDialog::getOpenFileName(
        this, u"CA file"_s, m_caFile->text(), u"Certificates (*.pem *.crt);;All files (*)"_s);
    if (!file.isEmpty())
        m_caFile->setText(file);
}
