#include "dlgbrowse.h"
#include "dlgopensave.h"
#include "filedialogs.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Answers the dialogs as a person would, and remembers what was asked.
class ScriptedDialogs final : public FileDialogs
{
public:
    QString answer;       // empty: cancel
    QString answerFilter; // the filter the person picks, when set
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
        FileDialogs::install(&m_dialogs);
        m_dialogs = ScriptedDialogs();
    }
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
    DlgOpenSave dlg;
    QCOMPARE(dlg.MaxFileSize, qint16(260));
    QCOMPARE(dlg.FilterIndex, qint16(1));
    QCOMPARE(dlg.InitDir, QDir::homePath());
    QCOMPARE(dlg.Filter(), u"All Files (*.*)|*.*"_s);
    QCOMPARE(dlg.FileName, QString());
    QVERIFY(!dlg.CancelError);
}

void TestPickers::filters_data()
{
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
    DlgOpenSave dlg;
    dlg.setFilter(filter);
    QCOMPARE(dlg.Filter(), filter); // reads back as set
    QCOMPARE(dlg.dialogFilters(), shown);
}

void TestPickers::choosingAFile()
{
    DlgOpenSave dlg;
    dlg.setFilter(u"Logs|*.log|All Files (*.*)|*.*"_s);
    dlg.FilterIndex = 2;
    dlg.InitDir = u"/var/log"_s;
    m_dialogs.answer = u"  /var/log/postwick/agent.log "_s;
    m_dialogs.answerFilter = u"Logs (*.log *.LOG)"_s;
    QCOMPARE(dlg.ShowOpen(), 0);
    QCOMPARE(m_dialogs.askedStart, u"/var/log"_s);
    QCOMPARE(m_dialogs.askedSelected, u"All Files (*.*)"_s);
    QCOMPARE(dlg.FileName, u"/var/log/postwick/agent.log"_s);
    QCOMPARE(dlg.FileTitle, u"agent.log"_s);
    QCOMPARE(dlg.FileExt, qint16(24)); // where "log" starts, after the dot
    QCOMPARE(dlg.FilterIndex, qint16(1));
    QVERIFY(!m_dialogs.askedMustExist); // a new name may be typed

    dlg.Flags = DlgOpenSave::FileMustExist;
    QCOMPARE(dlg.ShowOpen(), 0);
    QVERIFY(m_dialogs.askedMustExist);
}

void TestPickers::cancelling_data()
{
    QTest::addColumn<bool>("cancelError");
    QTest::addColumn<int>("result");
    QTest::newRow("quietly") << false << 0;
    QTest::newRow("as an error") << true << int(DlgOpenSave::CancelErrorNumber);
}

void TestPickers::cancelling()
{
    QFETCH(bool, cancelError);
    QFETCH(int, result);
    DlgOpenSave dlg;
    dlg.CancelError = cancelError;
    dlg.FileName = u"proposed.log"_s;
    QCOMPARE(dlg.ShowSave(), result);
    QCOMPARE(dlg.FileName, u"proposed.log"_s);
    QCOMPARE(dlg.FileTitle, QString());
    QCOMPARE(m_dialogs.askedStart, QDir::home().filePath(u"proposed.log"_s));
}

void TestPickers::saveAddsTheDefaultExtension()
{
    DlgOpenSave dlg;
    dlg.DefaultExt = u"log"_s;
    dlg.Flags = DlgOpenSave::OverwritePrompt;
    m_dialogs.answer = u"/tmp/agent"_s;
    QCOMPARE(dlg.ShowSave(), 0);
    QVERIFY(m_dialogs.askedConfirm);
    QCOMPARE(dlg.FileName, u"/tmp/agent.log"_s);
    QCOMPARE(dlg.FileTitle, u"agent.log"_s);
}

void TestPickers::folderPicker()
{
    DlgBrowse browse;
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
