#include "dlgopensave.h"

#include "filedialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

DlgOpenSave::DlgOpenSave()
    : InitDir(QDir::homePath())
{}

QStringList DlgOpenSave::dialogFilters() const
{
    QStringList filters;
    const QStringList parts = m_filter.split(u'|');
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
        static const QRegularExpression trailingPatterns(u"\\s*\\([^()]*\\)\\s*$"_s);
        description.remove(trailingPatterns);
        filters.append(description + u" (" + patterns.join(u' ') + u')');
    }
    return filters;
}

qint32 DlgOpenSave::ShowOpen()
{
    return show(false);
}

qint32 DlgOpenSave::ShowSave()
{
    return show(true);
}

qint32 DlgOpenSave::show(bool save)
{
    const QStringList filters = dialogFilters();
    QString selected = filters.value(FilterIndex - 1);
    const QString start = FileName.isEmpty() ? InitDir : QDir(InitDir).filePath(FileName);
    FileDialogs& dialogs = FileDialogs::current();
    QString chosen = save ? dialogs.saveFileName(hWnd, DialogTitle, start, filters, selected,
                                                 Flags & OverwritePrompt)
                          : dialogs.openFileName(hWnd, DialogTitle, start, filters, selected,
                                                 Flags & FileMustExist);
    if (chosen.isEmpty())
        return CancelError ? CancelErrorNumber : 0;

    chosen = chosen.trimmed();
    QFileInfo info(chosen);
    if (save && info.suffix().isEmpty() && !DefaultExt.isEmpty())
        chosen += u'.' + DefaultExt;
    FileName = chosen;
    FileTitle = QFileInfo(chosen).fileName();
    const qsizetype dot = FileTitle.lastIndexOf(u'.');
    FileExt = qint16(dot < 0 ? 0 : chosen.size() - FileTitle.size() + dot + 1);
    if (const qsizetype index = filters.indexOf(selected); index >= 0)
        FilterIndex = qint16(index + 1);
    return 0;
}
