#pragma once

#include <QString>

// Every message box of the system goes through here, so that tests can answer
// them and read their texts, and so that code without windows (the engine)
// can route them elsewhere. The windows install a presenter built on
// QMessageBox; until one is installed, messages go to standard error.
namespace MessageBoxes {

inline const QString Title = QStringLiteral("Postwick V2.0");

enum class Icon
{
    Critical,
    Question,
    Exclamation,
    Information
};

enum class Buttons
{
    Ok,
    YesNo
};

enum class Answer
{
    Ok,
    Yes,
    No
};

class Presenter
{
public:
    virtual ~Presenter() = default;
    virtual Answer present(const QString& text, Icon icon, Buttons buttons) = 0;
};

Answer Show(const QString& text, Icon icon, Buttons buttons = Buttons::Ok);

// Installs `presenter` (not owned) for the whole process; nullptr restores the
// standard-error presenter, which answers every question with No.
void SetPresenter(Presenter* presenter);

} // namespace MessageBoxes
