/*
 * Translates between Windows virtual keys, X key codes, X keysyms, characters and keyboard layout
 * names. Everything rests on constant tables searched from the top, so the first matching row wins
 * and the order of rows is part of the behaviour. kKeys is the general table, built on US key
 * positions; the per-layout tables say which virtual key and characters a key has on a US, German
 * or French keyboard. For a key event the layout's own table is asked first, then the general one
 * by position and keysym. A search without a match gives 0, a null pointer or an empty string.
 */
#include "VirtualKeys.h"

#include <array>

namespace corvane::platform {

namespace {

// Each row holds the virtual key, the keysym and the X key code, in that order. Several rows share
// a value on purpose: 16 and 160 both have key code 50, so a search by key code or keysym finds
// 16, while a search for virtual key 160 still finds its own row. Moving rows changes such
// answers.
constexpr VirtualKeyEntry kKeys[] = {
    {8, 0xff08, 22, false},     // Back
    {9, 0xff09, 23, false},     // Tab
    {12, 0xff0b, 84, false},    // Clear (numeric 5 without Num Lock)
    {13, 0xff0d, 36, false},    // Return
    {16, 0xffe1, 50, false},    // Shift
    {17, 0xffe3, 37, false},    // Control
    {18, 0xffe9, 64, false},    // Menu (Alt)
    {19, 0xff13, 127, false},   // Pause
    {20, 0xffe5, 66, false},    // Capital (Caps Lock)
    {27, 0xff1b, 9, false},     // Escape
    {32, 0x0020, 65, false},    // Space
    {33, 0xff55, 112, true},    // Prior
    {34, 0xff56, 117, true},    // Next
    {35, 0xff57, 115, true},    // End
    {36, 0xff50, 110, true},    // Home
    {37, 0xff51, 113, true},    // Left
    {38, 0xff52, 111, true},    // Up
    {39, 0xff53, 114, true},    // Right
    {40, 0xff54, 116, true},    // Down
    {44, 0xff61, 107, false},   // Snapshot
    {45, 0xff63, 118, true},    // Insert
    {46, 0xffff, 119, true},    // Delete
    {48, 0x0030, 19, false},    {49, 0x0031, 10, false}, {50, 0x0032, 11, false}, {51, 0x0033, 12, false},
    {52, 0x0034, 13, false},    {53, 0x0035, 14, false}, {54, 0x0036, 15, false}, {55, 0x0037, 16, false},
    {56, 0x0038, 17, false},    {57, 0x0039, 18, false},
    {65, 0x0061, 38, false},    {66, 0x0062, 56, false}, {67, 0x0063, 54, false}, {68, 0x0064, 40, false},
    {69, 0x0065, 26, false},    {70, 0x0066, 41, false}, {71, 0x0067, 42, false}, {72, 0x0068, 43, false},
    {73, 0x0069, 31, false},    {74, 0x006a, 44, false}, {75, 0x006b, 45, false}, {76, 0x006c, 46, false},
    {77, 0x006d, 58, false},    {78, 0x006e, 57, false}, {79, 0x006f, 32, false}, {80, 0x0070, 33, false},
    {81, 0x0071, 24, false},    {82, 0x0072, 27, false}, {83, 0x0073, 39, false}, {84, 0x0074, 28, false},
    {85, 0x0075, 30, false},    {86, 0x0076, 55, false}, {87, 0x0077, 25, false}, {88, 0x0078, 53, false},
    {89, 0x0079, 29, false},    {90, 0x007a, 52, false},
    {91, 0xffeb, 133, true},    // LWin
    {92, 0xffec, 134, true},    // RWin
    {93, 0xff67, 135, true},    // Apps
    {96, 0xffb0, 90, false},    {97, 0xffb1, 87, false}, {98, 0xffb2, 88, false}, {99, 0xffb3, 89, false},
    {100, 0xffb4, 83, false},   {101, 0xffb5, 84, false}, {102, 0xffb6, 85, false}, {103, 0xffb7, 79, false},
    {104, 0xffb8, 80, false},   {105, 0xffb9, 81, false},
    {106, 0xffaa, 63, false},   // Multiply
    {107, 0xffab, 86, false},   // Add
    {109, 0xffad, 82, false},   // Subtract
    {110, 0xffae, 91, false},   // Decimal
    {111, 0xffaf, 106, true},   // Divide
    {112, 0xffbe, 67, false},   {113, 0xffbf, 68, false}, {114, 0xffc0, 69, false}, {115, 0xffc1, 70, false},
    {116, 0xffc2, 71, false},   {117, 0xffc3, 72, false}, {118, 0xffc4, 73, false}, {119, 0xffc5, 74, false},
    {120, 0xffc6, 75, false},   {121, 0xffc7, 76, false}, {122, 0xffc8, 95, false}, {123, 0xffc9, 96, false},
    {144, 0xff7f, 77, false},   // Num Lock
    {145, 0xff14, 78, false},   // Scroll
    {160, 0xffe1, 50, false},   // LShift
    {161, 0xffe2, 62, false},   // RShift
    {162, 0xffe3, 37, false},   // LControl
    {163, 0xffe4, 105, true},   // RControl
    {164, 0xffe9, 64, false},   // LMenu
    {165, 0xffea, 108, true},   // RMenu
    {173, 0x1008ff12, 121, false},  // Volume mute
    {174, 0x1008ff11, 122, false},  // Volume down
    {175, 0x1008ff13, 123, false},  // Volume up
    {176, 0x1008ff17, 171, false},  // Next track
    {177, 0x1008ff16, 173, false},  // Previous track
    {178, 0x1008ff15, 174, false},  // Stop
    {179, 0x1008ff14, 172, false},  // Play/Pause
    {186, 0x003b, 47, false},   // OEM 1  ;
    {187, 0x003d, 21, false},   // OEM plus  =
    {188, 0x002c, 59, false},   // OEM comma
    {189, 0x002d, 20, false},   // OEM minus
    {190, 0x002e, 60, false},   // OEM period
    {191, 0x002f, 61, false},   // OEM 2  /
    {192, 0x0060, 49, false},   // OEM 3  `
    {219, 0x005b, 34, false},   // OEM 4  [
    {220, 0x005c, 51, false},   // OEM 5  backslash
    {221, 0x005d, 35, false},   // OEM 6  ]
    {222, 0x0027, 48, false},   // OEM 7  '
    {226, 0x003c, 94, false},   // OEM 102  <
    // The keypad's Enter and its keys with Num Lock off, as the keys they stand for. A virtual
    // key or a key code finds its row above first.
    {13, 0xff8d, 104, true},    // KP_Enter
    {36, 0xff95, 79, false},    // KP_Home
    {37, 0xff96, 83, false},    // KP_Left
    {38, 0xff97, 80, false},    // KP_Up
    {39, 0xff98, 85, false},    // KP_Right
    {40, 0xff99, 88, false},    // KP_Down
    {33, 0xff9a, 81, false},    // KP_Prior
    {34, 0xff9b, 89, false},    // KP_Next
    {35, 0xff9c, 87, false},    // KP_End
    {12, 0xff9d, 84, false},    // KP_Begin
    {45, 0xff9e, 90, false},    // KP_Insert
    {46, 0xff9f, 91, false},    // KP_Delete
};

// Letters and digits sit at the same keys in both layouts except Y and Z.
std::vector<LayoutKey> usKeys() {
  // Each row holds the X key code, the virtual key and the characters typed plain, with Shift and
  // with AltGr; 0 means no character. Key code 10 is virtual key '1' and types "1" or "!".
  return {
      {49, 0xC0, u'`', u'~', 0},   {10, '1', u'1', u'!', 0},    {11, '2', u'2', u'@', 0},
      {12, '3', u'3', u'#', 0},    {13, '4', u'4', u'$', 0},    {14, '5', u'5', u'%', 0},
      {15, '6', u'6', u'^', 0},    {16, '7', u'7', u'&', 0},    {17, '8', u'8', u'*', 0},
      {18, '9', u'9', u'(', 0},    {19, '0', u'0', u')', 0},    {20, 0xBD, u'-', u'_', 0},
      {21, 0xBB, u'=', u'+', 0},   {24, 'Q', u'q', u'Q', 0},    {25, 'W', u'w', u'W', 0},
      {26, 'E', u'e', u'E', 0},    {27, 'R', u'r', u'R', 0},    {28, 'T', u't', u'T', 0},
      {29, 'Y', u'y', u'Y', 0},    {30, 'U', u'u', u'U', 0},    {31, 'I', u'i', u'I', 0},
      {32, 'O', u'o', u'O', 0},    {33, 'P', u'p', u'P', 0},    {34, 0xDB, u'[', u'{', 0},
      {35, 0xDD, u']', u'}', 0},   {51, 0xDC, u'\\', u'|', 0},  {38, 'A', u'a', u'A', 0},
      {39, 'S', u's', u'S', 0},    {40, 'D', u'd', u'D', 0},    {41, 'F', u'f', u'F', 0},
      {42, 'G', u'g', u'G', 0},    {43, 'H', u'h', u'H', 0},    {44, 'J', u'j', u'J', 0},
      {45, 'K', u'k', u'K', 0},    {46, 'L', u'l', u'L', 0},    {47, 0xBA, u';', u':', 0},
      {48, 0xDE, u'\'', u'"', 0},  {52, 'Z', u'z', u'Z', 0},    {53, 'X', u'x', u'X', 0},
      {54, 'C', u'c', u'C', 0},    {55, 'V', u'v', u'V', 0},    {56, 'B', u'b', u'B', 0},
      {57, 'N', u'n', u'N', 0},    {58, 'M', u'm', u'M', 0},    {59, 0xBC, u',', u'<', 0},
      {60, 0xBE, u'.', u'>', 0},   {61, 0xBF, u'/', u'?', 0},   {65, 0x20, u' ', u' ', 0},
  };
}

// The virtual keys of the punctuation move with the layout: 0xBA is key code 47 on the US table
// but 34 here, and 0xDC is 49 instead of 51. Key code 94, between Shift and Y, has a row here and
// none in the US table. AltGr characters are filled in where the key has one, such as "@" on Q and
// the euro sign on E.
std::vector<LayoutKey> deKeys() {
  return {
      {49, 0xDC, u'^', u'\u00B0', 0},  {10, '1', u'1', u'!', 0},         {11, '2', u'2', u'"', u'\u00B2'},
      {12, '3', u'3', u'\u00A7', u'\u00B3'}, {13, '4', u'4', u'$', 0},  {14, '5', u'5', u'%', 0},
      {15, '6', u'6', u'&', 0},        {16, '7', u'7', u'/', u'{'},      {17, '8', u'8', u'(', u'['},
      {18, '9', u'9', u')', u']'},     {19, '0', u'0', u'=', u'}'},      {20, 0xDB, u'\u00DF', u'?', u'\\'},
      {21, 0xDD, u'\u00B4', u'`', 0},  {24, 'Q', u'q', u'Q', u'@'},      {25, 'W', u'w', u'W', 0},
      {26, 'E', u'e', u'E', u'\u20AC'}, {27, 'R', u'r', u'R', 0},        {28, 'T', u't', u'T', 0},
      {29, 'Z', u'z', u'Z', 0},        {30, 'U', u'u', u'U', 0},         {31, 'I', u'i', u'I', 0},
      {32, 'O', u'o', u'O', 0},        {33, 'P', u'p', u'P', 0},         {34, 0xBA, u'\u00FC', u'\u00DC', 0},
      {35, 0xBB, u'+', u'*', u'~'},    {51, 0xBF, u'#', u'\'', 0},       {38, 'A', u'a', u'A', 0},
      {39, 'S', u's', u'S', 0},        {40, 'D', u'd', u'D', 0},         {41, 'F', u'f', u'F', 0},
      {42, 'G', u'g', u'G', 0},        {43, 'H', u'h', u'H', 0},         {44, 'J', u'j', u'J', 0},
      {45, 'K', u'k', u'K', 0},        {46, 'L', u'l', u'L', 0},         {47, 0xC0, u'\u00F6', u'\u00D6', 0},
      {48, 0xDE, u'\u00E4', u'\u00C4', 0}, {94, 0xE2, u'<', u'>', u'|'}, {52, 'Y', u'y', u'Y', 0},
      {53, 'X', u'x', u'X', 0},        {54, 'C', u'c', u'C', 0},         {55, 'V', u'v', u'V', 0},
      {56, 'B', u'b', u'B', 0},        {57, 'N', u'n', u'N', 0},         {58, 'M', u'm', u'M', u'\u00B5'},
      {59, 0xBC, u',', u';', 0},       {60, 0xBE, u'.', u':', 0},        {61, 0xBD, u'-', u'_', 0},
      {65, 0x20, u' ', u' ', 0},
  };
}

// A French keyboard as Windows names its keys: the letters A, Z, Q, W and M and most of the
// punctuation sit elsewhere than on a US one, and the digits take Shift. The circumflex's key
// comes first, so that "^" is found on it before the AltGr of the 9 key.
std::vector<LayoutKey> frKeys() {
  // A digit key keeps its digit as virtual key although it types the digit only with Shift: key
  // code 10 is '1' and types "&" plain. The letter M is at key code 47, where the US table has the
  // semicolon, and the comma moves to 58.
  return {
      {34, 0xDD, u'^', u'\u00A8', 0},      {49, 0xDE, u'\u00B2', 0, 0},        {10, '1', u'&', u'1', 0},
      {11, '2', u'\u00E9', u'2', u'~'},     {12, '3', u'"', u'3', u'#'},         {13, '4', u'\'', u'4', u'{'},
      {14, '5', u'(', u'5', u'['},          {15, '6', u'-', u'6', u'|'},         {16, '7', u'\u00E8', u'7', u'`'},
      {17, '8', u'_', u'8', u'\\'},        {18, '9', u'\u00E7', u'9', u'^'},    {19, '0', u'\u00E0', u'0', u'@'},
      {20, 0xDB, u')', u'\u00B0', u']'},   {21, 0xBB, u'=', u'+', u'}'},        {24, 'A', u'a', u'A', 0},
      {25, 'Z', u'z', u'Z', 0},             {26, 'E', u'e', u'E', u'\u20AC'},    {27, 'R', u'r', u'R', 0},
      {28, 'T', u't', u'T', 0},             {29, 'Y', u'y', u'Y', 0},            {30, 'U', u'u', u'U', 0},
      {31, 'I', u'i', u'I', 0},             {32, 'O', u'o', u'O', 0},            {33, 'P', u'p', u'P', 0},
      {35, 0xBA, u'$', u'\u00A3', u'\u00A4'}, {38, 'Q', u'q', u'Q', 0},          {39, 'S', u's', u'S', 0},
      {40, 'D', u'd', u'D', 0},             {41, 'F', u'f', u'F', 0},            {42, 'G', u'g', u'G', 0},
      {43, 'H', u'h', u'H', 0},             {44, 'J', u'j', u'J', 0},            {45, 'K', u'k', u'K', 0},
      {46, 'L', u'l', u'L', 0},             {47, 'M', u'm', u'M', 0},            {48, 0xC0, u'\u00F9', u'%', 0},
      {51, 0xDC, u'*', u'\u00B5', 0},      {94, 0xE2, u'<', u'>', 0},           {52, 'W', u'w', u'W', 0},
      {53, 'X', u'x', u'X', 0},             {54, 'C', u'c', u'C', 0},            {55, 'V', u'v', u'V', 0},
      {56, 'B', u'b', u'B', 0},             {57, 'N', u'n', u'N', 0},            {58, 0xBC, u',', u'?', 0},
      {59, 0xBE, u';', u'.', 0},            {60, 0xBF, u':', u'/', 0},           {61, 0xDF, u'!', u'\u00A7', 0},
      {65, 0x20, u' ', u' ', 0},
  };
}

// Each row holds the Windows layout id, the XKB layout name and a two-letter code. "ch" appears
// twice, so both ids lead to "ch", but "ch" leads back only to the first, 00000807. The table
// names many more layouts than have a key table of their own.
constexpr KeyboardLayoutEntry kLayouts[] = {
    {"00000409", "us", "US"}, {"00000407", "de", "GR"}, {"00000807", "ch", "SG"}, {"0000100C", "ch", "SF"},
    {"0000040C", "fr", "FR"}, {"0000080C", "be", "BE"}, {"00000410", "it", "IT"}, {"0000040A", "es", "SP"},
    {"00000809", "gb", "UK"}, {"00000413", "nl", "NL"}, {"00000816", "pt", "PO"}, {"00000416", "br", "BR"},
    {"0000041D", "se", "SV"}, {"00000406", "dk", "DK"}, {"00000414", "no", "NO"}, {"0000040B", "fi", "SU"},
    {"00000419", "ru", "RU"}, {"00000415", "pl", "PL"}, {"00000405", "cz", "CZ"}, {"0000040E", "hu", "HU"},
    {"0000041F", "tr", "TR"}, {"00000408", "gr", "GK"}, {"00001009", "ca", "CF"},
};

}  // namespace

// The spans point at constants that live as long as the program, so callers may keep them.
std::span<const VirtualKeyEntry> virtualKeyTable() { return kKeys; }
std::span<const KeyboardLayoutEntry> keyboardLayoutTable() { return kLayouts; }

const std::vector<KeyboardLayoutTable>& keyboardLayouts() {
  // Built on the first call and never changed afterwards, which is why the pointers that
  // keyboardLayoutOfXkb hands out stay valid.
  static const std::vector<KeyboardLayoutTable> layouts = {
      {"us", "00000409", usKeys()},
      {"de", "00000407", deKeys()},
      {"fr", "0000040C", frKeys()},
  };
  return layouts;
}

// The name must match exactly, case included. A layout known only to kLayouts, such as "gb", gives
// null, and the searches by layout then return 0.
const KeyboardLayoutTable* keyboardLayoutOfXkb(const QString& xkb) {
  for (const auto& l : keyboardLayouts())
    if (xkb == QLatin1String(l.XkbLayout)) return &l;
  return nullptr;
}

// For a virtual key with several rows this returns the main key: 13 gives the row with key code
// 36, not the keypad's Enter at 104.
const VirtualKeyEntry* findVirtualKey(std::uint16_t vk) {
  for (const auto& e : kKeys)
    if (e.vk == vk) return &e;
  return nullptr;
}

// The answer is by position alone, without regard to Num Lock or the layout. Key code 79 gives
// 103, the keypad digit, because that row stands above the one for KP_Home. Key code 84 gives 12,
// whose row stands above that of 101.
std::uint16_t virtualKeyOfKeycode(std::uint8_t keycode) {
  for (const auto& e : kKeys)
    if (e.keycode == keycode) return e.vk;
  return 0;
}

std::uint16_t virtualKeyOfKeysym(std::uint32_t keysym) {
  // The table has only the lower-case keysyms, so 0x41 becomes 0x61 and finds virtual key 65.
  // Other shifted characters get no such help: "!" (0x21) has no row and gives 0.
  if (keysym >= 0x41 && keysym <= 0x5a) keysym += 0x20;  // upper-case letters share their key
  for (const auto& e : kKeys)
    if (e.keysym == keysym) return e.vk;
  return 0;
}

// These are the digit row and the punctuation keys, whose keysym changes with Shift and so says
// little about the key. Letters (65 to 90) are left out, since their keysym is the better guide.
bool isPositionalVirtualKey(std::uint16_t vk) { return (vk >= 48 && vk <= 57) || (vk >= 186 && vk <= 226); }

// Digits and punctuation go by place, everything else by keysym, with the place as last resort.
// Key code 10 sending "&" is still 49. Key code 24 sending "a" is 65, although its place says 81.
// Key code 79 gives 36 or 103, depending on whether KP_Home or the keypad digit was sent. A letter
// of another script at key code 38 has no row by keysym and falls back to 65.
std::uint16_t virtualKeyOfKeyEvent(std::uint32_t keysym, std::uint32_t keycode) {
  // The range test comes before the narrowing cast; otherwise key code 294 would wrap to 38 and
  // pass for the letter A.
  const std::uint16_t place = keycode < 256 ? virtualKeyOfKeycode(static_cast<std::uint8_t>(keycode)) : 0;
  if (isPositionalVirtualKey(place)) return place;
  const std::uint16_t vk = virtualKeyOfKeysym(keysym);
  return vk != 0 ? vk : place;
}

// The layout table knows what position alone gets wrong: key code 47 is 186 in the general table,
// but with "fr" it is 77, the letter M. Keys outside the layout table, such as Return, and layouts
// without a table go on to the version without a layout.
std::uint16_t virtualKeyOfKeyEvent(std::uint32_t keysym, std::uint32_t keycode, const QString& xkb) {
  const std::uint16_t vk = keycode < 256 ? layoutKeyOfKeycode(xkb, static_cast<std::uint8_t>(keycode)) : 0;
  return vk != 0 ? vk : virtualKeyOfKeyEvent(keysym, keycode);
}

// The way back from layoutKeyOfKeycode: 'Y' is key code 29 with "us" and 52 with "de". X key codes
// start at 8, so 0 cannot be mistaken for a key. It also comes back for keys the layout tables
// leave out, such as Return or the arrows.
std::uint8_t keycodeOfLayoutKey(const QString& xkb, std::uint16_t vk) {
  if (const KeyboardLayoutTable* l = keyboardLayoutOfXkb(xkb))
    for (const auto& k : l->Keys)
      if (k.Vk == vk) return k.XKeycode;
  return 0;
}

// Key code 34 gives 0xDB with "us", 0xBA with "de" and 0xDD with "fr". A result of 0 tells
// virtualKeyOfKeyEvent to use the general table.
std::uint16_t layoutKeyOfKeycode(const QString& xkb, std::uint8_t keycode) {
  if (const KeyboardLayoutTable* l = keyboardLayoutOfXkb(xkb))
    for (const auto& k : l->Keys)
      if (k.XKeycode == keycode) return k.Vk;
  return 0;
}

// Not a full inverse of xkbOfLayoutId: 0000100C becomes "ch" there, and "ch" becomes 00000807
// here.
QString layoutIdOfXkb(const QString& xkb) {
  for (const auto& e : kLayouts)
    if (xkb == QLatin1String(e.xkb)) return QLatin1String(e.klid);
  return QString();
}

// Ids are hexadecimal text, so case is ignored and "0000040c" finds the French row. The length
// must still match: "40C" without its leading zeros finds nothing.
QString xkbOfLayoutId(const QString& klid) {
  for (const auto& e : kLayouts)
    if (klid.compare(QLatin1String(e.klid), Qt::CaseInsensitive) == 0) return QLatin1String(e.xkb);
  return QString();
}

// For example, "00000407" gives "GR". An unknown id gives an empty string, not a default code.
QString dosCodeOfLayoutId(const QString& klid) {
  for (const auto& e : kLayouts)
    if (klid.compare(QLatin1String(e.klid), Qt::CaseInsensitive) == 0) return QLatin1String(e.dosCode);
  return QString();
}

std::uint32_t keysymOfChar(char32_t ch) {
  // Control characters and values above the Unicode range have no keysym here. That includes tab
  // and Return, although charOfKeysym turns their keys into characters.
  if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0) || ch > 0x10ffff) return 0;
  // The euro sign has a keysym of its own, which happens to equal its code point, so it must be
  // caught before the general rule would make it 0x010020ac.
  if (ch == 0x20ac) return 0x20ac;  // EuroSign
  if (ch < 0x100) return static_cast<std::uint32_t>(ch);
  // Latin-1 characters are their own keysyms; others are the code point plus 0x01000000, so Greek
  // alpha, U+03B1, becomes 0x010003b1.
  return 0x01000000u + static_cast<std::uint32_t>(ch);
}

char32_t charOfKeysym(std::uint32_t keysym) {
  if ((keysym >= 0x20 && keysym < 0x7f) || (keysym >= 0xa0 && keysym < 0x100)) return keysym;
  if (keysym == 0x20ac) return 0x20ac;
  // The range starts at 0x100 above the offset because keysymOfChar gives lower characters their
  // plain value; 0x010003b1 turns back into U+03B1.
  if (keysym >= 0x01000100 && keysym <= 0x0110ffff) return keysym - 0x01000000;
  // Backspace, Tab, Return and Escape give their control characters. Other keysyms give 0, among
  // them the keypad digits and the older keysyms of other alphabets.
  switch (keysym) {
    case 0xff08: return 8;
    case 0xff09: return 9;
    case 0xff0d: return 13;
    case 0xff1b: return 27;
    default: return 0;
  }
}

}  // namespace corvane::platform
