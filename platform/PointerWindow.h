#pragma once
// What the desktop says about the window under the mouse pointer and the active window: its
// id, its WM_CLASS (instance and class), its name and whether the window manager types it as
// the desktop. Used to tell a drop on the desktop from a drop on a file manager.

#include <QString>

namespace corvane::platform {

struct PointerWindowFacts {
  quintptr window = 0;  // the top-level window (0: the pointer is over the root window)
  QString instance;     // WM_CLASS, first part
  QString className;    // WM_CLASS, second part
  QString name;         // _NET_WM_NAME, else WM_NAME
  bool desktopType = false;  // _NET_WM_WINDOW_TYPE holds _NET_WM_WINDOW_TYPE_DESKTOP
};

// The top-level window under the pointer on this process's display. False when the display
// cannot be opened.
bool windowUnderPointer(PointerWindowFacts& facts);
// The window the window manager names active (_NET_ACTIVE_WINDOW). False when there is none.
bool activeWindow(PointerWindowFacts& facts);

}  // namespace corvane::platform
