/*
 * Tests the file and folder pickers by putting a scripted FileDialogs in place of the real
 * dialogs. The scripted dialogs return a preset answer and record every argument a picker passed.
 * init installs the fixture's one ScriptedDialogs object and clears what the previous test left in
 * it. cleanup uninstalls it again. Each test sets the picker's properties and the scripted answer,
 * then calls ShowOpenDialog, ShowSaveDialog or Show. It then checks both what the dialog was asked
 * and what the picker derived from the answer.
 */
#include "filedialogs.h"
#include "filepicker.h"
#include "folderpicker.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Answers the dialogs as a person would, and remembers what was asked.
class ScriptedDialogs final : public FileDialogs
{
public:
    // The pickers see an empty return exactly as they would a real cancel.
    QString answer;       // empty: cancel
    // Left empty, record does not touch the selected filter, so the picker gets back the one it
    // proposed.
    QString answerFilter; // the filter the person picks, when set
    // The asked fields hold only the latest call's arguments, so tests read them right after the
    // picker returns. Each dialog sets only its own flag: askedConfirm comes from saveFileName and
    // askedMustExist from openFileName.
    QString askedStart;
    QStringList askedFilters;
    QString askedSelected;
    bool askedConfirm = false;
    bool askedMustExist = false;

    QString existingDirectory(QWidget*, const QString&, const QString& start) override
    {
        askedStart = start;
        return answer;
    }
    QString openFileName(QWidget*, const QString&, const QString& start, const QStringList& filters,
                         QString& selected, bool fileMustExist) override
    {
        askedMustExist = fileMustExist;
        return record(start, filters, selected);
    }
    QString saveFileName(QWidget*, const QString&, const QString& start, const QStringList& filters,
                         QString& selected, bool confirm) override
    {
        askedConfirm = confirm;
        return record(start, filters, selected);
    }

private:
    // record is shared by the open and save dialogs. It copies the proposed filter before
    // replacing it, so askedSelected keeps what the picker proposed while the picker reads the
    // person's choice back through the reference.
    QString record(const QString& start, const QStringList& filters, QString& selected)
    {
        askedStart = start;
        askedFilters = filters;
        askedSelected = selected;
        if (!answerFilter.isEmpty())
            selected = answerFilter;
        return answer;
    }
};

} // namespace

class TestPickers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The install comes first and the reset second. install keeps the member's address, which
        // the assignment does not change. The assignment only wipes the answers and records of the
        // previous test.
        FileDialogs::install(&m_dialogs);
        m_dialogs = ScriptedDialogs();
    }
    // Uninstalling keeps any later dialog call from reaching a fixture that is no longer in use.
    void cleanup() { FileDialogs::install(nullptr); }

    void newDialogDefaults();
    void filters_data();
    void filters();
    void choosingAFile();
    void cancelling_data();
    void cancelling();
    void saveAddsTheDefaultExtension();
    void folderPicker();

private:
    ScriptedDialogs m_dialogs;
};

void TestPickers::newDialogDefaults()
{
    FilePicker picker;
    QCOMPARE(picker.MaxFileSize, qint16(260));
    QCOMPARE(picker.FilterIndex, qint16(1));
    QCOMPARE(picker.InitialFolder, QDir::homePath());
    QCOMPARE(picker.Filter(), u"All Files (*.*)|*.*"_s);
    QCOMPARE(picker.FileName, QString());
    QVERIFY(!picker.ErrorOnCancel);
}

void TestPickers::filters_data()
{
    // Each row pairs a filter in the description|patterns form with the list handed to the dialog.
    // The patterns are split on ';' and each is shown in lower and upper case. They replace any
    // bracketed part of the description. For example, "Texts|*.txt;*.log" becomes "Texts (*.txt
    // *.TXT *.log *.LOG)", while *.* gets no case variant.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("log files in any letter case")
        << u"Log Files (*.Log)|*.log"_s << QStringList{u"Log Files (*.log *.LOG)"_s};
    QTest::newRow("two pairs") << u"Logs|*.log|All Files (*.*)|*.*"_s
                               << QStringList{u"Logs (*.log *.LOG)"_s, u"All Files (*.*)"_s};
    QTest::newRow("several patterns in one pair")
        << u"Texts|*.txt;*.log"_s << QStringList{u"Texts (*.txt *.TXT *.log *.LOG)"_s};
}

