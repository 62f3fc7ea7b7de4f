#pragma once

#include "messageboxes.h"

#include <QList>
#include <QString>

// Answers the system's message boxes for a test and keeps what they said.
// Installed for its lifetime; questions are answered with `answer`.
class MessageBoxRecorder final : public MessageBoxes::Presenter
{
public:
    struct Shown
    {
        QString text;
        MessageBoxes::Icon icon;
        MessageBoxes::Buttons buttons;
    };

    explicit MessageBoxRecorder(MessageBoxes::Answer answer = MessageBoxes::Answer::Ok);
    ~MessageBoxRecorder() override;
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    MessageBoxes::Answer present(const QString& text, MessageBoxes::Icon icon,
                                 MessageBoxes::Buttons buttons) override;

    QList<Shown> shown;

private:
    MessageBoxes::Answer m_answer;
};
