#pragma once
// Synthetic keyboard and mouse input. The session engine speaks the Windows input model
// (virtual keys, scan codes, key and mouse flags, absolute coordinates normalised to
// 0..65535 over the primary screen); the X11 backend turns it into XTest events on the
// display's current keyboard layout.

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::platform {

// Key flags.
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;
// Mouse flags.
inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

// One input of an injection.
struct InjectedInput {
  enum class Kind : std::uint8_t { Key, Mouse };
  Kind kind = Kind::Key;
  // Key: virtual key, scan code (the UTF-16 unit with KEYEVENTF_UNICODE), flags.
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  // Mouse: position (absolute, 0..65535 over the primary screen), wheel data.
  int dx = 0;
  int dy = 0;
  int data = 0;
  std::uint32_t flags = 0;

  static InjectedInput key(std::uint16_t vk, bool down, std::uint16_t scan = 0, std::uint32_t extra = 0) {
    InjectedInput i;
    i.vk = vk;
    i.scan = scan;
    i.flags = extra | (down ? 0u : KEYEVENTF_KEYUP);
    return i;
  }
  static InjectedInput mouse(std::uint32_t flags, int dx = 0, int dy = 0, int data = 0) {
    InjectedInput i;
    i.kind = Kind::Mouse;
    i.flags = flags;
    i.dx = dx;
    i.dy = dy;
    i.data = data;
    return i;
  }
  bool down() const { return (flags & KEYEVENTF_KEYUP) == 0; }
  friend bool operator==(const InjectedInput&, const InjectedInput&) = default;
};

// Injection and the keyboard questions the injecting code asks. One thread at a time.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Injects the inputs in order as one batch; false when the display refused them.
  virtual bool sendInput(const std::vector<InjectedInput>& inputs) = 0;
  // The key that types ch in the current layout: low byte the virtual key, bit 8 Shift,
  // bit 9 Ctrl, bit 10 Alt (Ctrl and Alt together stand for AltGr); -1 when no key types it.
  virtual std::int16_t vkKeyScan(char16_t ch) = 0;
  // The scan code of a virtual key (0 when it has none).
  virtual std::uint16_t scanCodeOf(std::uint16_t vk) = 0;
  // The key state: bit 15 held down, bit 0 toggled (Caps Lock, Num Lock).
  virtual std::int16_t keyState(std::uint16_t vk) = 0;
  // Size of the primary screen in pixels: the base of the absolute mouse coordinates.
  virtual QSize primaryScreenSize() = 0;
  // A fixed pause between injections.
  virtual void pause(int ms) = 0;
  // The characters a text types after those of the next injection: keys for those the keymap
  // lacks may be bound together with those the injection needs. Holds for the next injection.
  virtual void expectText(const QString& upcoming) { (void)upcoming; }
  // The keyboard's mapping as it was before injection bound keys for characters the layout
  // lacks (the last session ended); a key held down now keeps its binding.
  virtual void restoreKeymap() {}

  // The XTest backend on display (DISPLAY when empty); null without a display or XTest.
  static std::unique_ptr<InputInjector> create(const QString& display = QString());
};

}  // namespace corvane::platform
