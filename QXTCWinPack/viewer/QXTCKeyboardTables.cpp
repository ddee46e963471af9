#include "QXTCKeyboardTables.h"

namespace corvane::viewer {

namespace {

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

QString klidForXkbLayout(const QString& xkbName) {
  for (const auto& l : keyboardLayouts())
    if (xkbName == QLatin1String(l.XkbLayout)) return QString::fromLatin1(l.Klid);
  return QStringLiteral("00000409");
}

QString xkbLayoutForKlid(const QString& klid) {
  const auto* l = findLayout(klid);
  return l ? QString::fromLatin1(l->XkbLayout) : QString();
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
