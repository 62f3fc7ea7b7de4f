#include "frminffilecontens.h"

#include "controls.h"
#include "headerband.h"

#include "leadingnumber.h"
#include "mdlinffiles.h"

#include "auxvalues.h"
#include "filedialogs.h"
#include "helpviewer.h"
#include "messageboxes.h"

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

constexpr int LineLimit = 3;
constexpr int SepLimit = 10;
// The most that a line box can show again: a larger number would be cut short
// by the next opening and then stored changed.
constexpr double MaxLine = 999;

const QString InvalidLine = u"Invalid line number"_s;
const QString InvalidSep = u"Invalid separator"_s;

QLabel* previewLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The sample's text is shown as it stands, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFrameShape(QFrame::StyledPanel);
    label->setMinimumWidth(160);
    label->setMaximumWidth(320);
    return label;
}

QByteArray textOf(const QLineEdit* box)
{
    return box->text().toUtf8();
}

} // namespace

double FrmInfFileContens::NumericValue(const QString& text)
{
    // The same reading as every other number typed or stored in the system.
    return LeadingNumber(text);
}

std::optional<qint16> FrmInfFileContens::LineNumber(const QString& text)
{
    const double rounded = std::nearbyint(NumericValue(text)); // halves to even
    if (!(rounded >= 1 && rounded <= MaxLine))
        return std::nullopt;
    return qint16(rounded);
}

QString FrmInfFileContens::HelpTopic()
{
    return u"html\\ConteudoFileInf.htm"_s;
}

FrmInfFileContens::FrmInfFileContens(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"FrmInfFileContens"_s);
    setWindowTitle(u"Information Files Contents"_s);
    setModal(true);
    buildControls();
    LoadTextValues();
    // F1 and Esc belong to the window whichever control has the focus.
    qApp->installEventFilter(this);
}

FrmInfFileContens::~FrmInfFileContens()
{
    qApp->removeEventFilter(this);
}

