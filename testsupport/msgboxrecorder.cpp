/*
 * Installs itself as the MsgBox presenter until destroyed, records each box, and answers Ok-only
 * boxes with Ok, others with the configured answer.
 */
#include "msgboxrecorder.h"

MsgBoxRecorder::MsgBoxRecorder(MsgBox::Answer answer)
    : m_answer(answer)
{
    MsgBox::SetPresenter(this);
}

MsgBoxRecorder::~MsgBoxRecorder()
{
    MsgBox::SetPresenter(nullptr);
}

MsgBox::Answer MsgBoxRecorder::present(const QString& text, MsgBox::Icon icon,
                                       MsgBox::Buttons buttons)
{
    shown.append({text, icon, buttons});
    if (buttons == MsgBox::Buttons::Ok)
        return MsgBox::Answer::Ok;
    return m_answer;
}