void TestPickers::filters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    FilePicker picker;
    picker.setFilter(filter);
    QCOMPARE(picker.Filter(), filter); // reads back as set
    QCOMPARE(picker.dialogFilters(), shown);
}

void TestPickers::choosingAFile()
{
    FilePicker picker;
    picker.setFilter(u"Logs|*.log|All Files (*.*)|*.*"_s);
    // FilterIndex counts from 1, so 2 proposes the second entry, "All Files (*.*)". The person's
    // pick of the first entry is read back as 1.
    picker.FilterIndex = 2;
    picker.InitialFolder = u"/var/log"_s;
    // The answer has spaces at both ends; FileName and NameWithoutFolder come back trimmed.
    m_dialogs.answer = u"  /var/log/postwick/agent.log "_s;
    m_dialogs.answerFilter = u"Logs (*.log *.LOG)"_s;
    QCOMPARE(picker.ShowOpenDialog(), 0);
    QCOMPARE(m_dialogs.askedStart, u"/var/log"_s);
    QCOMPARE(m_dialogs.askedSelected, u"All Files (*.*)"_s);
    QCOMPARE(picker.FileName, u"/var/log/postwick/agent.log"_s);
    QCOMPARE(picker.NameWithoutFolder, u"agent.log"_s);
    // In "/var/log/postwick/agent.log" the folder part takes indexes 0 to 17, "agent" takes 18 to
    // 22 and the dot 23. So the extension starts at 24, counting from zero.
    QCOMPARE(picker.ExtensionStart, qint16(24)); // where "log" starts, after the dot
    QCOMPARE(picker.FilterIndex, qint16(1));
    QVERIFY(!m_dialogs.askedMustExist); // a new name may be typed

    // Only with this flag does the open dialog insist on an existing file.
    picker.Flags = FilePicker::FileMustExist;
    QCOMPARE(picker.ShowOpenDialog(), 0);
    QVERIFY(m_dialogs.askedMustExist);
}

void TestPickers::cancelling_data()
{
    QTest::addColumn<bool>("cancelError");
    QTest::addColumn<int>("result");
    QTest::newRow("quietly") << false << 0;
    // With ErrorOnCancel set, a cancel returns CancelErrorNumber instead of 0.
    QTest::newRow("as an error") << true << int(FilePicker::CancelErrorNumber);
}

void TestPickers::cancelling()
{
    QFETCH(bool, cancelError);
    QFETCH(int, result);
    FilePicker picker;
    picker.ErrorOnCancel = cancelError;
    // A name without a folder is joined to InitialFolder (home by default) to form the dialog's
    // start. After a cancel, FileName keeps the proposal and NameWithoutFolder stays empty.
    picker.FileName = u"proposed.log"_s;
    QCOMPARE(picker.ShowSaveDialog(), result);
    QCOMPARE(picker.FileName, u"proposed.log"_s);
    QCOMPARE(picker.NameWithoutFolder, QString());
    QCOMPARE(m_dialogs.askedStart, QDir::home().filePath(u"proposed.log"_s));
}

void TestPickers::saveAddsTheDefaultExtension()
{
    FilePicker picker;
    // The extension is given without its dot. An answer with no extension, "/tmp/agent", gets
    // ".log" appended, and OverwritePrompt reaches the dialog as its confirm argument.
    picker.DefaultExtension = u"log"_s;
    picker.Flags = FilePicker::OverwritePrompt;
    m_dialogs.answer = u"/tmp/agent"_s;
    QCOMPARE(picker.ShowSaveDialog(), 0);
    QVERIFY(m_dialogs.askedConfirm);
    QCOMPARE(picker.FileName, u"/tmp/agent.log"_s);
    QCOMPARE(picker.NameWithoutFolder, u"agent.log"_s);
}

void TestPickers::folderPicker()
{
    // The folder picker starts at home. A cancel empties Folder instead of keeping the earlier
    // choice.
    FolderPicker browse;
    browse.Title = u"Inbound folder"_s;
    m_dialogs.answer = u"/srv/in"_s;
    browse.Show();
    QCOMPARE(browse.Folder(), u"/srv/in"_s);
    QCOMPARE(m_dialogs.askedStart, QDir::homePath());
    m_dialogs.answer.clear();
    browse.Show();
    QCOMPARE(browse.Folder(), QString()); // cancelled
}

QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
