#pragma once
// Keyboard layouts: the active XKB layout of the display.

#include <QString>

struct _XDisplay;

namespace corvane::platform {

// The name of the layout of the active XKB group on the display (DISPLAY when empty), as
// the server's rules name it ("us", "de", ...); empty without a display or on any error.
QString activeKeyboardLayout(const QString& display = QString());
// The same on a display connection already open.
QString activeKeyboardLayoutOf(::_XDisplay* dpy);

}  // namespace corvane::platform
