#pragma once
// Keys as the session protocol names them: Windows virtual-key codes and layout ids
// ("00000409"), with the characters each key types in a layout. One table serves both
// directions: the controller turns local X key events into virtual keys and characters, the
// host turns virtual keys and layout ids back into keysyms and characters.

#include "VirtualKeys.h"

#include <QChar>
#include <QString>

#include <cstdint>
#include <vector>

namespace corvane::viewer {

using corvane::platform::keyboardLayouts;
using corvane::platform::KeyboardLayoutTable;
using corvane::platform::LayoutKey;

// The layout id of an XKB layout name; the US id for a layout the table does not know.
QString klidForXkbLayout(const QString& xkbName);
// The XKB layout name of a layout id; empty when unknown.
QString xkbLayoutForKlid(const QString& klid);

// The character a virtual key types in the layout; a null QChar when none.
QChar charForVirtualKey(const QString& klid, std::uint16_t vk, bool shift, bool altGr);
// The virtual key that types ch in the layout, in the low byte, with 0x100 added when Shift
// and 0x600 when AltGr is needed; -1 when no key types it.
int virtualKeyForChar(const QString& klid, QChar ch);

}  // namespace corvane::viewer
