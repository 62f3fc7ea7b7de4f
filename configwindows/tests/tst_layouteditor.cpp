/*
 * Drives LayoutEditor, the modal window for an information file's layout: a line number and two
 * separators for each of address, attachment, subject and message, plus whether the attachment is
 * deleted after processing. The window reads the shared PendingLayout when created and writes it
 * only on an accepted OK. A refusal shows one message box, focuses and selects the offending box,
 * and leaves PendingLayout as it was. ScriptedFile answers the open-file dialog with a chosen path
 * for the sample preview, and MessageBoxRecorder lists each message box shown while it lives. init
 * and cleanup reset the shared layout, the help opener, the installed file dialogs and the profile
 * editor's layout opener, so no test leaks into the next.
 */
#include "filedialogs.h"
#include "helpviewer.h"
#include "layouteditor.h"
#include "messageboxrecorder.h"
#include "pendinglayout.h"
#include "profileeditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Installed through FileDialogs::install. Only openFileName gives an answer; the directory and
// save dialogs return empty.
class ScriptedFile final : public FileDialogs
{
public:
    QString answer; // empty: cancel

    QString existingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString openFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return answer;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return {};
    }
};

// Looks a child up by object name and ends the whole run with qFatal if it is missing, since every
// later step would dereference it.
template <class T = QLineEdit>
T* control(QWidget* form, const QString& name)
{
    T* found = form->findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

QLineEdit* box(QWidget* form, const QString& name)
{
    return control<QLineEdit>(form, name);
}

void click(QWidget* form, const QString& name)
{
    control<QPushButton>(form, name)->click();
}

// Keeps only each recorded box's text, so comparisons of it ignore icon and buttons.
QStringList texts(const MessageBoxRecorder& boxes)
{
    QStringList all;
    for (const auto& shown : boxes.shown)
        all << shown.text;
    return all;
}

// Three boxes per item, in the order address, attachment, subject, message: line number, first
// separator, second separator. fill, the refusal rows and the tab-order check index into this
// order.
const QStringList LayoutBoxes = {u"TxtAdressLin"_s,  u"TxtAdress1Sep"_s,  u"TxtAdress2Sep"_s,
                                 u"TxtFileLin"_s,    u"TxtFile1Sep"_s,    u"TxtFile2Sep"_s,
                                 u"TxtSubjectLin"_s, u"TxtSubject1Sep"_s, u"TxtSubject2Sep"_s,
                                 u"TxtMsgLin"_s,     u"TxtMsg1Sep"_s,     u"TxtMsg2Sep"_s};

// Fills the boxes in LayoutBoxes order.
void fill(QWidget* form, const QStringList& values)
{
    // values.value(i) is empty past the end of values, so a short list leaves the remaining boxes
    // empty.
    for (qsizetype i = 0; i < LayoutBoxes.size(); ++i)
        box(form, LayoutBoxes[i])->setText(values.value(i));
}

// Address and attachment complete, nothing optional.
const QStringList RequiredOnly = {u"1"_s, u"To:"_s, u";"_s, u"2"_s, u"File="_s, u";"_s};

// Differs from a new profile's layout in line numbers, separators and the attachment flag, with
// subject unconfigured and a two-byte UTF-8 separator, so tests can see whether the window read it
// and whether OK or a refusal changed it.
InfoFileLayout someLayout()
{
    InfoFileLayout values;
    values.AddressLine = 4;
    values.AddressSep1 = "<";
    values.AddressSep2 = ">";
    values.FileLine = -2; // however it got there, it is shown as it stands
    values.FileSep1 = "F";
    values.FileSep2 = "F";
    values.SubjectLine = 0;
    values.MsgLine = 9;
    values.MsgSep1 = " ";
    values.MsgSep2 = "\xc3\xa9"; // é
    values.DeleteAttachment = 0;
    return values;
}

} // namespace

class TestLayoutEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsAndCaptions();
    void newProfileOpensEmptyAndRefusesOk();
    void opensWithPendingLayout();
    void storedLineTooLongForTheBox();
    void lineNumberReading_data();
    void lineNumberReading();
    void refusals_data();
    void refusals();
    void okReplacesPendingLayout_data();
    void okReplacesPendingLayout();
    void cancelKeepsPendingLayout_data();
    void cancelKeepsPendingLayout();
    void helpTopic();
    void profileEditorOpensIt();
    void previewReadsSample_data();
    void previewReadsSample();
    void previewFollowsBoxesAndSurvivesBadSample();
};

