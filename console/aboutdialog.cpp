/*
 * Builds the modal About window at a fixed size. A 96-pixel product picture sits on the left. The
 * right column holds a title row, with a 32-pixel icon and the bold navy name, and an OK button
 * that stretches push to the bottom-right. Both pictures come from one SVG icon drawn at two
 * sizes.
 */
#include "aboutdialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"frmAbout"_s);
    setWindowTitle(u"Abaut Postwick V2.0"_s);
    setModal(true);

    const QIcon product(u":/pictures/postwick.svg"_s);
    auto* main = new QHBoxLayout(this);
    // The dialog takes the layout's size hint and keeps it, so the user cannot resize it.
    main->setSizeConstraint(QLayout::SetFixedSize);

    auto* picture = new QLabel(this);
    picture->setObjectName(u"Image1"_s);
    picture->setPixmap(product.pixmap(96, 96));
    picture->setAlignment(Qt::AlignTop);
    main->addWidget(picture);

    auto* right = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(u"Image2"_s);
    icon->setPixmap(product.pixmap(32, 32));
    titleRow->addWidget(icon);
    auto* label = new QLabel(u"Postwick V2.0"_s, this);
    label->setObjectName(u"Label1"_s);
    QFont font(u"Arial"_s);
    font.setPointSizeF(15.75);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(u"color: #000080;"_s);
    titleRow->addWidget(label);
    titleRow->addStretch();
    right->addLayout(titleRow);
    // This stretch keeps the title at the top and the button row at the bottom.
    right->addStretch();

    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"cmdOK"_s);
    // Enter presses OK.
    ok->setDefault(true);
    // Esc rejects a QDialog already, so OK is also the cancel button.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    right->addLayout(buttons);
    main->addLayout(right);
}
