/*
 * Edits where an information file holds the address, the attachment file, the subject and the
 * message text: for each, a line number and two separators that surround the value. loadLayout
 * fills the boxes from PendingLayout, and each edit refreshes a preview read from an optional
 * sample file. OK runs checkLayout on every item and then writes all values back to PendingLayout
 * at once. An application-wide event filter, installed in the constructor and removed in the
 * destructor, gives F1 and Esc to this window whichever control has the focus.
 */
#include "layouteditor.h"

#include "controls.h"
#include "headerband.h"

#include "infofile.h"
#include "leadingnumber.h"

#include "filedialogs.h"
#include "helpviewer.h"
#include "messageboxes.h"
#include "pendinglayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Three characters per line box, matching MaxLine's 999.
constexpr int LineLimit = 3;
// The most characters each separator box accepts.
constexpr int SepLimit = 10;
// The most that a line box can show again: a larger number would be cut short
// by the next opening and then stored changed.
constexpr double MaxLine = 999;

// The two messages between which pointAt chooses by the box's name.
const QString InvalidLine = u"Invalid line number"_s;
const QString InvalidSep = u"Invalid separator"_s;

QLabel* previewLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The sample's text is shown as it stands, never read as markup.
    label->setTextFormat(Qt::PlainText);
    // Selectable, so that a preview value can be copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFrameShape(QFrame::StyledPanel);
    // The width is bounded so that a long value does not stretch the fixed-size dialog; the tool
    // tip carries the whole value.
    label->setMinimumWidth(160);
    label->setMaximumWidth(320);
    return label;
}

QByteArray textOf(const QLineEdit* box)
{
    // Separators are stored as UTF-8 bytes, and loadLayout decodes them the same way, so their
    // text comes back unchanged.
    return box->text().toUtf8();
}

} // namespace

double LayoutEditor::NumericValue(const QString& text)
{
    // The same reading as every other number typed or stored in the system.
    return LeadingNumber(text);
}

std::optional<qint16> LayoutEditor::LineNumber(const QString& text)
{
    // "2.5" gives 2 and "3.5" gives 4. "0.4" gives 0 and is refused, as is anything below 1 or
    // above 999. The negated test also refuses NaN, which fails every comparison.
    const double rounded = std::nearbyint(NumericValue(text)); // halves to even
    if (!(rounded >= 1 && rounded <= MaxLine))
        return std::nullopt;
    return qint16(rounded);
}

QString LayoutEditor::HelpTopic()
{
    // HelpViewer takes "\" and "/" alike as separators.
    return u"html\\ConteudoFileInf.htm"_s;
}

// CustomizeWindowHint lists the title bar and close button explicitly, so the dialog has no
// minimize or maximize button.
LayoutEditor::LayoutEditor(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmInfFileContens"_s);
    setWindowTitle(u"Information Files Contents"_s);
    setModal(true);
    // The controls must exist before loadLayout writes into them.
    buildControls();
    loadLayout();
    // F1 and Esc belong to the window whichever control has the focus.
    qApp->installEventFilter(this);
}

LayoutEditor::~LayoutEditor()
{
    // Removing the application-wide filter keeps key events from reaching a destroyed window.
    qApp->removeEventFilter(this);
}

