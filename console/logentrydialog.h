#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QPlainTextEdit;

// One log entry in a window of its own; Previous and Next walk the console's
// log list, whose selection follows.
class LogEntryDialog : public QDialog
{
    Q_OBJECT

public:
    // `step` moves the console's selection (-1 back, +1 forward) and returns
    // the text of the entry selected then.
    using Step = std::function<QString(int direction)>;
    LogEntryDialog(Step step, QWidget* parent = nullptr);

    // Shows `text` and waits until the window has been closed.
    void showEntry(const QString& text);

private:
    Step m_step;
    QPlainTextEdit* m_text = nullptr;
};
