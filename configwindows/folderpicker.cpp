/*
 * Asks the installed FileDialogs for a folder, always starting at the user's home folder.
 */
#include "folderpicker.h"

#include "filedialogs.h"

#include <QDir>

void FolderPicker::Show()
{
    m_folder = FileDialogs::current().existingDirectory(Owner, Title, QDir::homePath());
}
