/*
 * Shows a message as a modal QMessageBox, mapping the caller's icon and button choice onto Qt's
 * and the clicked button back into an answer.
 */
#include "messageboxpresenter.h"

#include <QApplication>
#include <QMessageBox>

MessageBoxPresenter::MessageBoxPresenter(QWidget* parent)
    : m_parent(parent)
{}

MessageBoxes::Answer MessageBoxPresenter::present(const QString& text, MessageBoxes::Icon icon,
                                                  MessageBoxes::Buttons buttons)
{
    // Warning stays for any icon value outside the four handled cases.
    QMessageBox::Icon qtIcon = QMessageBox::Warning;
    switch (icon) {
    case MessageBoxes::Icon::Critical:
        qtIcon = QMessageBox::Critical;
        break;
    case MessageBoxes::Icon::Question:
        qtIcon = QMessageBox::Question;
        break;
    case MessageBoxes::Icon::Exclamation:
        qtIcon = QMessageBox::Warning;
        break;
    case MessageBoxes::Icon::Information:
        qtIcon = QMessageBox::Information;
        break;
    }
    // Every button choice other than YesNo gets a single Ok button.
    const bool question = buttons == MessageBoxes::Buttons::YesNo;
    QMessageBox box(qtIcon, MessageBoxes::Title, text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    m_parent ? m_parent : QApplication::activeWindow());
    const int answer = box.exec();
    // An Ok box reports Ok however it was closed.
    if (!question)
        return MessageBoxes::Answer::Ok;
    // Any result other than Yes reads as No.
    return answer == QMessageBox::Yes ? MessageBoxes::Answer::Yes : MessageBoxes::Answer::No;
}
