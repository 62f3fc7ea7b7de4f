/*
 * Routes file and folder choices through a replaceable FileDialogs: the Qt dialogs by default, or
 * whatever was last installed. current() returns the installed object, and install(nullptr) puts
 * the Qt dialogs back.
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
                         const QStringList& filters, QString& selectedFilter) override
    {
        // The filters are joined with ";;", the separator QFileDialog expects; selectedFilter is
        // passed in and also receives the user's choice.
        return QFileDialog::getOpenFileName(parent, caption, start, filters.join(u";;"),
                                            &selectedFilter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& start,
                         const QStringList& filters, QString& selectedFilter,
                         bool confirmOverwrite) override
    {
        // With confirmOverwrite false, DontConfirmOverwrite is passed.
        return QFileDialog::getSaveFileName(
            parent, caption, start, filters.join(u";;"), &selectedFilter,
            confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    }
};

QtFileDialogs qtDialogs;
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
