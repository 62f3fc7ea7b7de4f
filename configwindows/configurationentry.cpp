/*
 * Opens the configuration window, at most one per process, and reports the WindowActive flag that
 * the window itself sets and clears.
 */
#include "configurationentry.h"

#include "configurationwindow.h"
#include "profilerecord.h"

#include <QPointer>

namespace ConfigurationWindowState {
qint16 WindowActive = Flag::False;
} // namespace ConfigurationWindowState

namespace {
// The one configuration window of the process, while it is open.
QPointer<ConfigurationWindow> OpenWindow;
} // namespace

void ConfigurationEntry::ShowWindow(qint16& modal)
{
    // The QPointer becomes null once the window is deleted, so after it closes a new one can be
    // opened.
    if (OpenWindow) {
        OpenWindow->raise();
        OpenWindow->activateWindow();
        return;
    }
    // Create sets the flag to true again at its start, before it can fail.
    ConfigurationWindowState::WindowActive = Flag::False;
    std::unique_ptr<ConfigurationWindow> form = ConfigurationWindow::Create();
    if (!form)
        return;
    OpenWindow = form.get();
    if (modal) {
        // exec blocks until the window closes; `form` then deletes it and OpenWindow becomes null.
        form->exec();
        return;
    }
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    // Ownership passes to the window itself, which WA_DeleteOnClose deletes.
    form.release(); // deleted on closing
}

qint16 ConfigurationEntry::WindowActive() const
{
    return ConfigurationWindowState::WindowActive;
}
