#pragma once

#include "pwsetuplib_export.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The layout editor: where, in the information files of the profile open in
// the profile editor, the address, the file to attach, the subject and the
// message text stand. It works on AuxValues only: it shows them when it opens
// and replaces them on OK; any other way out leaves them as they were.
//
// Beyond the layout itself, the user may open a sample information file and
// watch what the layout in the boxes would take out of it.
class PWSETUPLIB_EXPORT FrmInfFileContens : public QDialog
{
    Q_OBJECT

public:
    // Shows the window modally over `parent` and returns once it has closed.
    static void Show(QWidget* parent = nullptr);
    // The same window, filled from AuxValues but not shown.
    static std::unique_ptr<FrmInfFileContens> Create(QWidget* parent = nullptr);

    // The number a line box holds, read the way users of the old tool typed
    // it: blanks anywhere are ignored, then an optional sign, digits with an
    // optional fraction and exponent are taken from the start; the reading
    // stops at the first character that cannot continue the number. Text
    // that does not begin with a number is 0.
    static double NumericValue(const QString& text);
    // The line number a box stands for: NumericValue rounded to the nearest
    // integer, halves to even. Empty when that is not a line of a file (0 or
    // a negative number) or is more than the 3-character box can show again
    // (above 999; this also keeps it inside the 16-bit field).
    static std::optional<qint16> LineNumber(const QString& text);

    // The help topic of the window.
    static QString HelpTopic();

    ~FrmInfFileContens() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrmInfFileContens(QWidget* parent);

    void buildControls();
    void LoadTextValues();
    bool TesteParams();
    void pointAt(QLineEdit* box);
    void save();
    void openHelp();
    void chooseSample();
    void loadSample(const QString& fileName);
    void updatePreview();

    QLabel* LblProfile = nullptr;

    QLineEdit* TxtAdressLin = nullptr;
    QLineEdit* TxtAdress1Sep = nullptr;
    QLineEdit* TxtAdress2Sep = nullptr;
    QLineEdit* TxtFileLin = nullptr;
    QLineEdit* TxtFile1Sep = nullptr;
    QLineEdit* TxtFile2Sep = nullptr;
    QCheckBox* ChkDeleteInterchange = nullptr;
    QLineEdit* TxtSubjectLin = nullptr;
    QLineEdit* TxtSubject1Sep = nullptr;
    QLineEdit* TxtSubject2Sep = nullptr;
    QLineEdit* TxtMsgLin = nullptr;
    QLineEdit* TxtMsg1Sep = nullptr;
    QLineEdit* TxtMsg2Sep = nullptr;

    QPushButton* CmdSampleFile = nullptr;
    QLabel* LblSampleFile = nullptr;
    QLabel* LblPreviewAddress = nullptr;
    QLabel* LblPreviewFile = nullptr;
    QLabel* LblPreviewSubject = nullptr;
    QLabel* LblPreviewMessage = nullptr;

    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdHelp = nullptr;

    // The sample information file; empty while none is open.
    QString SampleFile;
};
