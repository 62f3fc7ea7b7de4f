#pragma once

#include <QString>
#include <QStyle>

class QBoxLayout;
class QLabel;
class QWidget;

// The band across the top of the configuration windows: a framed icon and a
// bold label with `text`. Added to `layout`; returns the label. The names are
// the objectNames of the frame, the picture and the label.
struct HeaderBandNames
{
    QString frame;
    QString picture;
    QString label = QStringLiteral("LblProfile");
};
QLabel* AddHeaderBand(QWidget* window, QBoxLayout* layout, QStyle::StandardPixmap icon,
                      const QString& text, const HeaderBandNames& names = {});
