#pragma once
// Windows of the X display that are not ours, and Xlib's error handling.
//
// Xlib reports a protocol error (a window id that names no window, ...) through one handler
// for the whole process, whose default ends the process. XErrorTrap replaces it for one
// connection for a scope: traps of different threads take turns (a process-wide lock), a
// trap inside a trap on the same thread nests, and the handler that was there before comes
// back when the trap ends. Errors of other connections pass on to that handler. The
// connection must stay open until its trap ends.

#include <QString>

struct _XDisplay;

namespace corvane::platform {

class XErrorTrap {
 public:
  explicit XErrorTrap(_XDisplay* display);
  // Collects what is still in flight, then restores the previous handler.
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer every request sent so far; the first error code raised
  // on the connection inside the trap (0: none).
  int sync();
  int errorCode() const { return error_; }

  // Xlib's handler while traps are active (event: the XErrorEvent).
  static int handle(_XDisplay* display, void* event);

 private:
  _XDisplay* display_;
  XErrorTrap* outer_;
  void* previous_;  // the handler before this trap
  int error_ = 0;
};

// Raises a window of another program on the display (empty: this process's display) and
// asks the window manager to activate it. False when the display cannot be opened or the id
// names no window there.
bool activateForeignWindow(quintptr windowId, const QString& display = QString());

// Raises the top-level window `windowId` of this process (on the display of this process's
// session) when a viewable top-level window of a program this process started lies above it,
// so that a question stays in front of the program's own windows that appear after it, also
// where no window manager keeps it there. Windows of other programs are left alone, and so are
// this process's own (its toolkit stacks them). True when it raised the window.
bool raiseAboveOwnLaterWindows(quintptr windowId);

// The connection to the X server (an xcb_connection_t, as Qt's X11 platform gives it) broke:
// the server ended or the session closed under it. False for none.
bool xcbConnectionBroken(void* connection);

}  // namespace corvane::platform
