#include "pwickconf.h"

#include "frmmain.h"
#include "profilerecord.h"

#include <QPointer>

namespace PWickConfState {
qint16 ConfDlgActive = Flag::False;
} // namespace PWickConfState

namespace {
// The one configuration window of the process, while it is open.
QPointer<FrmMain> OpenWindow;
} // namespace

void PWickConf::ShowConf(qint16& Modal)
{
    if (OpenWindow) {
        OpenWindow->raise();
        OpenWindow->activateWindow();
        return;
    }
    PWickConfState::ConfDlgActive = Flag::False;
    std::unique_ptr<FrmMain> form = FrmMain::Create();
    if (!form)
        return;
    OpenWindow = form.get();
    if (Modal) {
        form->exec();
        return;
    }
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form.release(); // deleted on closing
}

qint16 PWickConf::ConfDlgActive() const
{
    return PWickConfState::ConfDlgActive;
}
