#pragma once

#include "configwindows_export.h"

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
// message text stand. It works on PendingLayout only: it shows it when it
// opens and replaces it on OK; any other way out leaves it as it was.
//
// Beyond the layout itself, the user may open a sample information file and
// watch what the layout in the boxes would take out of it.
class CONFIGWINDOWS_EXPORT LayoutEditor : public QDialog
{
    Q_OBJECT

public:
    // Shows the window modally over `parent` and returns once it has closed.
    static void Show(QWidget* parent = nullptr);
    // The same window, filled from PendingLayout but not shown.
    static std::unique_ptr<LayoutEditor> Create(QWidget* parent = nullptr);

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

    ~LayoutEditor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LayoutEditor(QWidget* parent);

    void buildControls();
    void loadLayout();
    bool checkLayout();
    void pointAt(QLineEdit* box);
    void save();
    void openHelp();
    void chooseSample();
    void loadSample(const QString& fileName);
    void updatePreview();

    QLabel* m_header = nullptr;

    QLineEdit* m_addressLine = nullptr;
    QLineEdit* m_addressSep1 = nullptr;
    QLineEdit* m_addressSep2 = nullptr;
    QLineEdit* m_fileLine = nullptr;
    QLineEdit* m_fileSep1 = nullptr;
    QLineEdit* m_fileSep2 = nullptr;
    QCheckBox* m_deleteAttachment = nullptr;
    QLineEdit* m_subjectLine = nullptr;
    QLineEdit* m_subjectSep1 = nullptr;
    QLineEdit* m_subjectSep2 = nullptr;
    QLineEdit* m_messageLine = nullptr;
    QLineEdit* m_messageSep1 = nullptr;
    QLineEdit* m_messageSep2 = nullptr;

    QPushButton* m_sampleButton = nullptr;
    QLabel* m_sampleName = nullptr;
    QLabel* m_previewAddress = nullptr;
    QLabel* m_previewFile = nullptr;
    QLabel* m_previewSubject = nullptr;
    QLabel* m_previewMessage = nullptr;

    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;

    // The sample information file; empty while none is open.
    QString m_sampleFile;
};