void TestLayoutEditor::init()
{
    // PendingLayout is shared state, so each test starts from a new profile's layout.
    ResetPendingLayout();
    HelpViewer::Opener = nullptr;
}

void TestLayoutEditor::cleanup()
{
    // Undoes what single tests install: the scripted file dialog, a recording help opener and a
    // replaced layout opener.
    FileDialogs::install(nullptr);
    HelpViewer::Opener = nullptr;
    ProfileEditor::LayoutEditorOpener = &LayoutEditor::Show;
}

void TestLayoutEditor::controlsAndCaptions()
{
    auto form = LayoutEditor::Create();
    QCOMPARE(form->objectName(), u"FrmInfFileContens"_s);
    QCOMPARE(form->windowTitle(), u"Information Files Contents"_s);
    QVERIFY(form->isModal());
    QCOMPARE(control<QLabel>(form.get(), u"LblProfile"_s)->text(), u"Information Files Contents"_s);
    // Line boxes take 3 characters, separator boxes 10.
    for (const QString& name : LayoutBoxes)
        QCOMPARE(box(form.get(), name)->maxLength(), name.endsWith(u"Lin"_s) ? 3 : 10);

    // The four line labels, each with its own accelerator and the ordinal "º".
    const QString o = QString(QChar(0xBA));
    const QStringList lineLabels = {u"&Line N"_s + o + u" :"_s, u"L&ine N"_s + o + u" :"_s,
                                    u"Li&ne N"_s + o + u" :"_s, u"Lin&e N"_s + o + u" :"_s};
    const QStringList lineBoxes = {u"TxtAdressLin"_s, u"TxtFileLin"_s, u"TxtSubjectLin"_s,
                                   u"TxtMsgLin"_s};
    // Each label is found by its full text and must be the buddy of its line box, so its
    // accelerator moves focus there.
    for (qsizetype i = 0; i < lineLabels.size(); ++i) {
        const auto labels = form->findChildren<QLabel*>();
        const auto it = std::find_if(labels.begin(), labels.end(),
                                     [&](QLabel* l) { return l->text() == lineLabels[i]; });
        QVERIFY2(it != labels.end(), qPrintable(lineLabels[i]));
        QCOMPARE((*it)->buddy(), box(form.get(), lineBoxes[i]));
    }
    QCOMPARE(control<QCheckBox>(form.get(), u"ChkDeleteInterchange"_s)->text(),
             u"&Delete After Processing"_s);
    QCOMPARE(control<QPushButton>(form.get(), u"cmdOK"_s)->text(), u"OK"_s);
    QCOMPARE(control<QPushButton>(form.get(), u"cmdCancel"_s)->text(), u"Cancel"_s);
    QCOMPARE(control<QPushButton>(form.get(), u"cmdHelp"_s)->text(), u"Help"_s);
    QCOMPARE(control<QPushButton>(form.get(), u"CmdSampleFile"_s)->text(), u"Sample file..."_s);

    // Tab order: the layout's controls in their fixed order, then the preview.
    QStringList expected = LayoutBoxes;
    // Index 6 puts the checkbox after the attachment's three boxes and before the subject line.
    expected.insert(6, u"ChkDeleteInterchange"_s);
    expected << u"cmdOK"_s << u"cmdCancel"_s << u"cmdHelp"_s;
    QWidget* w = box(form.get(), expected.first());
    // Walks the focus chain, skipping widgets that take no focus such as labels, and compares
    // names in order.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        QCOMPARE(w->objectName(), expected[i]);
    }
}

