/*
 * Tests the settings store: how its folder and file path follow the override variable and
 * XDG_CONFIG_HOME, that the first write creates owner-only folders and file, and that values
 * round-trip within MaxValueBytes of UTF-8. It also checks that missing, hand-edited or unreadable
 * files read as empty, and how ResolveProfilesFilePath derives, stores or reports the profiles
 * path. Each test gets a fresh temporary folder that init points the override at, and cleanup
 * restores owner permissions before deleting it. Tests that depend on permission bits require an
 * active WithoutFileOverride, and a MessageBoxRecorder captures every message box.
 */
#include "configfolder.h"
#include "filemode.h"
#include "messageboxrecorder.h"
#include "settingsstore.h"
#include "withoutfileoverride.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace SettingsStore;

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void configFolder_data();
    void configFolder();
    void firstWriteCreatesPrivateFolderAndFile();

    void roundTrip_data();
    void roundTrip();
    void missingValuesReadEmpty();
    void writesOfOtherProcessesAreSeen();
    void handEditedFile_data();
    void handEditedFile();
    void writeOverJunkKeepsGoodValues();
    void readOnlyFolderMakesWritesFail();
    void unreadableFileReadsEmpty();

    void resolveProfilesFilePath_data();
    void resolveProfilesFilePath();
    void resolveReportsFailedStore();

private:
    void writeSettingsFile(const QByteArray& content);

    // Recreated by every init so each test starts empty; resetting it in cleanup deletes the whole
    // tree.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The folder cleanup makes writable again, so a test that moves the config folder elsewhere
    // must update it, as firstWriteCreatesPrivateFolderAndFile does.
    QString m_folder;
};

void TestSettingsStore::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // Only the path is set here; the folder itself is not created, so tests can check that reads
    // create nothing and that the first write creates it.
    m_folder = m_tmp->path() + u"/config"_s;
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_folder));
}

void TestSettingsStore::cleanup()
{
    // Leave the fixture removable whatever a test did to its modes.
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_tmp.reset();
}

void TestSettingsStore::writeSettingsFile(const QByteArray& content)
{
    // Writes raw bytes behind the store's back so tests can plant foreign or hand-edited content;
    // the folder may not exist yet, hence EnsureConfigFolder first.
    QVERIFY(EnsureConfigFolder());
    QFile f(SettingsFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

void TestSettingsStore::configFolder_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("expected");
    // The override is used almost as given: the doubled and trailing separators are dropped, so
    // "/srv/pw//conf/" becomes "/srv/pw/conf".
    QTest::newRow("override wins")
        << u"/srv/pw//conf/"_s << u"/home/u/.config"_s << u"/srv/pw/conf"_s;
    // Without an override the folder is a fixed two-level subfolder of XDG_CONFIG_HOME.
    QTest::newRow("XDG default") << QString() << u"/home/u/.config"_s
                                 << u"/home/u/.config/Vorlan/Postwick V2.0"_s;
}

void TestSettingsStore::configFolder()
{
    QFETCH(QString, override);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, expected);
    // XDG_CONFIG_HOME is restored before the comparisons because a failing QCOMPARE returns at
    // once and would leave it changed for later tests.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(override));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgConfigHome));
    const QString folder = ConfigFolder();
    const QString settings = SettingsFilePath();
    qputenv("XDG_CONFIG_HOME", savedXdg);
    QCOMPARE(folder, expected);
    QCOMPARE(settings, expected + u"/settings.conf"_s);
}

