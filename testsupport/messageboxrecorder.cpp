/*
 * Installs itself as the message-box presenter for its lifetime and records each box, answering
 * Ok-only boxes with Ok and any other with the configured answer.
 */
#include "messageboxrecorder.h"

MessageBoxRecorder::MessageBoxRecorder(MessageBoxes::Answer answer)
    : m_answer(answer)
{
    MessageBoxes::SetPresenter(this);
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    MessageBoxes::SetPresenter(nullptr);
}

MessageBoxes::Answer MessageBoxRecorder::present(const QString& text, MessageBoxes::Icon icon,
                                                 MessageBoxes::Buttons buttons)
{
    shown.append({text, icon, buttons});
    if (buttons == MessageBoxes::Buttons::Ok)
        return MessageBoxes::Answer::Ok;
    return m_answer;
}
