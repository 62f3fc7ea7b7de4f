#pragma once

#include "configwindows_export.h"

#include <QString>

class QWidget;

// The folder picker: set the owner and the title, Show, read Folder.
class CONFIGWINDOWS_EXPORT FolderPicker
{
public:
    QWidget* Owner = nullptr;
    QString Title;

    // The folder chosen by the last Show; empty when the user cancelled.
    const QString& Folder() const { return m_folder; }
    void Show();

private:
    QString m_folder;
};
