#pragma once

#include "sampleconfig.h"

#include <QString>

class QWidget;

// Opens every configuration window on the sample configuration and writes a
// picture of each into one folder.
class WindowShots
{
public:
    WindowShots(const SampleConfig& sample, const QString& outFolder);

    // Takes every picture; false when any window could not be opened or any
    // picture written (the others are still taken).
    bool takeAll();

private:
    void mainWindow();
    void profileEditor();
    void layoutEditor();
    void mailProfiles();
    void help();
    void console();

    // Shows `window`, waits until it is on the screen and writes it as
    // NAME.png; the window is left open.
    void shoot(QWidget* window, const QString& name);
    void problem(const QString& text);

    const SampleConfig& m_sample;
    QString m_outFolder;
    bool m_ok = true;
};
