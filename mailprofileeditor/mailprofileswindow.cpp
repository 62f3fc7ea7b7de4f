/*
 * Lists the profile names from MailProfileStore and runs Add, Edit and Remove against the store,
 * reloading the whole list after each action. Add and Edit open MailProfileDialog modally; when
 * the dialog is accepted, the list is reloaded and the saved name selected. Edit and Remove act on
 * the current row and are enabled only while there is one. Each reload reads the file anew, so
 * changes made outside the window show up at the next reload.
 */
#include "mailprofileswindow.h"

#include "mailprofiledialog.h"
#include "messageboxes.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The object names let the tests find each button with findChild.
QPushButton* button(const QString& text, const QString& objectName)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    return b;
}

} // namespace

MailProfilesWindow::MailProfilesWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"FrmMailProfiles"_s);
    setWindowTitle(MessageBoxes::Title + u" - Messaging Profiles");

    m_list = new QListWidget;
    m_list->setObjectName(u"LstMailProfiles"_s);
    auto* add = button(u"&Add..."_s, u"CmdAdd"_s);
    m_edit = button(u"&Edit..."_s, u"CmdEdit"_s);
    m_remove = button(u"&Remove"_s, u"CmdRemove"_s);
    auto* close = button(u"&Close"_s, u"CmdClose"_s);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &MailProfilesWindow::addProfile);
    connect(m_edit, &QPushButton::clicked, this, &MailProfilesWindow::editProfile);
    connect(m_remove, &QPushButton::clicked, this, &MailProfilesWindow::removeProfile);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &MailProfilesWindow::editProfile);
    connect(m_list, &QListWidget::currentRowChanged, this, &MailProfilesWindow::updateButtons);

    reload();
}

void MailProfilesWindow::reload(const QString& select)
{
    // When no name is asked for, the current row's text is kept, so a reload leaves the selection
    // in place. If that name is gone, the first row is chosen.
    const QString keep =
        select.isEmpty() && m_list->currentItem() ? m_list->currentItem()->text() : select;
    m_list->clear();
    m_list->addItems(m_store.names());
    // The match is exact and case-sensitive, because Sales and sales are separate profiles.
    const auto found = m_list->findItems(keep, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!found.isEmpty())
        m_list->setCurrentItem(found.first());
    else if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // Called explicitly because clear() and addItems() can leave the enabled state out of step
    // with the new current row.
    updateButtons();
}

void MailProfilesWindow::updateButtons()
{
    const bool any = m_list->currentItem() != nullptr;
    m_edit->setEnabled(any);
    m_remove->setEnabled(any);
}

void MailProfilesWindow::addProfile()
{
    // An empty original name makes the dialog add a new profile.
    MailProfileDialog dialog(m_store, {}, this);
    if (dialog.exec() == QDialog::Accepted)
        reload(dialog.savedName());
}

void MailProfilesWindow::editProfile()
{
    if (!m_list->currentItem())
        return;
    // The profile is read from the file rather than trusted from the list, which may be out of
    // date.
    const QString name = m_list->currentItem()->text();
    const auto fields = m_store.load(name);
    if (!fields) {
        // Removed behind our back (by hand, or by another copy of this window).
        MessageBoxes::Show(u"The messaging profile \"" + name + u"\" no longer exists!",
                           MessageBoxes::Icon::Exclamation);
        reload();
        return;
    }
    MailProfileDialog dialog(m_store, name, this);
    dialog.setFields(*fields);
    if (dialog.exec() == QDialog::Accepted)
        reload(dialog.savedName());
}

void MailProfilesWindow::removeProfile()
{
    if (!m_list->currentItem())
        return;
    const QString name = m_list->currentItem()->text();
    if (MessageBoxes::Show(u"Remove the messaging profile \"" + name + u"\"?",
                           MessageBoxes::Icon::Question,
                           MessageBoxes::Buttons::YesNo) != MessageBoxes::Answer::Yes)
        return;
    // Even after an error the code falls through to reload, so the list shows what the file
    // actually holds.
    if (!m_store.remove(name))
        MessageBoxes::Show(u"Error writing the messaging profiles!"_s,
                           MessageBoxes::Icon::Critical);
    reload();
}