void TestSettingsStore::firstWriteCreatesPrivateFolderAndFile()
{
    // An empty override counts as none, so the folder comes from the XDG folder inside the
    // temporary tree, which does not exist yet.
    qputenv("POSTWICK_CONFIG_DIR", "");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tmp->path() + u"/xdg"_s));
    QVERIFY(!QFile::exists(ConfigFolder()));
    // The first write must create every missing level, including the XDG base, each with 0700, and
    // the file with 0600.
    QVERIFY(WriteValue(GlobalConfig, AutoInit, u"1"_s));
    QCOMPARE(ConfigFolder(), m_tmp->path() + u"/xdg/Vorlan/Postwick V2.0"_s);
    QCOMPARE(FileMode(m_tmp->path() + u"/xdg"_s), 0700);
    QCOMPARE(FileMode(m_tmp->path() + u"/xdg/Vorlan"_s), 0700);
    QCOMPARE(FileMode(ConfigFolder()), 0700);
    QCOMPARE(FileMode(SettingsFilePath()), 0600);

    // Rewriting keeps the mode.
    QVERIFY(WriteValue(GlobalConfig, AutoInit, u"0"_s));
    QCOMPARE(FileMode(SettingsFilePath()), 0600);
    // Points cleanup at the folder actually used, so its permissions are restored before deletion.
    m_folder = m_tmp->path() + u"/xdg/Vorlan/Postwick V2.0"_s;
}

void TestSettingsStore::roundTrip_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("readOk");

    // max fills the limit with one-byte characters; maxMultiByte fills it with half as many
    // two-byte UTF-8 characters, so a limit of N bytes holds N/2 of them.
    const QString max = QString(MaxValueBytes, u'x');
    const QString maxMultiByte = QString(MaxValueBytes / 2, u'\u00e9');
    QTest::newRow("plain text") << u"/var/log/postwick.log"_s << u"/var/log/postwick.log"_s << true;
    // Empty is written as one space, so an empty write and a one-space write read back the same.
    QTest::newRow("empty is stored as one space") << QString() << u" "_s << true;
    QTest::newRow("one space stays") << u" "_s << u" "_s << true;
    QTest::newRow("leading and trailing spaces kept") << u"  x  "_s << u"  x  "_s << true;
    QTest::newRow("UTF-8 text") << u"/data/gr\u00fc\u00df/\u65e5\u672c"_s
                                << u"/data/gr\u00fc\u00df/\u65e5\u672c"_s << true;
    QTest::newRow("INI syntax characters")
        << u"a;b#c=d\"e\\f[g]"_s << u"a;b#c=d\"e\\f[g]"_s << true;
    QTest::newRow("commas stay one text") << u"a, b,c"_s << u"a, b,c"_s << true;
    QTest::newRow("leading at sign") << u"@ByteArray(x)"_s << u"@ByteArray(x)"_s << true;
    QTest::newRow("interval with unit digit") << u"1.51"_s << u"1.51"_s << true;
    QTest::newRow("exactly the limit") << max << max << true;
    // The write itself still succeeds, since roundTrip requires WriteValue to be true for every
    // row, but the read then fails and yields an empty string.
    QTest::newRow("one byte over the limit") << max + u'x' << QString() << false;
    QTest::newRow("limit counts bytes, not characters") << maxMultiByte << maxMultiByte << true;
    QTest::newRow("multi-byte character over the limit")
        << maxMultiByte + u'\u00e9' << QString() << false;
}

void TestSettingsStore::roundTrip()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(bool, readOk);

    QVERIFY(WriteValue(GlobalConfig, LogFileName, written));
    // Preset so the test sees that ReadValue overwrites its output even when it fails.
    QString value = u"stale"_s;
    QCOMPARE(ReadValue(GlobalConfig, LogFileName, value), readOk);
    QCOMPARE(value, read);
    // Value must agree with ReadValue's output, including the empty string when the read fails.
    QCOMPARE(Value(GlobalConfig, LogFileName), read);
    // Sections are separate.
    QCOMPARE(Value(AppSettings, LogFileName), QString());
}

void TestSettingsStore::missingValuesReadEmpty()
{
    QString value = u"stale"_s;
    QVERIFY(!ReadValue(GlobalConfig, AutoExit, value)); // no file at all
    QCOMPARE(value, QString());
    QVERIFY(!QFile::exists(m_folder)); // reading creates nothing

    // Creates the file with another value, so the next reads fail for a missing name rather than a
    // missing file.
    QVERIFY(WriteValue(GlobalConfig, AutoInit, u"1"_s));
    value = u"stale"_s;
    QVERIFY(!ReadValue(GlobalConfig, AutoExit, value)); // file without the value
    QCOMPARE(value, QString());
    QVERIFY(!ReadValue(AppSettings, AutoInit, value)); // value in another section
}

