/*
 * Storage for the layout and cancel flag both editors share.
 */
#include "pendinglayout.h"

InfoFileLayout PendingLayout;
qint16 ProfileEditCancelled = 0;

void ResetPendingLayout()
{
    PendingLayout = InfoFileLayout();
}
