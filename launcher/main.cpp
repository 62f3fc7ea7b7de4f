/*
 * Runs the configuration launcher inside a named Qt application, with message boxes routed through
 * a presenter that is unset before the presenter is destroyed on return.
 */
#include "messageboxes.h"
#include "messageboxpresenter.h"
#include "setuplauncher.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pwsetup"));
    QApplication::setDesktopFileName(QStringLiteral("org.vorlan.PostwickSetup"));
    MessageBoxPresenter presenter;
    MessageBoxes::SetPresenter(&presenter);
    const int result = LaunchConfiguration();
    MessageBoxes::SetPresenter(nullptr);
    return result;
}
