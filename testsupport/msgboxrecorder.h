#pragma once

#include "msgbox.h"

#include <QList>
#include <QString>

// Answers the system's message boxes for a test and keeps what they said.
// Installed for its lifetime; questions are answered with `answer`.
class MsgBoxRecorder final : public MsgBox::Presenter
{
public:
    struct Shown
    {
        QString text;
        MsgBox::Icon icon;
        MsgBox::Buttons buttons;
    };

    explicit MsgBoxRecorder(MsgBox::Answer answer = MsgBox::Answer::Ok);
    ~MsgBoxRecorder() override;
    MsgBoxRecorder(const MsgBoxRecorder&) = delete;
    MsgBoxRecorder& operator=(const MsgBoxRecorder&) = delete;

    MsgBox::Answer present(const QString& text, MsgBox::Icon icon,
                           MsgBox::Buttons buttons) override;

    QList<Shown> shown;

private:
    MsgBox::Answer m_answer;
};
