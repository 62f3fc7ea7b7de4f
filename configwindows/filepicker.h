#pragma once

#include "configwindows_export.h"

#include <QString>
#include <QStringList>

class QWidget;

// The open and save file dialogs through plain properties: set what is
// needed, ShowOpenDialog or ShowSaveDialog, read FileName and the rest back.
class CONFIGWINDOWS_EXPORT FilePicker
{
public:
    // The dialog flag that asks before replacing an existing file.
    static constexpr qint32 OverwritePrompt = 0x2;
    // The dialog flag that takes only files that exist; without it a new
    // name may be typed into the open dialog.
    static constexpr qint32 FileMustExist = 0x1000;
    // The error a cancel gives when ErrorOnCancel is set.
    static constexpr qint32 CancelErrorNumber = 32755;

    FilePicker();

    qint16 ExtensionStart = 0; // after a choice: where the extension starts in FileName
    QWidget* Owner = nullptr;
    qint16 MaxFileSize = 260;
    QString InitialFolder; // the user's home unless set
    qint32 Flags = 0;
    qint16 FilterIndex = 1;    // the filter pair shown first (from 1); after a choice, the one used
    QString NameWithoutFolder; // after a choice: the file's name without its folder
    QString FileName;          // proposed name; after a choice: the full path
    QString DialogTitle;
    QString DefaultExtension; // added to a name typed without an extension
    bool ErrorOnCancel = false;

    // Pairs of description and pattern, each part followed by "|" but the
    // last: "Log Files (*.Log)|*.log".
    void setFilter(const QString& filter) { m_filter = filter; }
    const QString& Filter() const { return m_filter; }

    // 0, or CancelErrorNumber when the user cancelled and ErrorOnCancel is
    // set ("Cancel was selected"). A cancel leaves every property unchanged.
    qint32 ShowOpenDialog();
    qint32 ShowSaveDialog();

    // The filter as the dialog shows it: one entry per pair, its patterns
    // matching any letter case.
    QStringList dialogFilters() const;

private:
    qint32 show(bool save);

    QString m_filter = QStringLiteral("All Files (*.*)|*.*");
};