void TestLayoutEditor::newProfileOpensEmptyAndRefusesOk()
{
    MessageBoxRecorder boxes;
    auto form = LayoutEditor::Create();
    form->show();
    for (const QString& name : LayoutBoxes)
        QVERIFY2(box(form.get(), name)->text().isEmpty(), qPrintable(name));
    QVERIFY(control<QCheckBox>(form.get(), u"ChkDeleteInterchange"_s)->isChecked());

    // With every box empty, the address line is checked first, so the single message is about a
    // line number and focus goes to TxtAdressLin.
    click(form.get(), u"cmdOK"_s);
    QCOMPARE(texts(boxes), QStringList{u"Invalid line number"_s});
    QCOMPARE(boxes.shown.first().icon, MessageBoxes::Icon::Exclamation);
    QCOMPARE(boxes.shown.first().buttons, MessageBoxes::Buttons::Ok);
    QVERIFY(form->isVisible());
    QCOMPARE(form->focusWidget(), box(form.get(), u"TxtAdressLin"_s));
}

void TestLayoutEditor::opensWithPendingLayout()
{
    PendingLayout = someLayout();
    auto form = LayoutEditor::Create();
    const QStringList shown = {u"4"_s,    u"<"_s,    u">"_s,    u"-2"_s, u"F"_s, u"F"_s,
                               QString(), QString(), QString(), u"9"_s,  u" "_s, u"\u00e9"_s};
    for (qsizetype i = 0; i < LayoutBoxes.size(); ++i)
        QCOMPARE(box(form.get(), LayoutBoxes[i])->text(), shown[i]);
    QVERIFY(!control<QCheckBox>(form.get(), u"ChkDeleteInterchange"_s)->isChecked());
}

void TestLayoutEditor::storedLineTooLongForTheBox()
{
    // Not written by this window, but never cut short: shown in full, then
    // refused on OK instead of being stored as another line.
    PendingLayout = someLayout();
    // Five digits in a box whose maxLength is 3.
    PendingLayout.FileLine = 12345;
    MessageBoxRecorder boxes;
    auto form = LayoutEditor::Create();
    form->show();
    QCOMPARE(box(form.get(), u"TxtFileLin"_s)->text(), u"12345"_s);
    click(form.get(), u"cmdOK"_s);
    QCOMPARE(texts(boxes), QStringList{u"Invalid line number"_s});
    QCOMPARE(form->focusWidget(), box(form.get(), u"TxtFileLin"_s));
    // The refusal leaves the stored value as it was: 12345, not 123.
    QCOMPARE(PendingLayout.FileLine, qint16(12345));
}

void TestLayoutEditor::lineNumberReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored"); // 0: refused with "Invalid line number"

    QTest::newRow("plain number") << u"3"_s << 3;
    // The rows expect a lenient numeric reading: blanks skipped, digits read up to the first
    // character that cannot go on a number, then rounding half to even (2.5 gives 2, 3.5 gives 4).
    QTest::newRow("digits then letters stop the reading") << u"12a"_s << 12;
    QTest::newRow("leading blank ignored") << u" 7"_s << 7;
    QTest::newRow("blank inside a number ignored") << u"1 2"_s << 12;
    QTest::newRow("plus sign") << u"+5"_s << 5;
    QTest::newRow("half rounds to even below") << u"2.5"_s << 2;
    QTest::newRow("half rounds to even above") << u"3.5"_s << 4;
    QTest::newRow("fraction rounds to nearest") << u"1.7"_s << 2;
    QTest::newRow("exponent") << u"2e2"_s << 200;
    QTest::newRow("e without digits is not an exponent") << u"4e"_s << 4;
    // ".9" reads as 0.9, which rounds to 1.
    QTest::newRow("leading fraction point") << u".9"_s << 1;
    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("double zero") << u"00"_s << 0;
    QTest::newRow("letters") << u"abc"_s << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("only blanks") << u"   "_s << 0;
    QTest::newRow("sign alone") << u"-"_s << 0;
    QTest::newRow("point alone") << u"."_s << 0;
    // "0x1" reads as 0 followed by letters, so it is refused as zero.
    QTest::newRow("hex prefix is not read as hex") << u"0x1"_s << 0;
    // Decisions: these are not 0, yet name no line of a file. They are
    // refused like 0 rather than stored as a line that cannot be read, as 0
    // (an item that would look configured but is not) or cut to 16 bits.
    QTest::newRow("negative refused") << u"-1"_s << 0;
    QTest::newRow("fraction rounding to zero refused") << u"0.4"_s << 0;
    // 9e9 is far above 32767, the largest qint16.
    QTest::newRow("beyond the 16-bit field refused") << u"9e9"_s << 0;
    // A line number that the 3-character box could not show again would be
    // cut short by the next opening and stored changed by its OK.
    QTest::newRow("largest line the box can show") << u"999"_s << 999;
    // 1e3 reads as 1000, which needs four characters, one more than the box holds.
    QTest::newRow("beyond what the box can show refused") << u"1e3"_s << 0;
}

