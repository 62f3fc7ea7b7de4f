#pragma once

#include <QDialog>

// The About window: product picture, name and version, OK.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);
};