void LayoutEditor::buildControls()
{
    auto* main = new QVBoxLayout(this);
    // The dialog takes its layout's size hint and cannot be resized.
    main->setSizeConstraint(QLayout::SetFixedSize);

    m_header = AddHeaderBand(this, main, QStyle::SP_FileDialogContentsView,
                             u"Information Files Contents"_s);

    // One item: label, line box, "Between:", first separator, "And", second.
    const auto itemFrame = [](const QString& title, const QString& lineCaption,
                              const QString& prefix, QWidget* parent, QLineEdit*& line,
                              QLineEdit*& sep1, QLineEdit*& sep2) {
        auto* frame = new QGroupBox(title, parent);
        auto* grid = new QGridLayout(frame);
        // Names are built from the prefix: "Adress" gives "TxtAdressLin", "TxtAdress1Sep" and
        // "TxtAdress2Sep". pointAt relies on the "Lin" ending to pick its message.
        line = NewLineEdit(u"Txt"_s + prefix + u"Lin"_s, LineLimit, frame);
        sep1 = NewLineEdit(u"Txt"_s + prefix + u"1Sep"_s, SepLimit, frame);
        sep2 = NewLineEdit(u"Txt"_s + prefix + u"2Sep"_s, SepLimit, frame);
        line->setFixedWidth(40);
        sep1->setFixedWidth(90);
        sep2->setFixedWidth(90);
        auto* lineLabel = new QLabel(lineCaption, frame);
        // The label's Alt key moves the focus to the line box. "&Line", "L&ine", "Li&ne" and
        // "Lin&e" give the four items four different keys.
        lineLabel->setBuddy(line);
        grid->addWidget(lineLabel, 0, 0);
        grid->addWidget(line, 0, 1);
        grid->addWidget(new QLabel(u"Between:"_s, frame), 0, 2);
        grid->addWidget(sep1, 0, 3);
        grid->addWidget(new QLabel(u"And"_s, frame), 0, 4);
        grid->addWidget(sep2, 0, 5);
        return frame;
    };
    const QString ordinal = QString(QChar(0xBA)); // "º"

    auto* required = new QGroupBox(u"Required"_s, this);
    auto* requiredRow = new QHBoxLayout(required);
    auto* address = itemFrame(u"Address"_s, u"&Line N"_s + ordinal + u" :"_s, u"Adress"_s, required,
                              m_addressLine, m_addressSep1, m_addressSep2);
    auto* file = itemFrame(u"Attachment File"_s, u"L&ine N"_s + ordinal + u" :"_s, u"File"_s,
                           required, m_fileLine, m_fileSep1, m_fileSep2);
    m_deleteAttachment = new QCheckBox(u"&Delete After Processing"_s, file);
    m_deleteAttachment->setObjectName(u"ChkDeleteInterchange"_s);
    // The check box goes on a second row of the attachment frame and spans all six columns.
    static_cast<QGridLayout*>(file->layout())->addWidget(m_deleteAttachment, 1, 0, 1, 6);
    requiredRow->addWidget(address, 0, Qt::AlignTop);
    requiredRow->addWidget(file, 0, Qt::AlignTop);
    main->addWidget(required);

    auto* optional = new QGroupBox(u"Optional"_s, this);
    auto* optionalRow = new QHBoxLayout(optional);
    optionalRow->addWidget(itemFrame(u"Subject"_s, u"Li&ne N"_s + ordinal + u" :"_s, u"Subject"_s,
                                     optional, m_subjectLine, m_subjectSep1, m_subjectSep2),
                           0, Qt::AlignTop);
    optionalRow->addWidget(itemFrame(u"Message Text"_s, u"Lin&e N"_s + ordinal + u" :"_s, u"Msg"_s,
                                     optional, m_messageLine, m_messageSep1, m_messageSep2),
                           0, Qt::AlignTop);
    main->addWidget(optional);

    // What the layout takes out of a sample file.
    auto* preview = new QGroupBox(u"Preview"_s, this);
    auto* previewGrid = new QGridLayout(preview);
    m_sampleButton = new QPushButton(u"Sample file..."_s, preview);
    m_sampleButton->setObjectName(u"CmdSampleFile"_s);
    m_sampleButton->setAutoDefault(false);
    m_sampleName = new QLabel(preview);
    m_sampleName->setObjectName(u"LblSampleFile"_s);
    m_sampleName->setTextFormat(Qt::PlainText);
    m_sampleName->setText(u"No sample file chosen."_s);
    m_previewAddress = previewLabel(u"LblPreviewAddress"_s, preview);
    m_previewFile = previewLabel(u"LblPreviewFile"_s, preview);
    m_previewSubject = previewLabel(u"LblPreviewSubject"_s, preview);
    m_previewMessage = previewLabel(u"LblPreviewMessage"_s, preview);
    previewGrid->addWidget(m_sampleButton, 0, 0);
    previewGrid->addWidget(m_sampleName, 0, 1, 1, 3);
    previewGrid->addWidget(new QLabel(u"Address:"_s, preview), 1, 0);
    previewGrid->addWidget(m_previewAddress, 1, 1);
    previewGrid->addWidget(new QLabel(u"Attachment File:"_s, preview), 1, 2);
    previewGrid->addWidget(m_previewFile, 1, 3);
    previewGrid->addWidget(new QLabel(u"Subject:"_s, preview), 2, 0);
    previewGrid->addWidget(m_previewSubject, 2, 1);
    previewGrid->addWidget(new QLabel(u"Message Text:"_s, preview), 2, 2);
    previewGrid->addWidget(m_previewMessage, 2, 3);
    main->addWidget(preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_okButton = new QPushButton(u"OK"_s, this);
    m_okButton->setObjectName(u"cmdOK"_s);
    m_cancelButton = new QPushButton(u"Cancel"_s, this);
    m_cancelButton->setObjectName(u"cmdCancel"_s);
    m_cancelButton->setAutoDefault(false);
    m_helpButton = new QPushButton(u"Help"_s, this);
    m_helpButton->setObjectName(u"cmdHelp"_s);
    m_helpButton->setAutoDefault(false);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_helpButton);
    main->addLayout(buttons);

    // The layout's own controls first, in their order; the preview's
    // button after them.
    QWidget* order[] = {m_addressLine, m_addressSep1, m_addressSep2,      m_fileLine,
                        m_fileSep1,    m_fileSep2,    m_deleteAttachment, m_subjectLine,
                        m_subjectSep1, m_subjectSep2, m_messageLine,      m_messageSep1,
                        m_messageSep2, m_okButton,    m_cancelButton,     m_helpButton,
                        m_sampleButton};
    // Chains each pair of neighbours, so Tab walks the array in its order.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Every line and separator box refreshes the preview as it changes, including during the
    // setText calls in loadLayout.
    for (QLineEdit* box : findChildren<QLineEdit*>())
        connect(box, &QLineEdit::textChanged, this, &LayoutEditor::updatePreview);
    connect(m_okButton, &QPushButton::clicked, this, &LayoutEditor::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_helpButton, &QPushButton::clicked, this, &LayoutEditor::openHelp);
    connect(m_sampleButton, &QPushButton::clicked, this, &LayoutEditor::chooseSample);
}

