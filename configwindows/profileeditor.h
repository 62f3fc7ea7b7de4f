#pragma once

#include "pwsetuplib_export.h"
#include "tabpages.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The profile editor: one new profile or one existing profile of the profile
// file, on three pages (messaging, inbound, outbound). The information-file
// layout is edited in the layout editor and reaches this window through
// AuxValues. Only OK writes, and only after every page and the layout pass
// their checks.
class PWSETUPLIB_EXPORT FrmConfigPrf : public QDialog
{
    Q_OBJECT

public:
    // Both show the window modally and return once it has closed; the caller
    // then reads ProfileEditCancelled.
    static void AddProfile(QWidget* parent = nullptr);
    // `Pos` is the record number of a profile in use. When it cannot be read
    // the user is told and no window opens.
    static void EditProfile(qint32 Pos, QWidget* parent = nullptr);

    // The same windows, ready but not shown, so that a test (or a caller with
    // its own event loop) can drive them. CreateForEdit gives nullptr after
    // the read error.
    static std::unique_ptr<FrmConfigPrf> CreateForAdd(QWidget* parent = nullptr);
    static std::unique_ptr<FrmConfigPrf> CreateForEdit(qint32 Pos, QWidget* parent = nullptr);

    // Shows the information-file layout editor modally over `parent`; by
    // default FrmInfFileContens::Show. Empty: nothing opens.
    static std::function<void(QWidget* parent)> LayoutEditorOpener;

    // The help topic of the page in view.
    QString HelpTopic() const;

    ~FrmConfigPrf() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrmConfigPrf(QWidget* parent);

    void buildControls();
    void setCaption(const QString& caption);
    void openHelp();
    void browse(QLineEdit* box, const QString& title);
    void startMailProfiles();
    void openLayoutEditor();
    void cancel();
    void save();

    bool TesteParamsMessaging();
    bool TesteParamsInbound();
    bool TesteParamsOutbound();
    bool TesteInfFileContens();
    // Chooses the page, selects the box's text (unless `focusOnly`) and gives
    // it the focus, so that the message that follows points at it.
    void pointAt(int tab, QLineEdit* box, bool focusOnly = false);

    enum class Mode
    {
        Add = 1,
        Edit = 2
    };
    Mode EditMode = Mode::Add;
    qint32 EditPos = 0;

    QLabel* LblProfile = nullptr;
    TabPages Tabs;

    QLineEdit* TxtProfileName = nullptr;
    QLineEdit* TxtPws = nullptr;
    QPushButton* CmdWinMsging = nullptr;
    QCheckBox* ChkPrfEnabled = nullptr;

    QLineEdit* TxtInBoundDir = nullptr;
    QPushButton* Command1 = nullptr;
    QLineEdit* TxtFilesInbound = nullptr;
    QCheckBox* ChkCreateInfFileForInMsgs = nullptr;
    QLineEdit* TxtFilesRES = nullptr;

    QLineEdit* TxtOutBoundDir = nullptr;
    QPushButton* Command2 = nullptr;
    QLineEdit* TxtFilesOutbound = nullptr;
    QPushButton* CmdInfFileContens = nullptr;
    QRadioButton* OptFlesInfDelete = nullptr;
    QRadioButton* OptFlesInfRename = nullptr;
    QLineEdit* TxtFilesInfRenamed = nullptr;

    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdHelp = nullptr;
};
