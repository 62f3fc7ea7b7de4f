/*
 * Shows one log entry in a fixed-size modal window, read-only, with its background painted in the
 * button colour. The Previous and Next buttons call the step function handed in at construction
 * and show the text it returns. showEntry() sets the first text and then blocks in exec() until OK
 * or the close button ends the dialog.
 */
#include "logentrydialog.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

LogEntryDialog::LogEntryDialog(Step step, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_step(std::move(step))
{
    setObjectName(u"FrmMsgLog"_s);
    setWindowTitle(u"Log Message"_s);
    setModal(true);

    auto* main = new QVBoxLayout(this);
    // SetFixedSize keeps the window at the size its layout asks for, so the 480 by 120 text box
    // sets the window's width and height.
    main->setSizeConstraint(QLayout::SetFixedSize);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(u"TxtMsgLog"_s);
    m_text->setReadOnly(true);
    m_text->setFixedSize(480, 120);
    QPalette palette = m_text->palette();
    // The Base role is the text area's background; giving it the Button colour makes the read-only
    // box look unlike an editable field.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    m_text->setPalette(palette);
    main->addWidget(m_text);

    auto* row = new QHBoxLayout;
    auto* prev = new QPushButton(u"<< &Previous"_s, this);
    prev->setObjectName(u"CmdPrev"_s);
    // With auto-default off, Enter does not trigger Previous or Next while they have focus; it
    // goes to OK, the one default button.
    prev->setAutoDefault(false);
    auto* next = new QPushButton(u"&Next >>"_s, this);
    next->setObjectName(u"CmdNext"_s);
    next->setAutoDefault(false);
    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"Command1"_s);
    ok->setDefault(true);
    row->addWidget(prev);
    row->addWidget(next);
    row->addStretch();
    row->addWidget(ok);
    main->addLayout(row);

    // The step function moves the console's selection, so the text shown and the list's selection
    // stay together; an empty return clears the box.
    connect(prev, &QPushButton::clicked, this, [this] { m_text->setPlainText(m_step(-1)); });
    connect(next, &QPushButton::clicked, this, [this] { m_text->setPlainText(m_step(+1)); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void LogEntryDialog::showEntry(const QString& text)
{
    m_text->setPlainText(text);
    exec();
}