void TestLayoutEditor::lineNumberReading()
{
    QFETCH(QString, text);
    QFETCH(int, stored);

    MessageBoxRecorder boxes;
    auto form = LayoutEditor::Create();
    form->show();
    QStringList values = RequiredOnly;
    // Only the address line changes, and the other required boxes stay valid, so any refusal comes
    // from it.
    values[0] = text;
    fill(form.get(), values);
    click(form.get(), u"cmdOK"_s);

    if (stored == 0) {
        QCOMPARE(texts(boxes), QStringList{u"Invalid line number"_s});
        QVERIFY(form->isVisible());
        QCOMPARE(form->focusWidget(), box(form.get(), u"TxtAdressLin"_s));
        // A refused box has its whole text selected, so typing replaces it.
        QCOMPARE(box(form.get(), u"TxtAdressLin"_s)->selectedText(), text);
        // Nothing is stored: PendingLayout is still the new profile's layout that init set.
        QCOMPARE(PendingLayout, InfoFileLayout());
    } else {
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QCOMPARE(PendingLayout.AddressLine, qint16(stored));
        // Reopening shows the number as stored.
        auto again = LayoutEditor::Create();
        // The stored number comes back as plain digits, so "12a" reopens as "12" and "2e2" as
        // "200".
        QCOMPARE(box(again.get(), u"TxtAdressLin"_s)->text(), QString::number(stored));
    }
}

void TestLayoutEditor::refusals_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("target");

    // Pads RequiredOnly with empty values to twelve and overrides one index, so a row differs from
    // a valid layout in one box, or two where the row changes another afterwards.
    const auto with = [](qsizetype index, const QString& value) {
        QStringList values = RequiredOnly;
        while (values.size() < LayoutBoxes.size())
            values << QString();
        values[index] = value;
        return values;
    };
    QTest::newRow("address first separator missing")
        << with(1, QString()) << u"Invalid separator"_s << u"TxtAdress1Sep"_s;
    QTest::newRow("address second separator missing")
        << with(2, QString()) << u"Invalid separator"_s << u"TxtAdress2Sep"_s;
    QTest::newRow("attachment line missing")
        << with(3, QString()) << u"Invalid line number"_s << u"TxtFileLin"_s;
    QTest::newRow("attachment first separator missing")
        << with(4, QString()) << u"Invalid separator"_s << u"TxtFile1Sep"_s;
    QTest::newRow("attachment second separator missing")
        << with(5, QString()) << u"Invalid separator"_s << u"TxtFile2Sep"_s;
    // A lone second separator makes the subject count as configured, and its empty line is
    // reported before its separators.
    QTest::newRow("only subject's second separator: its line is asked first")
        << with(8, u";"_s) << u"Invalid line number"_s << u"TxtSubjectLin"_s;
    QTest::newRow("subject line without separators")
        << with(6, u"3"_s) << u"Invalid separator"_s << u"TxtSubject1Sep"_s;
    QStringList subjectNoSecond = with(6, u"3"_s);
    subjectNoSecond[7] = u"S:"_s;
    QTest::newRow("subject without second separator")
        << subjectNoSecond << u"Invalid separator"_s << u"TxtSubject2Sep"_s;
    QTest::newRow("message first separator only")
        << with(10, u"x"_s) << u"Invalid line number"_s << u"TxtMsgLin"_s;
    QStringList messageNoSecond = with(9, u"4"_s);
    messageNoSecond[10] = u"["_s;
    QTest::newRow("message without second separator")
        << messageNoSecond << u"Invalid separator"_s << u"TxtMsg2Sep"_s;
    // A blank counts as filled, so the message item is taken as configured, and " " is not a valid
    // line.
    QTest::newRow("optional line box of blanks counts as filled")
        << with(9, u" "_s) << u"Invalid line number"_s << u"TxtMsgLin"_s;
    QStringList addressBad = with(0, u"0"_s);
    addressBad[3] = QString();
    QTest::newRow("the first problem is the one reported")
        << addressBad << u"Invalid line number"_s << u"TxtAdressLin"_s;
}