void TestSettingsStore::writesOfOtherProcessesAreSeen()
{
    QVERIFY(WriteValue(GlobalConfig, AutoExit, u"51"_s));
    QCOMPARE(Value(GlobalConfig, AutoExit), u"51"_s);
    // The file is replaced between reads; reading 302 afterwards shows the store rereads the file
    // rather than keeping a copy.
    writeSettingsFile("[GlobalConfig]\nAutoExit=302\n");
    QCOMPARE(Value(GlobalConfig, AutoExit), u"302"_s);
}

void TestSettingsStore::handEditedFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("readOk");

    QTest::newRow("value before junk") << u"AutoInit"_s << u"1"_s << true;
    QTest::newRow("value after junk") << u"AutoExit"_s << u"51"_s << true;
    QTest::newRow("unquoted comma") << u"LogFileName"_s << u"/logs/a,b.log"_s << true;
    // A stored value that is not text counts as present but reads as empty.
    QTest::newRow("not a text") << u"UseLogFile"_s << QString() << true;
    // 100000 digits are over the value limit, so the read fails.
    QTest::newRow("over-long value") << u"ShowErrorMsgs"_s << QString() << false;
    // InitMinimized follows an unclosed section header, so it is not found under GlobalConfig.
    QTest::newRow("missing") << u"InitMinimized"_s << QString() << false;
}

void TestSettingsStore::handEditedFile()
{
    QFETCH(QString, name);
    QFETCH(QString, read);
    QFETCH(bool, readOk);

    // One file serves every row: junk lines and a binary line in the middle must not hide the
    // values before or after them.
    writeSettingsFile("[GlobalConfig]\nAutoInit=1\n"
                      "this line is junk\n\xff\xfe\x00 binary\n"
                      "AutoExit=51\n"
                      "LogFileName=/logs/a,b.log\n"
                      "UseLogFile=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QRect)\n"
                      "ShowErrorMsgs="_ba +
                      QByteArray(100000, '1') + "\n[unclosed section\nInitMinimized=1\n"_ba);
    QString value = u"stale"_s;
    QCOMPARE(ReadValue(GlobalConfig, name, value), readOk);
    QCOMPARE(value, read);
}

void TestSettingsStore::writeOverJunkKeepsGoodValues()
{
    writeSettingsFile("junk\n[GlobalConfig]\nAutoInit=1\nmore junk\n");
    // The write rewrites the file, and AutoInit, the one good value among the junk, must survive
    // it.
    QVERIFY(WriteValue(GlobalConfig, AutoExit, u"-1"_s));
    QCOMPARE(Value(GlobalConfig, AutoInit), u"1"_s);
    QCOMPARE(Value(GlobalConfig, AutoExit), u"-1"_s);
}

void TestSettingsStore::readOnlyFolderMakesWritesFail()
{
    QVERIFY(WriteValue(GlobalConfig, AutoExit, u"51"_s));
    // The permission checks below mean nothing unless asUser is active, so the test stops instead
    // of passing vacuously.
    WithoutFileOverride asUser;
    QVERIFY2(asUser.isActive(), "cannot make permissions hold for this user");
    // The owner may list and enter the folder but not create files in it, so replacing a value and
    // adding a new one must both fail and the old value stay readable.
    QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));

    QVERIFY(!WriteValue(GlobalConfig, AutoExit, u"100"_s));
    QVERIFY(!WriteValue(GlobalConfig, UseLogFile, u"1"_s));
    QCOMPARE(Value(GlobalConfig, AutoExit), u"51"_s);

    // A folder that cannot be created fails the same way.
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(m_folder + u"/sub"_s));
    QVERIFY(!WriteValue(GlobalConfig, AutoExit, u"100"_s));
}

