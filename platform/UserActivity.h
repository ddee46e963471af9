#pragma once
// Keeps the desktop session awake: one synthetic pointer event at the pointer's own place,
// which the X server counts as user activity (screen saver and idle time start again)
// without moving anything.

#include <QString>

namespace corvane::platform {

// On the display named by Display (DISPLAY when empty). False when the display cannot be
// opened or has no XTest.
bool simulateUserActivity(const QString& Display = QString());

}  // namespace corvane::platform
