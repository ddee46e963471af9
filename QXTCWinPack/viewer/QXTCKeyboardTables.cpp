#include "QXTCKeyboardTables.h"

namespace corvane::viewer {

namespace {

// Letters and digits sit at the same keys in both layouts except Y and Z.
std::vector<LayoutKey> usKeys() {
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

struct KeysymVk {
  std::uint32_t Keysym;
  std::uint16_t Vk;
};

// Keys without a character. The first entry of a virtual key is its keysym back.
const std::vector<KeysymVk>& functionKeys() {
  static const std::vector<KeysymVk> table = [] {
    std::vector<KeysymVk> t = {
        {0xff1b, 0x1B}, {0xff08, 0x08}, {0xff09, 0x09}, {0xfe20, 0x09}, {0xff0d, 0x0D}, {0xff8d, 0x0D},
        {0xffe1, 0x10}, {0xffe2, 0x10}, {0xffe3, 0x11}, {0xffe4, 0x11}, {0xffe9, 0x12}, {0xffea, 0x12},
        {0xfe03, 0x12}, {0xffe5, 0x14}, {0xffeb, 0x5B}, {0xffec, 0x5C}, {0xff67, 0x5D}, {0xff7f, 0x90},
        {0xff14, 0x91}, {0xff13, 0x13}, {0xff61, 0x2C}, {0xff63, 0x2D}, {0xffff, 0x2E}, {0xff50, 0x24},
        {0xff57, 0x23}, {0xff55, 0x21}, {0xff56, 0x22}, {0xff51, 0x25}, {0xff52, 0x26}, {0xff53, 0x27},
        {0xff54, 0x28}, {0xffaa, 0x6A}, {0xffab, 0x6B}, {0xffad, 0x6D}, {0xffae, 0x6E}, {0xffaf, 0x6F},
        {0xff95, 0x24}, {0xff96, 0x25}, {0xff97, 0x26}, {0xff98, 0x27}, {0xff99, 0x28}, {0xff9a, 0x21},
        {0xff9b, 0x22}, {0xff9c, 0x23}, {0xff9d, 0x0C}, {0xff9e, 0x2D}, {0xff9f, 0x2E},
    };
    for (std::uint32_t i = 0; i < 12; ++i) t.push_back({0xffbe + i, std::uint16_t(0x70 + i)});
    for (std::uint32_t i = 0; i < 10; ++i) t.push_back({0xffb0 + i, std::uint16_t(0x60 + i)});
    return t;
  }();
  return table;
}

const KeyboardLayoutTable* findLayout(const QString& klid) {
  for (const auto& l : keyboardLayouts())
    if (klid.compare(QLatin1String(l.Klid), Qt::CaseInsensitive) == 0) return &l;
  return nullptr;
}

}  // namespace

const std::vector<KeyboardLayoutTable>& keyboardLayouts() {
  static const std::vector<KeyboardLayoutTable> layouts = {
      {"us", "00000409", usKeys()},
      {"de", "00000407", deKeys()},
  };
  return layouts;
}

QString klidForXkbLayout(const QString& xkbName) {
  for (const auto& l : keyboardLayouts())
    if (xkbName == QLatin1String(l.XkbName)) return QString::fromLatin1(l.Klid);
  return QStringLiteral("00000409");
}

QString xkbLayoutForKlid(const QString& klid) {
  const auto* l = findLayout(klid);
  return l ? QString::fromLatin1(l->XkbName) : QString();
}

std::uint16_t virtualKeyForKeysym(std::uint32_t keysym) {
  for (const auto& e : functionKeys())
    if (e.Keysym == keysym) return e.Vk;
  return 0;
}

std::uint32_t keysymForVirtualKey(std::uint16_t vk) {
  for (const auto& e : functionKeys())
    if (e.Vk == vk) return e.Keysym;
  return 0;
}

std::uint16_t virtualKeyFromKeyEvent(const QString& klid, std::uint32_t xKeycode, std::uint32_t keysym) {
  if (const auto* l = findLayout(klid))
    for (const auto& k : l->Keys)
      if (k.XKeycode == xKeycode) return k.Vk;
  return virtualKeyForKeysym(keysym);
}

QChar charForVirtualKey(const QString& klid, std::uint16_t vk, bool shift, bool altGr) {
  const auto* l = findLayout(klid);
  if (!l) return QChar();
  for (const auto& k : l->Keys) {
    if (k.Vk != (vk & 0xFF)) continue;
    const char16_t c = altGr ? k.AltGr : (shift ? k.Shifted : k.Normal);
    return c ? QChar(c) : QChar();
  }
  return QChar();
}

int virtualKeyForChar(const QString& klid, QChar ch) {
  const auto* l = findLayout(klid);
  if (!l || ch.isNull()) return -1;
  for (const auto& k : l->Keys) {
    if (k.Normal == ch.unicode()) return k.Vk;
    if (k.Shifted == ch.unicode()) return k.Vk | 0x100;
    if (k.AltGr && k.AltGr == ch.unicode()) return k.Vk | 0x600;
  }
  return -1;
}

}  // namespace corvane::viewer