void TestLayoutEditor::refusals()
{
    QFETCH(QStringList, values);
    QFETCH(QString, message);
    QFETCH(QString, target);

    // Starting from someLayout makes any write on refusal show in the final comparison.
    PendingLayout = someLayout();
    MessageBoxRecorder boxes;
    auto form = LayoutEditor::Create();
    form->show();
    fill(form.get(), values);
    click(form.get(), u"cmdOK"_s);

    QCOMPARE(texts(boxes), QStringList{message});
    QVERIFY(form->isVisible());
    QCOMPARE(form->focusWidget(), box(form.get(), target));
    // The whole text of the target is selected, whether it is empty or not.
    QCOMPARE(box(form.get(), target)->selectedText(), box(form.get(), target)->text());
    QCOMPARE(PendingLayout, someLayout());
}

void TestLayoutEditor::okReplacesPendingLayout_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("deleteAttachment");
    QTest::addColumn<InfoFileLayout>("expected");

    InfoFileLayout required;
    required.AddressLine = 1;
    required.AddressSep1 = "To:";
    required.AddressSep2 = ";";
    required.FileLine = 2;
    required.FileSep1 = "File=";
    required.FileSep2 = ";";
    // DeleteAttachment holds 1 for a checked box and 0 for an unchecked one.
    required.DeleteAttachment = 1;
    QTest::newRow("optional items empty are stored as not configured")
        << RequiredOnly << true << required;

    // Space separators are kept as given, both separators may be equal, "12a" stores 12, and "é"
    // is stored as its UTF-8 bytes.
    InfoFileLayout full = required;
    full.SubjectLine = 3;
    full.SubjectSep1 = " ";
    full.SubjectSep2 = " ";
    full.MsgLine = 12;
    full.MsgSep1 = "\"";
    full.MsgSep2 = "\xc3\xa9";
    full.DeleteAttachment = 0;
    QTest::newRow("all items, space and equal separators, keep attachment")
        << (RequiredOnly + QStringList{u"3"_s, u" "_s, u" "_s, u"12a"_s, u"\""_s, u"\u00e9"_s})
        << false << full;
}

void TestLayoutEditor::okReplacesPendingLayout()
{
    QFETCH(QStringList, values);
    QFETCH(bool, deleteAttachment);
    QFETCH(InfoFileLayout, expected);

    // The fields of someLayout that the row leaves empty in the boxes must come out unconfigured,
    // not kept.
    PendingLayout = someLayout();
    MessageBoxRecorder boxes;
    auto form = LayoutEditor::Create();
    form->show();
    fill(form.get(), values);
    control<QCheckBox>(form.get(), u"ChkDeleteInterchange"_s)->setChecked(deleteAttachment);
    click(form.get(), u"cmdOK"_s);

    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QVERIFY(!form->isVisible());
    QVERIFY(PendingLayout == expected);
}

void TestLayoutEditor::cancelKeepsPendingLayout_data()
{
    QTest::addColumn<int>("way"); // 0 Cancel button, 1 Esc key, 2 window closed

    QTest::newRow("cancel button") << 0;
    QTest::newRow("escape key in a box") << 1;
    QTest::newRow("window closed") << 2;
}

