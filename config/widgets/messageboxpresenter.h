#pragma once

#include "msgbox.h"

class QWidget;

// The system's message boxes as QMessageBox, for the programs with windows.
// Install it with MsgBox::SetPresenter once the QApplication exists.
class MessageBoxPresenter final : public MsgBox::Presenter
{
public:
    // Boxes are shown over `parent` (or the active window when null).
    explicit MessageBoxPresenter(QWidget* parent = nullptr);
    MsgBox::Answer present(const QString& text, MsgBox::Icon icon,
                           MsgBox::Buttons buttons) override;

private:
    QWidget* m_parent;
};