void FrmInfFileContens::buildControls()
{
    auto* main = new QVBoxLayout(this);
    main->setSizeConstraint(QLayout::SetFixedSize);

    LblProfile = AddHeaderBand(this, main, QStyle::SP_FileDialogContentsView,
                               u"Information Files Contents"_s);

    // One item: label, line box, "Between:", first separator, "And", second.
    const auto itemFrame = [](const QString& title, const QString& lineCaption,
                              const QString& prefix, QWidget* parent, QLineEdit*& line,
                              QLineEdit*& sep1, QLineEdit*& sep2) {
        auto* frame = new QGroupBox(title, parent);
        auto* grid = new QGridLayout(frame);
        line = NewLineEdit(u"Txt"_s + prefix + u"Lin"_s, LineLimit, frame);
        sep1 = NewLineEdit(u"Txt"_s + prefix + u"1Sep"_s, SepLimit, frame);
        sep2 = NewLineEdit(u"Txt"_s + prefix + u"2Sep"_s, SepLimit, frame);
        line->setFixedWidth(40);
        sep1->setFixedWidth(90);
        sep2->setFixedWidth(90);
        auto* lineLabel = new QLabel(lineCaption, frame);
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
                              TxtAdressLin, TxtAdress1Sep, TxtAdress2Sep);
    auto* file = itemFrame(u"Attachment File"_s, u"L&ine N"_s + ordinal + u" :"_s, u"File"_s,
                           required, TxtFileLin, TxtFile1Sep, TxtFile2Sep);
    ChkDeleteInterchange = new QCheckBox(u"&Delete After Processing"_s, file);
    ChkDeleteInterchange->setObjectName(u"ChkDeleteInterchange"_s);
    static_cast<QGridLayout*>(file->layout())->addWidget(ChkDeleteInterchange, 1, 0, 1, 6);
    requiredRow->addWidget(address, 0, Qt::AlignTop);
    requiredRow->addWidget(file, 0, Qt::AlignTop);
    main->addWidget(required);

    auto* optional = new QGroupBox(u"Optional"_s, this);
    auto* optionalRow = new QHBoxLayout(optional);
    optionalRow->addWidget(itemFrame(u"Subject"_s, u"Li&ne N"_s + ordinal + u" :"_s, u"Subject"_s,
                                     optional, TxtSubjectLin, TxtSubject1Sep, TxtSubject2Sep),
                           0, Qt::AlignTop);
    optionalRow->addWidget(itemFrame(u"Message Text"_s, u"Lin&e N"_s + ordinal + u" :"_s, u"Msg"_s,
                                     optional, TxtMsgLin, TxtMsg1Sep, TxtMsg2Sep),
                           0, Qt::AlignTop);
    main->addWidget(optional);

    // What the layout takes out of a sample file.
    auto* preview = new QGroupBox(u"Preview"_s, this);
    auto* previewGrid = new QGridLayout(preview);
    CmdSampleFile = new QPushButton(u"Sample file..."_s, preview);
    CmdSampleFile->setObjectName(u"CmdSampleFile"_s);
    CmdSampleFile->setAutoDefault(false);
    LblSampleFile = new QLabel(preview);
    LblSampleFile->setObjectName(u"LblSampleFile"_s);
    LblSampleFile->setTextFormat(Qt::PlainText);
    LblSampleFile->setText(u"No sample file chosen."_s);
    LblPreviewAddress = previewLabel(u"LblPreviewAddress"_s, preview);
    LblPreviewFile = previewLabel(u"LblPreviewFile"_s, preview);
    LblPreviewSubject = previewLabel(u"LblPreviewSubject"_s, preview);
    LblPreviewMessage = previewLabel(u"LblPreviewMessage"_s, preview);
    previewGrid->addWidget(CmdSampleFile, 0, 0);
    previewGrid->addWidget(LblSampleFile, 0, 1, 1, 3);
    previewGrid->addWidget(new QLabel(u"Address:"_s, preview), 1, 0);
    previewGrid->addWidget(LblPreviewAddress, 1, 1);
    previewGrid->addWidget(new QLabel(u"Attachment File:"_s, preview), 1, 2);
    previewGrid->addWidget(LblPreviewFile, 1, 3);
    previewGrid->addWidget(new QLabel(u"Subject:"_s, preview), 2, 0);
    previewGrid->addWidget(LblPreviewSubject, 2, 1);
    previewGrid->addWidget(new QLabel(u"Message Text:"_s, preview), 2, 2);
    previewGrid->addWidget(LblPreviewMessage, 2, 3);
    main->addWidget(preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOK = new QPushButton(u"OK"_s, this);
    cmdOK->setObjectName(u"cmdOK"_s);
    cmdCancel = new QPushButton(u"Cancel"_s, this);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    cmdCancel->setAutoDefault(false);
    cmdHelp = new QPushButton(u"Help"_s, this);
    cmdHelp->setObjectName(u"cmdHelp"_s);
    cmdHelp->setAutoDefault(false);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdHelp);
    main->addLayout(buttons);

    // The layout's own controls first, in their order; the preview's
    // button after them.
    QWidget* order[] = {
        TxtAdressLin, TxtAdress1Sep,        TxtAdress2Sep, TxtFileLin,     TxtFile1Sep,
        TxtFile2Sep,  ChkDeleteInterchange, TxtSubjectLin, TxtSubject1Sep, TxtSubject2Sep,
        TxtMsgLin,    TxtMsg1Sep,           TxtMsg2Sep,    cmdOK,          cmdCancel,
        cmdHelp,      CmdSampleFile};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    for (QLineEdit* box : findChildren<QLineEdit*>())
        connect(box, &QLineEdit::textChanged, this, &FrmInfFileContens::updatePreview);
    connect(cmdOK, &QPushButton::clicked, this, &FrmInfFileContens::save);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdHelp, &QPushButton::clicked, this, &FrmInfFileContens::openHelp);
    connect(CmdSampleFile, &QPushButton::clicked, this, &FrmInfFileContens::chooseSample);
}