void LayoutEditor::loadLayout()
{
    const auto line = [](QLineEdit* box, qint16 value) {
        // A stored 0 means the item is unset and is shown as an empty box.
        const QString text = value != 0 ? QString::number(value) : QString();
        // A stored number too long for the box (written by something else) is
        // shown in full rather than cut to another number; OK refuses it.
        if (text.size() > box->maxLength())
            box->setMaxLength(int(text.size()));
        box->setText(text);
    };
    const auto sep = [](QLineEdit* box, const QByteArray& value) {
        box->setText(QString::fromUtf8(value));
    };
    line(m_addressLine, PendingLayout.AddressLine);
    sep(m_addressSep1, PendingLayout.AddressSep1);
    sep(m_addressSep2, PendingLayout.AddressSep2);
    line(m_fileLine, PendingLayout.FileLine);
    sep(m_fileSep1, PendingLayout.FileSep1);
    sep(m_fileSep2, PendingLayout.FileSep2);
    line(m_subjectLine, PendingLayout.SubjectLine);
    sep(m_subjectSep1, PendingLayout.SubjectSep1);
    sep(m_subjectSep2, PendingLayout.SubjectSep2);
    line(m_messageLine, PendingLayout.MsgLine);
    sep(m_messageSep1, PendingLayout.MsgSep1);
    sep(m_messageSep2, PendingLayout.MsgSep2);
    // Only the stored value 1 ticks the box; any other value leaves it clear.
    m_deleteAttachment->setChecked(PendingLayout.DeleteAttachment == 1);
}

void LayoutEditor::pointAt(QLineEdit* box)
{
    // A name ending in "Lin" marks a line box; every other box is a separator.
    MessageBoxes::Show(box->objectName().endsWith(u"Lin"_s) ? InvalidLine : InvalidSep,
                       MessageBoxes::Icon::Exclamation);
    // The text is selected and the box focused, so the wrong value can be typed over at once.
    box->selectAll();
    box->setFocus(Qt::OtherFocusReason);
}

bool LayoutEditor::checkLayout()
{
    struct Item
    {
        QLineEdit* line;
        QLineEdit* sep1;
        QLineEdit* sep2;
        bool required;
    };
    const Item items[] = {{m_addressLine, m_addressSep1, m_addressSep2, true},
                          {m_fileLine, m_fileSep1, m_fileSep2, true},
                          {m_subjectLine, m_subjectSep1, m_subjectSep2, false},
                          {m_messageLine, m_messageSep1, m_messageSep2, false}};
    for (const Item& item : items) {
        // An optional item left wholly blank is skipped; once any of its three boxes has text, all
        // three are checked. Required items are always checked.
        if (!item.required && item.line->text().isEmpty() && item.sep1->text().isEmpty() &&
            item.sep2->text().isEmpty())
            continue;
        // Not only 0: a negative line, a fraction that rounds to 0 or a number
        // beyond the field names no line, and would be stored wrong.
        QLineEdit* wrong = !LineNumber(item.line->text()) ? item.line
                           : item.sep1->text().isEmpty()  ? item.sep1
                           : item.sep2->text().isEmpty()  ? item.sep2
                                                          : nullptr;
        // Only the first wrong box is reported, taking items in order and, within an item, the
        // line before the first separator and the first separator before the second.
        if (wrong) {
            pointAt(wrong);
            return false;
        }
    }
    return true;
}

