/*
 * Sends every request for a folder or a file to one installed FileDialogs object. By default that
 * is a file-local instance that calls QFileDialog. install replaces it, and current returns
 * whichever object is installed at the time of the call.
 */
#include "filedialogs.h"

#include <QFileDialog>

namespace {

class QtFileDialogs final : public FileDialogs
{
public:
    QString existingDirectory(QWidget* parent, const QString& title,
                              const QString& startFolder) override
    {
        return QFileDialog::getExistingDirectory(parent, title, startFolder);
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                         const QStringList& filters, QString& selectedFilter,
                         bool fileMustExist) override
    {
        // QFileDialog's static open helper takes only files that exist, so the case that allows a
        // typed new name builds its own dialog below.
        if (fileMustExist)
            return QFileDialog::getOpenFileName(parent, caption, start, filters.join(u";;"),
                                                &selectedFilter);
        QFileDialog dialog(parent, caption, start);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(filters);
        if (!selectedFilter.isEmpty())
            dialog.selectNameFilter(selectedFilter);
        // A cancel returns empty and leaves selectedFilter as the caller passed it.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        selectedFilter = dialog.selectedNameFilter();
        return dialog.selectedFiles().constFirst();
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& start,
                         const QStringList& filters, QString& selectedFilter,
                         bool confirmOverwrite) override
    {
        // Qt's save dialog asks before replacing a file unless DontConfirmOverwrite is given, so
        // that option is passed only when no prompt is wanted.
        return QFileDialog::getSaveFileName(
            parent, caption, start, filters.join(u";;"), &selectedFilter,
            confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    }
};

QtFileDialogs qtDialogs;
// The pointer that current dereferences; it is never null, since install falls back to qtDialogs.
FileDialogs* installed = &qtDialogs;

} // namespace

FileDialogs& FileDialogs::current()
{
    return *installed;
}

void FileDialogs::install(FileDialogs* dialogs)
{
    installed = dialogs ? dialogs : &qtDialogs;
}
