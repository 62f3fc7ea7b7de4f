#include "settingsstore.h"

#include "configfolder.h"
#include "messageboxes.h"
#include "profilefile.h"

#include <QSettings>

namespace SettingsStore {
namespace {

QString key(const QString& section, const QString& valueName)
{
    return section + u'/' + valueName;
}

} // namespace

bool ReadValue(const QString& section, const QString& valueName, QString& value)
{
    value.clear();
    QSettings store(SettingsFilePath(), QSettings::IniFormat);
    const QVariant stored = store.value(key(section, valueName));
    // A file with junk lines still yields the values it holds (FormatError);
    // only a file that could not be read at all fails every read.
    if (store.status() == QSettings::AccessError || !stored.isValid())
        return false;

    QString text;
    switch (stored.typeId()) {
    case QMetaType::QString:
        text = stored.toString();
        break;
    case QMetaType::QStringList:
        // An unquoted comma in a hand-edited value splits it into a list.
        text = stored.toStringList().join(u',');
        break;
    default:
        return true;
    }
    if (text.toUtf8().size() > MaxValueBytes)
        return false;
    value = text;
    return true;
}

bool WriteValue(const QString& section, const QString& valueName, const QString& value)
{
    // QSettings keeps a write that failed pending in a process-wide cache: the
    // reads that follow would fail, and the next successful write would commit
    // it after all. So fail here, before QSettings sees the value, whenever
    // the folder or the file cannot be written.
    if (!EnsureConfigFolder() || !EnsurePrivateFile(SettingsFilePath()) ||
        !CanCreateFilesIn(ConfigFolder()))
        return false;
    QSettings store(SettingsFilePath(), QSettings::IniFormat);
    store.setValue(key(section, valueName), value.isEmpty() ? QStringLiteral(" ") : value);
    store.sync();
    // FormatError only says that the old file had junk lines, which this write
    // has just dropped; AccessError is the failed write.
    return store.status() != QSettings::AccessError;
}

QString Value(const QString& section, const QString& valueName)
{
    QString value;
    ReadValue(section, valueName, value);
    return value;
}

QString ReadAppPath()
{
    return Value(AppSettings, AppPath);
}

bool WriteProfilesFilePath(const QString& path)
{
    return WriteValue(GlobalConfig, ProfilesConfigFile, path);
}

void RecordAppPath()
{
    if (ReadAppPath().trimmed().isEmpty())
        WriteValue(AppSettings, AppPath, ConfigFolder());
}

QString ResolveProfilesFilePath()
{
    // An empty value is stored as " ": it names no file.
    const QString stored = Value(GlobalConfig, ProfilesConfigFile);
    if (!stored.trimmed().isEmpty())
        return stored;

    // A blank AppPath (stored empty) would give a relative path: treat it as
    // missing, as its writers do.
    const QString folder = ReadAppPath();
    if (folder.trimmed().isEmpty()) {
        MessageBoxes::Show(u"Error reading Registry: \"" % AppPath % u'"',
                           MessageBoxes::Icon::Critical);
        return {};
    }

    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    path += ProfileFile::DefaultName;

    if (!WriteProfilesFilePath(path)) {
        MessageBoxes::Show(QStringLiteral("Error writing Registry!"), MessageBoxes::Icon::Critical);
        return {};
    }
    return path;
}

} // namespace SettingsStore
