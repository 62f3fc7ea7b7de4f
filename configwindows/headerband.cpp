/*
 * Builds the header band: a framed panel in the base colour, a 32-pixel standard icon, and a bold
 * 12-point label that takes the spare width. The frame is parented to the window and the picture
 * and label to the frame; only the label is returned.
 */
#include "headerband.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

using namespace Qt::StringLiterals;

QLabel* AddHeaderBand(QWidget* window, QBoxLayout* layout, QStyle::StandardPixmap icon,
                      const QString& text, const HeaderBandNames& names)
{
    auto* header = new QFrame(window);
    header->setObjectName(names.frame);
    header->setAutoFillBackground(true);
    // With autofill on, the frame is painted in the Base colour rather than showing the window's
    // own background.
    header->setBackgroundRole(QPalette::Base);
    header->setFrameShape(QFrame::StyledPanel);
    auto* headerLayout = new QHBoxLayout(header);
    auto* picture = new QLabel(header);
    picture->setObjectName(names.picture);
    picture->setPixmap(window->style()->standardIcon(icon).pixmap(32, 32));
    auto* label = new QLabel(text, header);
    label->setObjectName(names.label);
    label->setFont(QFont(u"Arial"_s, 12, QFont::Bold));
    headerLayout->addWidget(picture);
    headerLayout->addWidget(label, 1);
    layout->addWidget(header);
    return label;
}
