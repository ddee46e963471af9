#pragma once
// The keyboard table shared by both ends of a session: Windows virtual-key codes against
// X keysyms and the key positions of the evdev keyboard, and Windows layout ids (KLID)
// against XKB layout names and DOS keyboard codes. Each table is plain data, readable in
// either direction: the host turns virtual keys into X keys, the viewer X keys into
// virtual keys.

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::platform {

struct VirtualKeyEntry {
  std::uint16_t vk;       // Windows virtual-key code
  std::uint32_t keysym;   // X keysym of the key on a US layout
  std::uint8_t keycode;   // evdev key code (scan code + 8) of the key's position on a PC keyboard
  bool extended;          // carries the extended flag on Windows
};

struct KeyboardLayoutEntry {
  const char* klid;     // "00000409"
  const char* xkb;      // "us"
  const char* dosCode;  // "US"
};

// One character key of a layout as Windows names it: its X keycode (evdev + 8), virtual key and
// the characters typed without modifier, with Shift and with AltGr (0: none). Both ends of a
// session name a key of these layouts by this virtual key: the viewer from the key's place,
// the host back to the place of the key on its own keyboard.
struct LayoutKey {
  std::uint8_t XKeycode;
  std::uint8_t Vk;
  char16_t Normal;
  char16_t Shifted;
  char16_t AltGr;
};
struct KeyboardLayoutTable {
  const char* XkbLayout;  // "us", "de"
  const char* Klid;     // "00000409", "00000407"
  std::vector<LayoutKey> Keys;
};
// Every layout whose character keys the table knows (US, German, French).
const std::vector<KeyboardLayoutTable>& keyboardLayouts();
// The table of an XKB layout name; null for a layout it does not know.
const KeyboardLayoutTable* keyboardLayoutOfXkb(const QString& xkb);

std::span<const VirtualKeyEntry> virtualKeyTable();
std::span<const KeyboardLayoutEntry> keyboardLayoutTable();

// The entry of vk (its first, for the keys of the keypad that stand for others); null when the
// table has none.
const VirtualKeyEntry* findVirtualKey(std::uint16_t vk);
// The virtual key of the position keycode (0 when none); the viewer's direction.
std::uint16_t virtualKeyOfKeycode(std::uint8_t keycode);
// The virtual key that a US layout gives keysym (0 when none).
std::uint16_t virtualKeyOfKeysym(std::uint32_t keysym);
// True for the virtual keys that name a place on the keyboard, whatever the layout makes it
// type: the digit row and the punctuation keys, the key beside the left Shift included.
bool isPositionalVirtualKey(std::uint16_t vk);
// The virtual key of an X key event, from its keysym and keycode: a key at one of those places
// by its place, whatever Shift makes it type ("<" on the comma key is the comma key, "<" on
// the key beside the left Shift that key); another key by its keysym, else by its place;
// 0 when neither is known.
std::uint16_t virtualKeyOfKeyEvent(std::uint32_t keysym, std::uint32_t keycode);

// The same on a keyboard of the XKB layout xkb: a character key of a layout the table knows by
// the virtual key that layout gives it ("\u00fc" on a German keyboard is 0xBA), any other key as above.
std::uint16_t virtualKeyOfKeyEvent(std::uint32_t keysym, std::uint32_t keycode, const QString& xkb);
// The place (X keycode) of the character key vk on a keyboard of the layout xkb, and the
// character key at a place; 0 when the table knows no such key of the layout.
std::uint8_t keycodeOfLayoutKey(const QString& xkb, std::uint16_t vk);
std::uint16_t layoutKeyOfKeycode(const QString& xkb, std::uint8_t keycode);
// Layout id of an XKB layout name ("de" -> "00000407"); empty when unknown.
QString layoutIdOfXkb(const QString& xkb);
// XKB layout name of a layout id; empty when unknown.
QString xkbOfLayoutId(const QString& klid);
// DOS keyboard code of a layout id ("00000407" -> "GR"); empty when unknown.
QString dosCodeOfLayoutId(const QString& klid);

// The keysym of a Unicode character (Latin-1 keysyms are the code points, the others
// 0x01000000 + code point); 0 for control characters.
std::uint32_t keysymOfChar(char32_t ch);
// The character of a keysym (0 when it stands for none).
char32_t charOfKeysym(std::uint32_t keysym);

}  // namespace corvane::platform
