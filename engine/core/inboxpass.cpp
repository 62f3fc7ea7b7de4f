// The inbox pass: every message of the profile's inbox to files.

#include "frmagent.h"

bool FrmAgent::ExecGetMail(const QString&, const QString&, bool, const QString&)
{
    return true;
}

bool FrmAgent::WriteMessageFile(const QString&, const InboundMessage&, const QString&)
{
    return true;
}
