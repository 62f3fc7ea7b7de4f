/*
 * Builds the buttons and line boxes that the configuration windows share, each with its object
 * name set, and shows exclamation messages through MessageBoxes.
 */
#include "controls.h"

#include "messageboxes.h"

#include <QLineEdit>
#include <QPushButton>

QPushButton* NewButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Off, so a button that gets the focus does not become the default button that Enter presses.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewLineEdit(const QString& name, int maxLength, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(maxLength);
    return box;
}

void Exclaim(const QString& text)
{
    MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
}
