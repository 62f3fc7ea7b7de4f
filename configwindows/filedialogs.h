#pragma once

#include "configwindows_export.h"

#include <QString>
#include <QStringList>

class QWidget;

// Where the configuration windows ask a person for a folder or a file. The
// real one is QFileDialog; tests install their own answers.
class CONFIGWINDOWS_EXPORT FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // The chosen folder, or empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& title,
                                      const QString& startFolder) = 0;
    // The chosen file, or empty when cancelled; `selectedFilter` (an entry of
    // `filters`) is the one shown first and, afterwards, the one used. Unless
    // `fileMustExist`, a new name may be typed (a file to be made later).
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                                 const QStringList& filters, QString& selectedFilter,
                                 bool fileMustExist) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& start,
                                 const QStringList& filters, QString& selectedFilter,
                                 bool confirmOverwrite) = 0;

    static FileDialogs& current();
    // Installs `dialogs` (not owned); nullptr restores QFileDialog.
    static void install(FileDialogs* dialogs);
};
