#pragma once

#include "configwindows_export.h"

#include <QByteArray>

// What the profile editor and the layout editor share while a profile is
// being edited: the pending information-file layout, and whether the editor
// was cancelled.

struct InfoFileLayout
{
    qint16 AddressLine = 0; // 0: not set
    qint16 FileLine = 0;
    qint16 SubjectLine = 0;
    qint16 MsgLine = 0;
    QByteArray AddressSep1, AddressSep2;
    QByteArray FileSep1, FileSep2;
    QByteArray SubjectSep1, SubjectSep2;
    QByteArray MsgSep1, MsgSep2;
    // The layout editor's check box: 1 deletes the attached file after
    // sending, 0 keeps it.
    quint8 DeleteAttachment = 1;

    bool operator==(const InfoFileLayout&) const = default;
};

CONFIGWINDOWS_EXPORT extern InfoFileLayout PendingLayout;

// -1 when the profile editor was left with Cancel, 0 otherwise.
CONFIGWINDOWS_EXPORT extern qint16 ProfileEditCancelled;

// A new profile: no layout, and the attached file deleted after sending.
CONFIGWINDOWS_EXPORT void ResetPendingLayout();
