#pragma once

#include "profilerecord.h"

// The layout that the demonstration's information files follow, one item a
// line as "Label: value;". The screenshots use it too, so that their sample
// file reads the same way.
inline void SetDemoLayout(ProfileRecord& p)
{
    p.AddressLine = 1;
    p.AddressSep1 = "To: ";
    p.AddressSep2 = ";";
    p.FileLine = 2;
    p.FileSep1 = "File: ";
    p.FileSep2 = ";";
    p.SubjectLine = 3;
    p.SubjectSep1 = "Subject: ";
    p.SubjectSep2 = ";";
    p.MsgLine = 4;
    p.MsgSep1 = "Text: ";
    p.MsgSep2 = ";";
}
