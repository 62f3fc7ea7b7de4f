// The outbound pass: every waiting information file of the profile.

#include "frmagent.h"

bool FrmAgent::ProcessOutboundFiles(qint32)
{
    return true;
}

bool FrmAgent::ExecSendMail(const QString&, const QString&, const QString&, const QString&)
{
    return true;
}
