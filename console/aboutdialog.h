#pragma once

#include <QDialog>

// The About window: product picture, name and version, OK.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
};
