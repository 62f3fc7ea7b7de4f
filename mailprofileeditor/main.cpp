/*
 * Shows the profile list window and routes MessageBoxes through a presenter tied to it,
 * unregistering it once the event loop ends.
 */
#include "mailprofileswindow.h"
#include "messageboxes.h"
#include "messageboxpresenter.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MailProfilesWindow form;
    MessageBoxPresenter presenter(&form);
    MessageBoxes::SetPresenter(&presenter);
    form.show();
    const int result = app.exec();
    MessageBoxes::SetPresenter(nullptr);
    return result;
}