void FrmInfFileContens::LoadTextValues()
{
    const auto line = [](QLineEdit* box, qint16 value) {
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
    line(TxtAdressLin, AuxValues.AddressLine);
    sep(TxtAdress1Sep, AuxValues.AddressSep1);
    sep(TxtAdress2Sep, AuxValues.AddressSep2);
    line(TxtFileLin, AuxValues.FileLine);
    sep(TxtFile1Sep, AuxValues.FileSep1);
    sep(TxtFile2Sep, AuxValues.FileSep2);
    line(TxtSubjectLin, AuxValues.SubjectLine);
    sep(TxtSubject1Sep, AuxValues.SubjectSep1);
    sep(TxtSubject2Sep, AuxValues.SubjectSep2);
    line(TxtMsgLin, AuxValues.MsgLine);
    sep(TxtMsg1Sep, AuxValues.MsgSep1);
    sep(TxtMsg2Sep, AuxValues.MsgSep2);
    ChkDeleteInterchange->setChecked(AuxValues.DeleteAttachment == 1);
}

void FrmInfFileContens::pointAt(QLineEdit* box)
{
    MessageBoxes::Show(box->objectName().endsWith(u"Lin"_s) ? InvalidLine : InvalidSep,
                       MessageBoxes::Icon::Exclamation);
    box->selectAll();
    box->setFocus(Qt::OtherFocusReason);
}

bool FrmInfFileContens::TesteParams()
{
    struct Item
    {
        QLineEdit* line;
        QLineEdit* sep1;
        QLineEdit* sep2;
        bool required;
    };
    const Item items[] = {{TxtAdressLin, TxtAdress1Sep, TxtAdress2Sep, true},
                          {TxtFileLin, TxtFile1Sep, TxtFile2Sep, true},
                          {TxtSubjectLin, TxtSubject1Sep, TxtSubject2Sep, false},
                          {TxtMsgLin, TxtMsg1Sep, TxtMsg2Sep, false}};
    for (const Item& item : items) {
        if (!item.required && item.line->text().isEmpty() && item.sep1->text().isEmpty() &&
            item.sep2->text().isEmpty())
            continue;
        // Not only 0: a negative line, a fraction that rounds to 0 or a number
        // beyond the field names no line, and would be stored wrong.
        QLineEdit* wrong = !LineNumber(item.line->text()) ? item.line
                           : item.sep1->text().isEmpty()  ? item.sep1
                           : item.sep2->text().isEmpty()  ? item.sep2
                                                          : nullptr;
        if (wrong) {
            pointAt(wrong);
            return false;
        }
    }
    return true;
}

void FrmInfFileContens::save()
{
    if (!TesteParams())
        return;
    const auto line = [](const QLineEdit* box) { return LineNumber(box->text()).value_or(0); };
    AuxValuesRecord values;
    values.AddressLine = line(TxtAdressLin);
    values.AddressSep1 = textOf(TxtAdress1Sep);
    values.AddressSep2 = textOf(TxtAdress2Sep);
    values.FileLine = line(TxtFileLin);
    values.FileSep1 = textOf(TxtFile1Sep);
    values.FileSep2 = textOf(TxtFile2Sep);
    values.SubjectLine = line(TxtSubjectLin);
    values.SubjectSep1 = textOf(TxtSubject1Sep);
    values.SubjectSep2 = textOf(TxtSubject2Sep);
    values.MsgLine = line(TxtMsgLin);
    values.MsgSep1 = textOf(TxtMsg1Sep);
    values.MsgSep2 = textOf(TxtMsg2Sep);
    values.DeleteAttachment = ChkDeleteInterchange->isChecked() ? 1 : 0;
    AuxValues = values;
    accept();
}

void FrmInfFileContens::openHelp()
{
    HelpViewer::Open(HelpTopic());
}

void FrmInfFileContens::chooseSample()
{
    const QStringList filters = {u"Information files (*.inf *.INF)"_s, u"All files (*)"_s};
    QString selected = filters.first();
    const QString fileName = FileDialogs::current().openFileName(
        this, u"Sample information file"_s, SampleFile, filters, selected, true);
    if (!fileName.isEmpty())
        loadSample(fileName);
}

void FrmInfFileContens::loadSample(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile() || !info.isReadable()) {
        SampleFile.clear();
        LblSampleFile->setText(u"The sample file cannot be read."_s);
        LblSampleFile->setToolTip(QString());
    } else {
        SampleFile = fileName;
        LblSampleFile->setText(info.fileName());
        LblSampleFile->setToolTip(fileName);
    }
    updatePreview();
}

void FrmInfFileContens::updatePreview()
{
    const auto show = [this](QLabel* label, const QLineEdit* line, const QLineEdit* sep1,
                             const QLineEdit* sep2) {
        const auto lineNo = LineNumber(line->text());
        // Read afresh each time, as the agent reads, so that a sample being
        // edited elsewhere is shown as it now stands.
        const QString value =
            !SampleFile.isEmpty() && lineNo
                ? MdlInfFiles::ReadInfField(SampleFile, *lineNo, textOf(sep1), textOf(sep2))
                : QString();
        label->setText(value);
        // The whole value where the box cuts it short; as markup only once
        // escaped, since tool tips take any text that looks like markup as such.
        label->setToolTip(value.isEmpty() ? QString()
                                          : u"<p>"_s + value.toHtmlEscaped() + u"</p>"_s);
    };
    show(LblPreviewAddress, TxtAdressLin, TxtAdress1Sep, TxtAdress2Sep);
    show(LblPreviewFile, TxtFileLin, TxtFile1Sep, TxtFile2Sep);
    show(LblPreviewSubject, TxtSubjectLin, TxtSubject1Sep, TxtSubject2Sep);
    show(LblPreviewMessage, TxtMsgLin, TxtMsg1Sep, TxtMsg2Sep);
}

bool FrmInfFileContens::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            openHelp();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            cmdCancel->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::unique_ptr<FrmInfFileContens> FrmInfFileContens::Create(QWidget* parent)
{
    return std::unique_ptr<FrmInfFileContens>(new FrmInfFileContens(parent));
}

void FrmInfFileContens::Show(QWidget* parent)
{
    const auto form = Create(parent);
    form->exec();
}
