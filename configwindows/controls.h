#pragma once

#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;

// Builders for the controls that the configuration windows share, each named
// as the windows' tests and accessibility find it.

// A button that Enter does not press unless it has the focus.
QPushButton* NewButton(const QString& name, const QString& caption, QWidget* parent);
QLineEdit* NewLineEdit(const QString& name, int maxLength, QWidget* parent);

// A message with the exclamation icon and an OK button.
void Exclaim(const QString& text);
