#pragma once

#include "configwindows_export.h"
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
class CONFIGWINDOWS_EXPORT ConfigurationWindow : public QDialog
{
    Q_OBJECT

public:
    // The window after loading, not shown, so that a test or a caller with
    // its own event loop can drive it. nullptr when the profile file's path
    // cannot be resolved (the user has been told).
    static std::unique_ptr<ConfigurationWindow> Create(QWidget* parent = nullptr);

    // The help topic of the tab in view.
    QString HelpTopic() const;

    ~ConfigurationWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ConfigurationWindow(QWidget* parent);

    void buildControls();
    void openHelp();

    void loadSettings();
    bool saveSettings();
    bool checkSettings();
    void loadProfiles();
    void updateProfileButtons();

    void applyStopAfterProcessing();
    void chooseLogFile();
    void addProfile();
    void editProfile();
    void removeProfile();
    void profileTicked(QListWidgetItem* item);
    void reloadProfiles();
    void saveAndClose();

    QLabel* m_header = nullptr;
    TabPages m_tabs;

    QCheckBox* m_stopAfterProcessing = nullptr;
    QCheckBox* m_showErrorMessages = nullptr;
    QCheckBox* m_startAutomatically = nullptr;
    QCheckBox* m_startMinimized = nullptr;
    QLineEdit* m_interval = nullptr;
    QComboBox* m_intervalUnit = nullptr;
    QCheckBox* m_useLogFile = nullptr;
    QLineEdit* m_logFile = nullptr;
    QPushButton* m_logFileButton = nullptr;

    QListWidget* m_profiles = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_removeButton = nullptr;

    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;
};
