/*
 * Starts the console program: the Qt application, the presenter that shows message boxes, and a
 * ConsoleInstance that StartConsole uses to decide whether this console runs. A null window from
 * StartConsole ends the program at once with result 0. Otherwise the event loop runs until
 * programEnded queues a quit.
 */
#include "consoleinstance.h"
#include "consolewindow.h"
#include "messageboxes.h"
#include "messageboxpresenter.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pwick2"));
    QApplication::setDesktopFileName(QStringLiteral("org.vorlan.Postwick"));
    // The console lives on in the tray with no window open; it ends only
    // through its exit command.
    QApplication::setQuitOnLastWindowClosed(false);
    // The presenter stays registered for the whole life of the window and is taken away only after
    // the window's block has ended.
    MessageBoxPresenter presenter;
    MessageBoxes::SetPresenter(&presenter);

    int result = 0;
    {
        ConsoleInstance instance(QDBusConnection::sessionBus());
        const auto window = StartConsole(QDBusConnection::sessionBus(), instance);
        if (window) {
            // Queued, so the quit happens only after the code that sent programEnded has returned
            // to the event loop.
            QObject::connect(window.get(), &ConsoleWindow::programEnded, &app,
                             &QCoreApplication::quit, Qt::QueuedConnection);
            result = QApplication::exec();
        }
    }
    MessageBoxes::SetPresenter(nullptr);
    return result;
}
