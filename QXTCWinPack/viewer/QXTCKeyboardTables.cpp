/*
 * Looks up layouts, keys and characters by walking the shared layout table in order, so the first
 * match wins. An unknown layout gives an empty result, except that an unknown XKB name gives the
 * US id.
 */
#include "QXTCKeyboardTables.h"

namespace corvane::viewer {

namespace {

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

QChar charForVirtualKey(const QString& klid, std::uint16_t vk, bool shift, bool altGr) {
  const auto* l = findLayout(klid);
  if (!l) return QChar();
  for (const auto& k : l->Keys) {
    if (k.Vk != (vk & 0xFF)) continue;
    // AltGr outranks Shift when both are held, and a zero in the chosen column means the key types
    // nothing there.
    const char16_t c = altGr ? k.AltGr : (shift ? k.Shifted : k.Normal);
    return c ? QChar(c) : QChar();
  }
  return QChar();
}

int virtualKeyForChar(const QString& klid, QChar ch) {
  const auto* l = findLayout(klid);
  // A null character would otherwise match the zero of an empty column.
  if (!l || ch.isNull()) return -1;
  for (const auto& k : l->Keys) {
    if (k.Normal == ch.unicode()) return k.Vk;
    // A key 0x41 whose shifted character is ch gives 0x141.
    if (k.Shifted == ch.unicode()) return k.Vk | 0x100;
    if (k.AltGr && k.AltGr == ch.unicode()) return k.Vk | 0x600;
  }
  return -1;
}

}  // namespace corvane::viewer
