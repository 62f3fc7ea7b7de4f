#include "messageboxpresenter.h"
#include "msgbox.h"
#include "pwsetup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pwsetup"));
    QApplication::setDesktopFileName(QStringLiteral("org.vorlan.PostwickSetup"));
    MessageBoxPresenter presenter;
    MsgBox::SetPresenter(&presenter);
    const int result = PWSetupMain();
    MsgBox::SetPresenter(nullptr);
    return result;
}
