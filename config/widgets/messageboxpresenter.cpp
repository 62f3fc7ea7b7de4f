/*
 * Shows MsgBox messages as modal QMessageBox dialogs over the given parent or the active window,
 * and turns the user's choice back into a MsgBox::Answer.
 */
#include "messageboxpresenter.h"

#include <QApplication>
#include <QMessageBox>

MessageBoxPresenter::MessageBoxPresenter(QWidget* parent)
    : m_parent(parent)
{}

MsgBox::Answer MessageBoxPresenter::present(const QString& text, MsgBox::Icon icon,
                                            MsgBox::Buttons buttons)
{
    // The starting Warning covers any icon value outside the four cases.
    QMessageBox::Icon qtIcon = QMessageBox::Warning;
    switch (icon) {
    case MsgBox::Icon::Critical:
        qtIcon = QMessageBox::Critical;
        break;
    case MsgBox::Icon::Question:
        qtIcon = QMessageBox::Question;
        break;
    case MsgBox::Icon::Exclamation:
        qtIcon = QMessageBox::Warning;
        break;
    case MsgBox::Icon::Information:
        qtIcon = QMessageBox::Information;
        break;
    }
    const bool question = buttons == MsgBox::Buttons::YesNo;
    QMessageBox box(qtIcon, MsgBox::Title, text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    m_parent ? m_parent : QApplication::activeWindow());
    const int answer = box.exec();
    // A box without Yes and No answers Ok however it was closed.
    if (!question)
        return MsgBox::Answer::Ok;
    // Anything but Yes, including closing a question box with Escape, counts as No.
    return answer == QMessageBox::Yes ? MsgBox::Answer::Yes : MsgBox::Answer::No;
}