void LayoutEditor::save()
{
    if (!checkLayout())
        return;
    // value_or(0) gives 0 only for an optional item skipped as blank, since checkLayout has passed
    // every filled item.
    const auto line = [](const QLineEdit* box) { return LineNumber(box->text()).value_or(0); };
    InfoFileLayout values;
    values.AddressLine = line(m_addressLine);
    values.AddressSep1 = textOf(m_addressSep1);
    values.AddressSep2 = textOf(m_addressSep2);
    values.FileLine = line(m_fileLine);
    values.FileSep1 = textOf(m_fileSep1);
    values.FileSep2 = textOf(m_fileSep2);
    values.SubjectLine = line(m_subjectLine);
    values.SubjectSep1 = textOf(m_subjectSep1);
    values.SubjectSep2 = textOf(m_subjectSep2);
    values.MsgLine = line(m_messageLine);
    values.MsgSep1 = textOf(m_messageSep1);
    values.MsgSep2 = textOf(m_messageSep2);
    values.DeleteAttachment = m_deleteAttachment->isChecked() ? 1 : 0;
    // PendingLayout is written only here, in one assignment after the check, so Cancel or a
    // refused check leaves it untouched.
    PendingLayout = values;
    accept();
}

void LayoutEditor::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

void LayoutEditor::chooseSample()
{
    // Both letter cases are listed, so sample files with either spelling of the extension are
    // shown.
    const QStringList filters = {u"Information files (*.inf *.INF)"_s, u"All files (*)"_s};
    QString selected = filters.first();
    const QString fileName = FileDialogs::current().openFileName(
        this, u"Sample information file"_s, m_sampleFile, filters, selected, true);
    if (!fileName.isEmpty())
        loadSample(fileName);
}

void LayoutEditor::loadSample(const QString& fileName)
{
    const QFileInfo info(fileName);
    // A file that is gone or cannot be read clears the sample, so the preview shows nothing rather
    // than values from an earlier file.
    if (!info.isFile() || !info.isReadable()) {
        m_sampleFile.clear();
        m_sampleName->setText(u"The sample file cannot be read."_s);
        m_sampleName->setToolTip(QString());
    } else {
        m_sampleFile = fileName;
        m_sampleName->setText(info.fileName());
        m_sampleName->setToolTip(fileName);
    }
    // The preview is refreshed in both cases.
    updatePreview();
}

void LayoutEditor::updatePreview()
{
    const auto show = [this](QLabel* label, const QLineEdit* line, const QLineEdit* sep1,
                             const QLineEdit* sep2) {
        // An invalid line number, like an empty box, gives an empty preview without the file being
        // read.
        const auto lineNo = LineNumber(line->text());
        // Read afresh each time, as the agent reads, so that a sample being
        // edited elsewhere is shown as it now stands.
        const QString value =
            !m_sampleFile.isEmpty() && lineNo
                ? InfoFile::ReadField(m_sampleFile, *lineNo, textOf(sep1), textOf(sep2))
                : QString();
        label->setText(value);
        // The whole value where the box cuts it short; as markup only once
        // escaped, since tool tips take any text that looks like markup as such.
        label->setToolTip(value.isEmpty() ? QString()
                                          : u"<p>"_s + value.toHtmlEscaped() + u"</p>"_s);
    };
    show(m_previewAddress, m_addressLine, m_addressSep1, m_addressSep2);
    show(m_previewFile, m_fileLine, m_fileSep1, m_fileSep2);
    show(m_previewSubject, m_subjectLine, m_subjectSep1, m_subjectSep2);
    show(m_previewMessage, m_messageLine, m_messageSep1, m_messageSep2);
}

bool LayoutEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees key presses for the whole application, so only those aimed at a widget
    // inside this window are taken.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only F1 without modifiers is taken; Shift+F1 and the like reach the focused control.
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Esc works through the Cancel button's click and so ends in reject, like a click on
            // Cancel.
            m_cancelButton->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::unique_ptr<LayoutEditor> LayoutEditor::Create(QWidget* parent)
{
    // The caller owns the window, which is built and loaded but not shown.
    return std::unique_ptr<LayoutEditor>(new LayoutEditor(parent));
}

void LayoutEditor::Show(QWidget* parent)
{
    const auto form = Create(parent);
    // exec runs a modal loop, and the window is destroyed when Show returns. Show returns nothing,
    // so the outcome reaches the caller only through PendingLayout.
    form->exec();
}
