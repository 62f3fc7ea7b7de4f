/*
 * Shows MailProfilesForm, with message boxes routed through a presenter on that form; the
 * presenter is unset again before the form is destroyed.
 */
#include "mailprofilesform.h"
#include "messageboxpresenter.h"
#include "msgbox.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MailProfilesForm form;
    MessageBoxPresenter presenter(&form);
    MsgBox::SetPresenter(&presenter);
    form.show();
    const int result = app.exec();
    MsgBox::SetPresenter(nullptr);
    return result;
}
