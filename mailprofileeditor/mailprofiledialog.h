#pragma once

#include "mailprofilestore.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

// Adds or edits one messaging profile. OK checks the fields and writes the
// profile; the dialog stays open when either fails.
class MailProfileDialog : public QDialog
{
    Q_OBJECT

public:
    // `originalName` empty: a new profile.
    MailProfileDialog(MailProfileStore& store, const QString& originalName,
                      QWidget* parent = nullptr);

    void setFields(const MailProfileFields& fields);
    MailProfileFields fields() const;
    // The name the profile was saved under, once accepted.
    QString savedName() const { return m_savedName; }

private:
    void applyIncomingKind();
    void applyOutgoingKind();
    void updateEnabled();
    bool showProblem(const std::optional<MailProfileProblem>& problem);
    void save();
    void tryLogon();
    void browseFolder(QLineEdit* target);
    void browseCaFile();

    MailProfileStore& m_store;
    QString m_originalName;
    QString m_savedName;

    QLineEdit* m_name;
    QComboBox* m_inKind;
    QLineEdit* m_inHost;
    QSpinBox* m_inPort;
    QLineEdit* m_inUser;
    QLineEdit* m_inFolder;
    QToolButton* m_inBrowse;
    QComboBox* m_outKind;
    QLineEdit* m_outHost;
    QSpinBox* m_outPort;
    QLineEdit* m_outUser;
    QLineEdit* m_outFolder;
    QToolButton* m_outBrowse;
    QLineEdit* m_from;
    QLineEdit* m_displayName;
    QCheckBox* m_tlsVerify;
    QCheckBox* m_allowPlainText;
    QLineEdit* m_caFile;
    QSpinBox* m_timeout;
    QLineEdit* m_proxy;
    QLineEdit* m_testPassword;
    QPushButton* m_test;
};
