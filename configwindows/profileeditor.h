#pragma once

#include "configwindows_export.h"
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
// PendingLayout. Only OK writes, and only after every page and the layout pass
// their checks.
class CONFIGWINDOWS_EXPORT ProfileEditor : public QDialog
{
    Q_OBJECT

public:
    // Both show the window modally and return once it has closed; the caller
    // then reads ProfileEditCancelled.
    static void AddProfile(QWidget* parent = nullptr);
    // `recordNumber` is the record number of a profile in use. When it cannot be read
    // the user is told and no window opens.
    static void EditProfile(qint32 recordNumber, QWidget* parent = nullptr);

    // The same windows, ready but not shown, so that a test (or a caller with
    // its own event loop) can drive them. CreateForEdit gives nullptr after
    // the read error.
    static std::unique_ptr<ProfileEditor> CreateForAdd(QWidget* parent = nullptr);
    static std::unique_ptr<ProfileEditor> CreateForEdit(qint32 recordNumber,
                                                        QWidget* parent = nullptr);

    // Shows the information-file layout editor modally over `parent`; by
    // default LayoutEditor::Show. Empty: nothing opens.
    static std::function<void(QWidget* parent)> LayoutEditorOpener;

    // The help topic of the page in view.
    QString HelpTopic() const;

    ~ProfileEditor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ProfileEditor(QWidget* parent);

    void buildControls();
    void setCaption(const QString& caption);
    void openHelp();
    void browse(QLineEdit* box, const QString& title);
    void startMailProfiles();
    void openLayoutEditor();
    void cancel();
    void save();

    bool checkMessagingPage();
    bool checkInboundPage();
    bool checkOutboundPage();
    bool checkLayoutIsSet();
    // Chooses the page, selects the box's text (unless `focusOnly`) and gives
    // it the focus, so that the message that follows points at it.
    void pointAt(int tab, QLineEdit* box, bool focusOnly = false);

    enum class Mode
    {
        Add = 1,
        Edit = 2
    };
    Mode m_mode = Mode::Add;
    qint32 m_recordNumber = 0;

    QLabel* m_header = nullptr;
    TabPages m_tabs;

    QLineEdit* m_profileName = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_mailProfilesButton = nullptr;
    QCheckBox* m_active = nullptr;

    QLineEdit* m_inboundFolder = nullptr;
    QPushButton* m_inboundFolderButton = nullptr;
    QLineEdit* m_inboundFileType = nullptr;
    QCheckBox* m_createResultFiles = nullptr;
    QLineEdit* m_resultFileType = nullptr;

    QLineEdit* m_outboundFolder = nullptr;
    QPushButton* m_outboundFolderButton = nullptr;
    QLineEdit* m_infoFileType = nullptr;
    QPushButton* m_layoutButton = nullptr;
    QRadioButton* m_deleteInfoFiles = nullptr;
    QRadioButton* m_renameInfoFiles = nullptr;
    QLineEdit* m_renamedFileType = nullptr;

    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;
};
