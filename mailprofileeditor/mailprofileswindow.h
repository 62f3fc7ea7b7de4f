#pragma once

#include "mailprofilestore.h"

#include <QWidget>

class QListWidget;
class QPushButton;

// The list of messaging profiles with Add, Edit, Remove and Close.
class MailProfilesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MailProfilesWindow(QWidget* parent = nullptr);

    void reload(const QString& select = {});

private:
    void addProfile();
    void editProfile();
    void removeProfile();
    void updateButtons();

    MailProfileStore m_store;
    QListWidget* m_list;
    QPushButton* m_edit;
    QPushButton* m_remove;
};
