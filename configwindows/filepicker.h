#pragma once

#include "pwsetuplib_export.h"

#include <QString>
#include <QStringList>

class QWidget;

// The open and save file dialogs through plain properties: set what is
// needed, ShowOpen or ShowSave, read FileName and the rest back.
class PWSETUPLIB_EXPORT DlgOpenSave
{
public:
    // The dialog flag that asks before replacing an existing file.
    static constexpr qint32 OverwritePrompt = 0x2;
    // The dialog flag that takes only files that exist; without it a new
    // name may be typed into the open dialog.
    static constexpr qint32 FileMustExist = 0x1000;
    // The error a cancel gives when CancelError is set.
    static constexpr qint32 CancelErrorNumber = 32755;

    DlgOpenSave();

    qint16 FileExt = 0; // after a choice: where the extension starts in FileName
    QWidget* hWnd = nullptr;
    qint16 MaxFileSize = 260;
    QString InitDir; // the user's home unless set
    qint32 Flags = 0;
    qint16 FilterIndex = 1; // the filter pair shown first (from 1); after a choice, the one used
    QString FileTitle;      // after a choice: the file's name without its folder
    QString FileName;       // proposed name; after a choice: the full path
    QString DialogTitle;
    QString DefaultExt; // added to a name typed without an extension
    bool CancelError = false;

    // Pairs of description and pattern, each part followed by "|" but the
    // last: "Log Files (*.Log)|*.log".
    void setFilter(const QString& filter) { m_filter = filter; }
    const QString& Filter() const { return m_filter; }

    // 0, or CancelErrorNumber when the user cancelled and CancelError is
    // set ("Cancel was selected"). A cancel leaves every property unchanged.
    qint32 ShowOpen();
    qint32 ShowSave();

    // The filter as the dialog shows it: one entry per pair, its patterns
    // matching any letter case.
    QStringList dialogFilters() const;

private:
    qint32 show(bool save);

    QString m_filter = QStringLiteral("All Files (*.*)|*.*");
};