void TestSettingsStore::unreadableFileReadsEmpty()
{
    writeSettingsFile("[GlobalConfig]\nAutoExit=51\n");
    WithoutFileOverride asUser;
    QVERIFY2(asUser.isActive(), "cannot make permissions hold for this user");
    // Owner write-only: the file exists but cannot be opened for reading, which must read the same
    // as a missing value.
    QVERIFY(QFile::setPermissions(SettingsFilePath(), QFile::WriteOwner));
    QString value = u"stale"_s;
    QVERIFY(!ReadValue(GlobalConfig, AutoExit, value));
    QCOMPARE(value, QString());
}

void TestSettingsStore::resolveProfilesFilePath_data()
{
    QTest::addColumn<QString>("storedPath"); // null: not stored
    QTest::addColumn<QString>("appPath");    // null: not stored
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("message");

    QTest::newRow("stored path wins")
        << u"/elsewhere/p.cfg"_s << u"/opt/prog"_s << u"/elsewhere/p.cfg"_s << QString();
    // Without a stored path, PWick2Pf.cfg is appended to AppPath, adding a separator only when
    // AppPath lacks a closing one.
    QTest::newRow("derived from folder with closing separator")
        << QString() << u"/opt/prog/"_s << u"/opt/prog/PWick2Pf.cfg"_s << QString();
    QTest::newRow("derived from folder without one")
        << QString() << u"/opt/prog"_s << u"/opt/prog/PWick2Pf.cfg"_s << QString();
    QTest::newRow("neither is known")
        << QString() << QString() << QString() << u"Error reading Registry: \"AppPath\""_s;
    // An empty but non-null AppPath is treated as missing.
    QTest::newRow("blank folder is not a folder")
        << QString() << u""_s << QString() << u"Error reading Registry: \"AppPath\""_s;
    // A stored empty path counts as unset, so it is derived from AppPath and stored again.
    QTest::newRow("a blank stored path is derived anew")
        << u""_s << u"/opt/prog"_s << u"/opt/prog/PWick2Pf.cfg"_s << QString();
}

void TestSettingsStore::resolveProfilesFilePath()
{
    QFETCH(QString, storedPath);
    QFETCH(QString, appPath);
    QFETCH(QString, expected);
    QFETCH(QString, message);

    // A null column means leave unset; an empty one is really written, which the blank rows depend
    // on.
    if (!storedPath.isNull())
        QVERIFY(WriteProfilesFilePath(storedPath));
    if (!appPath.isNull())
        QVERIFY(WriteValue(AppSettings, AppPath, appPath));

    // Installed before resolving, so any error box is recorded instead of shown.
    MessageBoxRecorder boxes;
    QCOMPARE(ResolveProfilesFilePath(), expected);
    if (message.isEmpty()) {
        QVERIFY(boxes.shown.isEmpty());
        // On success the resolved path is written back to GlobalConfig.
        QCOMPARE(Value(GlobalConfig, ProfilesConfigFile), expected);
        // Once stored, the path no longer follows the folder.
        QVERIFY(WriteValue(AppSettings, AppPath, u"/moved"_s));
        QCOMPARE(ResolveProfilesFilePath(), expected);
    } else {
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, message);
        QCOMPARE(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
        // On failure nothing is stored.
        QCOMPARE(Value(GlobalConfig, ProfilesConfigFile), QString());
    }
}

void TestSettingsStore::resolveReportsFailedStore()
{
    QVERIFY(WriteValue(AppSettings, AppPath, u"/opt/prog"_s));
    WithoutFileOverride asUser;
    QVERIFY2(asUser.isActive(), "cannot make permissions hold for this user");
    // AppPath can still be read, but storing the derived path fails, which must give the
    // write-error box and an empty result.
    QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));

    MessageBoxRecorder boxes;
    QCOMPARE(ResolveProfilesFilePath(), QString());
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"Error writing Registry!"_s);
    QCOMPARE(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
