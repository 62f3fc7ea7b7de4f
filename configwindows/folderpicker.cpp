#include "dlgbrowse.h"

#include "filedialogs.h"

#include <QDir>

void DlgBrowse::Show()
{
    m_folder = FileDialogs::current().existingDirectory(hWnd, Title, QDir::homePath());
}