void TestLayoutEditor::cancelKeepsPendingLayout()
{
    QFETCH(int, way);

    PendingLayout = someLayout();
    MessageBoxRecorder boxes;
    bool ran = false;
    // LayoutEditor::Show runs its own modal loop, so the steps run from a zero-delay timer once
    // the window is the active modal widget; ran proves the timer fired inside that loop.
    QTimer::singleShot(0, this, [&] {
        auto* form = qobject_cast<LayoutEditor*>(QApplication::activeModalWidget());
        QVERIFY(form);
        ran = true;
        // Valid values and the checkbox turned on, so a cancel that stored anything would show.
        fill(form, RequiredOnly);
        control<QCheckBox>(form, u"ChkDeleteInterchange"_s)->setChecked(true);
        if (way == 0) {
            click(form, u"cmdCancel"_s);
        } else if (way == 1) {
            box(form, u"TxtFile1Sep"_s)->setFocus();
            // Escape pressed inside a box must still reject the whole dialog.
            QTest::keyClick(box(form, u"TxtFile1Sep"_s), Qt::Key_Escape);
        } else {
            form->close();
        }
    });
    LayoutEditor::Show();
    QVERIFY(ran);
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(PendingLayout == someLayout());

    // The next opening shows the old values again.
    auto again = LayoutEditor::Create();
    QCOMPARE(box(again.get(), u"TxtAdressLin"_s)->text(), u"4"_s);
    QVERIFY(!control<QCheckBox>(again.get(), u"ChkDeleteInterchange"_s)->isChecked());
}

void TestLayoutEditor::helpTopic()
{
    QStringList opened;
    // Records topics instead of opening a help window; init and cleanup set the opener back to
    // null.
    HelpViewer::Opener = [&opened](const QString& topic) { opened << topic; };
    auto form = LayoutEditor::Create();
    form->show();
    click(form.get(), u"cmdHelp"_s);
    box(form.get(), u"TxtMsgLin"_s)->setFocus();
    // The Help button and F1 in a box open the same topic, and the window stays open afterwards.
    QTest::keyClick(box(form.get(), u"TxtMsgLin"_s), Qt::Key_F1);
    QCOMPARE(opened, (QStringList{u"html\\ConteudoFileInf.htm"_s, u"html\\ConteudoFileInf.htm"_s}));
    QVERIFY(form->isVisible());
}

void TestLayoutEditor::profileEditorOpensIt()
{
    // The layout editor is the profile editor's own unless a test replaces it.
    auto editor = ProfileEditor::CreateForAdd();
    control<QTabBar>(editor.get(), u"tbsOptions"_s)->setCurrentIndex(2);
    editor->show();
    QWidget* owner = nullptr;
    QTimer::singleShot(0, this, [&] {
        auto* form = qobject_cast<LayoutEditor*>(QApplication::activeModalWidget());
        QVERIFY(form);
        // The parent is recorded to check that the layout editor opens on the profile editor.
        owner = form->parentWidget();
        fill(form, RequiredOnly);
        box(form, u"TxtAdressLin"_s)->setText(u"5"_s);
        click(form, u"cmdOK"_s);
    });
    click(editor.get(), u"CmdInfFileContens"_s);
    QCOMPARE(owner, editor.get());
    // The profile editor's OK path writes straight into PendingLayout, just as LayoutEditor::Show
    // does.
    QCOMPARE(PendingLayout.AddressLine, qint16(5));
    QCOMPARE(PendingLayout.FileSep1, QByteArray("File="));
}

void TestLayoutEditor::previewReadsSample_data()
{
    QTest::addColumn<QByteArray>("contents");

    const QByteArray lines[] = {"To: ann@example.org;", "FILE=report.pdf;", "Subject: <Q3 figures>",
                                "[hello]"};
    // The same four lines with each kind of line end; the row name spells the ends out, e.g.
    // "\r\n" becomes "CR LF ".
    for (const char* end : {"\n", "\r", "\r\n"}) {
        QByteArray contents;
        for (const QByteArray& line : lines)
            contents += line + end;
        const QByteArray name = QByteArray(end).replace('\r', "CR ").replace('\n', "LF ");
        QTest::newRow(QByteArray("line ends " + name).constData()) << contents;
    }
    // Mixed line ends in one file, and a last line without any.
    QTest::newRow("last line without line end")
        << QByteArray("To: ann@example.org;\r\nFILE=report.pdf;\nSubject: <Q3 figures>\r[hello]");
}

