#pragma once

#include "pwsetuplib_export.h"
#include "tabpages.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The configuration window: the global settings on the General page, written
// only by OK; the profiles on the Profiles page, where every change (adding,
// editing, removing, ticking) reaches the profile file at once and is not
// undone by Cancel.
class PWSETUPLIB_EXPORT FrmMain : public QDialog
{
    Q_OBJECT

public:
    // The window after loading, not shown, so that a test or a caller with
    // its own event loop can drive it. nullptr when the profile file's path
    // cannot be resolved (the user has been told).
    static std::unique_ptr<FrmMain> Create(QWidget* parent = nullptr);

    // The help topic of the tab in view.
    QString HelpTopic() const;

    ~FrmMain() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrmMain(QWidget* parent);

    void buildControls();
    void openHelp();

    void LoadGlobalParams();
    bool SaveGlobalParams();
    bool TesteGlobalParams();
    void Carregar_Profiles();
    void RefreshCmdsProfiles();

    void exitAfterProcessingClicked();
    void chooseLogFile();
    void addProfile();
    void editProfile();
    void removeProfile();
    void profileTicked(QListWidgetItem* item);
    void reloadProfiles();
    void ok();

    QLabel* Label1 = nullptr;
    TabPages Tabs;

    QCheckBox* ChkExitPostwick = nullptr;
    QCheckBox* ChkShowDialogErrors = nullptr;
    QCheckBox* ChkInitAuto = nullptr;
    QCheckBox* ChkInitMinimized = nullptr;
    QLineEdit* TxtPrcInterval = nullptr;
    QComboBox* CboPrcInterval = nullptr;
    QCheckBox* ChkUseLogFile = nullptr;
    QLineEdit* TxtLogFile = nullptr;
    QPushButton* CmdSetLogFile = nullptr;

    QListWidget* LstProfiles = nullptr;
    QPushButton* CmdAdicionar = nullptr;
    QPushButton* CmdEdit = nullptr;
    QPushButton* CmdDelete = nullptr;

    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdHelp = nullptr;
};
