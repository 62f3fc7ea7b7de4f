#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// Finds a window's controls by their objectName, as the tests of every window
// do. A missing control ends the test run: the test cannot go on without it.
template <class T = QWidget>
T* control(const QWidget* form, const QString& name)
{
    T* found = form->findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

inline void clickControl(const QWidget* form, const QString& name)
{
    control<QAbstractButton>(form, name)->click();
}
