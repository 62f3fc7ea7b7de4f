#pragma once

#include "mailprofilestore.h"

#include <QWidget>

class QListWidget;
class QPushButton;

// The list of messaging profiles with Add, Edit, Remove and Close.
class MailProfilesForm : public QWidget
{
    Q_OBJECT

public:
    explicit MailProfilesForm(QWidget* parent = nullptr);

    void reload(const QString& select = {});

private:
    void onAdd();
    void onEdit();
    void onRemove();
    void updateButtons();

    MailProfileStore m_store;
    QListWidget* m_list;
    QPushButton* m_edit;
    QPushButton* m_remove;
};
