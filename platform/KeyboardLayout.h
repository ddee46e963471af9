#pragma once
// Keyboard layouts: the XKB layouts of a display and its active group.

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

struct _XDisplay;

namespace corvane::platform {

// The layouts of a display as the keyboard's changes are announced: one connection of its own,
// on which the server notifies a change of group (a layout switched by its shortcut), a new
// keymap and new rules names (setxkbmap). A question reads the notices that have arrived since
// the last one and asks the server nothing. Safe to use from any thread.
class KeyboardLayoutWatch {
 public:
  // DISPLAY when empty; without a display every answer is empty.
  explicit KeyboardLayoutWatch(const QString& Display = QString());
  ~KeyboardLayoutWatch();
  KeyboardLayoutWatch(const KeyboardLayoutWatch&) = delete;
  KeyboardLayoutWatch& operator=(const KeyboardLayoutWatch&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  // The layout name of an XKB group ("us", "de"), as the server's rules name it; a group past
  // the keymap's last wraps around as the server wraps it. Empty without layouts.
  QString layoutOfGroup(int Group);
  // The layout of the group that is active now.
  QString activeLayout();

  // The watch of DISPLAY shared by the callers of this process, one for each display DISPLAY
  // has named. Null without a display.
  static std::shared_ptr<KeyboardLayoutWatch> ofDisplay();

 private:
  void readNotices();  // with lock_ held
  bool connectionHolds();  // with lock_ held
  QString layoutOf(int Group) const;
  void readLayouts();
  void readGroup();

  std::mutex lock_;
  ::_XDisplay* dpy_ = nullptr;
  bool dead_ = false;  // the display's server has closed the connection
  int xkbEvent_ = 0;
  unsigned long rulesAtom_ = 0;
  QStringList layouts_;
  int group_ = 0;
};

// The XKB group a key or pointer event was made in, from the state the event carries (the
// modifiers and the group in bits 13 and 14).
int groupOfEventState(unsigned State);

// The name of the layout of the active XKB group on the display (DISPLAY when empty), as
// the server's rules name it ("us", "de", ...); empty without a display or on any error.
// DISPLAY's answer comes from the shared watch.
QString activeKeyboardLayout(const QString& display = QString());
// The same on a display connection already open.
QString activeKeyboardLayoutOf(::_XDisplay* dpy);

}  // namespace corvane::platform
