#pragma once

#include "messageboxes.h"

class QWidget;

// The system's message boxes as QMessageBox, for the programs with windows.
// Install it with MessageBoxes::SetPresenter once the QApplication exists.
class MessageBoxPresenter final : public MessageBoxes::Presenter
{
public:
    // Boxes are shown over `parent` (or the active window when null).
    explicit MessageBoxPresenter(QWidget* parent = nullptr);
    MessageBoxes::Answer present(const QString& text, MessageBoxes::Icon icon,
                                 MessageBoxes::Buttons buttons) override;

private:
    QWidget* m_parent;
};
