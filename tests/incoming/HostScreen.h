#pragma once
// The screen of the host's X display as its user sees and touches it.

#include <QPoint>
#include <QString>

// Saves the whole screen as Name in the test's output folder; false when not saved.
bool saveScreen(const QString& display, const QString& name);
// A press and release of the first button at P.
bool clickAt(const QString& display, const QPoint& P);
// A top-level window of that title is mapped and viewable on the display.
bool windowShown(const QString& display, const QString& title);
// Raises that window above the others, as a window manager keeps a dialog above its window.
bool raiseWindow(const QString& display, const QString& title);
