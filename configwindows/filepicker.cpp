/*
 * Turns FilePicker's plain properties into one call on the installed FileDialogs. The
 * pipe-separated filter becomes the dialog's entries, FilterIndex picks the entry shown first, and
 * a choice writes FileName, NameWithoutFolder, ExtensionStart and FilterIndex back. A cancel
 * returns before any of these change.
 */
#include "filepicker.h"

#include "filedialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

FilePicker::FilePicker()
    : InitialFolder(QDir::homePath())
{}

QStringList FilePicker::dialogFilters() const
{
    QStringList filters;
    const QStringList parts = m_filter.split(u'|');
    // Parts are read in pairs of description and pattern; an odd last part with no pattern after
    // it is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // File names are matched by letter case here: offer "*.log" and
        // "*.LOG" alike, as the users' file types always were.
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            for (const QString& variant : {pattern, pattern.toLower(), pattern.toUpper()}) {
                if (!patterns.contains(variant))
                    patterns.append(variant);
            }
        }
        QString description = parts[i];
        // Strips a parenthesised pattern list at the end of the description, so the entry carries
        // only the rebuilt list: "Log Files (*.Log)|*.log" gives "Log Files (*.log *.LOG)".
        static const QRegularExpression trailingPatterns(u"\\s*\\([^()]*\\)\\s*$"_s);
        description.remove(trailingPatterns);
        filters.append(description + u" (" + patterns.join(u' ') + u')');
    }
    return filters;
}

qint32 FilePicker::ShowOpenDialog()
{
    return show(false);
}

qint32 FilePicker::ShowSaveDialog()
{
    return show(true);
}

qint32 FilePicker::show(bool save)
{
    const QStringList filters = dialogFilters();
    // value gives empty for an index out of range, such as FilterIndex 0, and then no entry is
    // preselected.
    QString selected = filters.value(FilterIndex - 1);
    const QString start =
        FileName.isEmpty() ? InitialFolder : QDir(InitialFolder).filePath(FileName);
    FileDialogs& dialogs = FileDialogs::current();
    QString chosen = save ? dialogs.saveFileName(Owner, DialogTitle, start, filters, selected,
                                                 Flags & OverwritePrompt)
                          : dialogs.openFileName(Owner, DialogTitle, start, filters, selected,
                                                 Flags & FileMustExist);
    if (chosen.isEmpty())
        return ErrorOnCancel ? CancelErrorNumber : 0;

    chosen = chosen.trimmed();
    QFileInfo info(chosen);
    // Only the save dialog adds the extension: "report" with DefaultExtension "log" becomes
    // "report.log".
    if (save && info.suffix().isEmpty() && !DefaultExtension.isEmpty())
        chosen += u'.' + DefaultExtension;
    FileName = chosen;
    NameWithoutFolder = QFileInfo(chosen).fileName();
    const qsizetype dot = NameWithoutFolder.lastIndexOf(u'.');
    // Points one past the last dot of the bare name, counted in the full path, or is 0 when the
    // name has no dot. For "/home/a/x.log": 13 - 5 + 1 + 1 = 10, the "l".
    ExtensionStart = qint16(dot < 0 ? 0 : chosen.size() - NameWithoutFolder.size() + dot + 1);
    // A filter that the dialog reports but that is not in the list leaves FilterIndex as it was.
    if (const qsizetype index = filters.indexOf(selected); index >= 0)
        FilterIndex = qint16(index + 1);
    return 0;
}