void TestLayoutEditor::previewReadsSample()
{
    QFETCH(QByteArray, contents);

    QTemporaryDir dir;
    QFile sample(dir.filePath(u"sample.inf"_s));
    QVERIFY(sample.open(QIODevice::WriteOnly));
    sample.write(contents);
    sample.close();
    ScriptedFile files;
    files.answer = sample.fileName();
    FileDialogs::install(&files);

    auto form = LayoutEditor::Create();
    // Separators match A-Z case-blind: "file=" finds "FILE=".
    fill(form.get(), {u"1"_s, u"To: "_s, u";"_s, u"2"_s, u"file="_s, u";"_s, u"3"_s, u"<"_s, u">"_s,
                      u"4"_s, u"["_s, u"]"_s});
    // The boxes are filled before the sample is chosen, so loading it must fill the preview at
    // once.
    click(form.get(), u"CmdSampleFile"_s);

    QCOMPARE(control<QLabel>(form.get(), u"LblPreviewAddress"_s)->text(), u"ann@example.org"_s);
    QCOMPARE(control<QLabel>(form.get(), u"LblPreviewFile"_s)->text(), u"report.pdf"_s);
    // The subject separators "<" and ">" keep only the text between them.
    QCOMPARE(control<QLabel>(form.get(), u"LblPreviewSubject"_s)->text(), u"Q3 figures"_s);
    QCOMPARE(control<QLabel>(form.get(), u"LblPreviewMessage"_s)->text(), u"hello"_s);
    // A line past the end of the file yields nothing.
    box(form.get(), u"TxtMsgLin"_s)->setText(u"5"_s);
    QCOMPARE(control<QLabel>(form.get(), u"LblPreviewMessage"_s)->text(), QString());
}

void TestLayoutEditor::previewFollowsBoxesAndSurvivesBadSample()
{
    QTemporaryDir dir;
    QFile sample(dir.filePath(u"sample.inf"_s));
    QVERIFY(sample.open(QIODevice::WriteOnly));
    sample.write("\nTo:<b>x</b>;rest;\n");
    sample.close();
    ScriptedFile files;
    files.answer = sample.fileName();
    FileDialogs::install(&files);

    auto form = LayoutEditor::Create();
    auto* address = control<QLabel>(form.get(), u"LblPreviewAddress"_s);
    QVERIFY(address->text().isEmpty()); // no sample yet
    click(form.get(), u"CmdSampleFile"_s);
    // Only the address boxes are filled; the other items stay empty.
    fill(form.get(), {u"2"_s, u"To:"_s, u";"_s});
    // Shown as plain text, not as markup.
    QCOMPARE(address->textFormat(), Qt::PlainText);
    QCOMPARE(address->text(), u"<b>x</b>"_s);
    // The tooltip is rich text: the value escaped and wrapped in a paragraph.
    QCOMPARE(address->toolTip(), u"<p>&lt;b&gt;x&lt;/b&gt;</p>"_s);
    // Live: every change of a box is shown at once.
    box(form.get(), u"TxtAdress2Sep"_s)->setText(u"rest"_s);
    // With "rest" as second separator, the text stops where "rest" begins, so the first ";" stays
    // in.
    QCOMPARE(address->text(), u"<b>x</b>;"_s);
    box(form.get(), u"TxtAdress1Sep"_s)->setText(QString());
    QCOMPARE(address->text(), u"To:<b>x</b>;"_s); // an empty first separator: from the start
    box(form.get(), u"TxtAdressLin"_s)->setText(u"1"_s);
    QCOMPARE(address->text(), QString()); // an empty line holds no separator
    box(form.get(), u"TxtAdressLin"_s)->setText(u"-2"_s);
    // A negative line names no line, the same as an empty one.
    QCOMPARE(address->text(), QString());

    // A sample that cannot be read clears the preview; the window goes on.
    box(form.get(), u"TxtAdressLin"_s)->setText(u"2"_s);
    QVERIFY(!address->text().isEmpty());
    files.answer = dir.filePath(u"missing.inf"_s);
    click(form.get(), u"CmdSampleFile"_s);
    // missing.inf cannot be opened, so the address preview empties.
    QVERIFY(address->text().isEmpty());
    // Cancelling the file dialog keeps what is shown.
    files.answer = sample.fileName();
    // Loads the good sample again, then answers empty so the dialog counts as cancelled.
    click(form.get(), u"CmdSampleFile"_s);
    files.answer.clear();
    click(form.get(), u"CmdSampleFile"_s);
    QCOMPARE(address->text(), u"To:<b>x</b>;"_s);
}

QTEST_MAIN(TestLayoutEditor)
#include "tst_layouteditor.moc"
