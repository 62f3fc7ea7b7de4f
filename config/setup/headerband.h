#pragma once

#include <QStyle>

class QBoxLayout;
class QLabel;
class QWidget;

// The band across the top of the configuration windows: an icon and the
// bold label LblProfile with `text`. Added to `layout`; returns the label.
QLabel* AddHeaderBand(QWidget* window, QBoxLayout* layout, QStyle::StandardPixmap icon,
                      const QString& text);
