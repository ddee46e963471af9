// The keys of the viewer's window as the supporter presses them: each key named by its place in
// the layout of the group it was pressed in, with the text it typed, AltGr as Ctrl with Alt (as
// the host reads AltGr), a dead key as a key of its own, and every release the release of what
// its press sent.

#include "QXTCViewerInput.h"

#include <utility>

#include "KeyboardLayout.h"
#include "VirtualKeys.h"

namespace {

constexpr quint32 kIsoLevel3Shift = 0xfe03, kModeSwitch = 0xff7e;
constexpr quint16 kVkControl = 17, kVkMenu = 18;

struct DeadKey {
  quint32 Keysym;
  char16_t Spacing;    // what it types on its own (before a space, or a key it does not combine with)
  char16_t Combining;  // the combining mark it puts on the next character
};

constexpr DeadKey kDeadKeys[] = {
    {0xfe50, u'`', 0x0300},      {0xfe51, u'\u00B4', 0x0301}, {0xfe52, u'^', 0x0302},      {0xfe53, u'~', 0x0303},
    {0xfe54, u'\u00AF', 0x0304}, {0xfe55, u'\u02D8', 0x0306}, {0xfe56, u'\u02D9', 0x0307}, {0xfe57, u'\u00A8', 0x0308},
    {0xfe58, u'\u00B0', 0x030A}, {0xfe59, u'\u02DD', 0x030B}, {0xfe5a, u'\u02C7', 0x030C}, {0xfe5b, u'\u00B8', 0x0327},
    {0xfe5c, u'\u02DB', 0x0328},
};

const DeadKey* FindDeadKey(quint32 keysym) {
  for (const auto& d : kDeadKeys)
    if (d.Keysym == keysym) return &d;
  return nullptr;
}

// Shift, Ctrl, Alt, the logo keys, the locks and the level shifts: they leave a dead key waiting.
bool IsModifierKeysym(quint32 keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe13) || keysym == kModeSwitch ||
         keysym == 0xff7f;
}

// The character a dead key and the next key's character make; null when they make none.
QChar Combine(const DeadKey& dead, QChar ch) {
  if (ch == QLatin1Char(' ')) return QChar(dead.Spacing);
  const QString combined = (QString(ch) + QChar(dead.Combining)).normalized(QString::NormalizationForm_C);
  return combined.size() == 1 ? combined[0] : QChar();
}

bool IsTypable(const QString& text) { return text.size() == 1 && text[0].isPrint(); }

}  // namespace

void TViewerInput::TypeChar(QChar Ch) {
  if (Ch == QLatin1Char('|')) {
    // A bar would split the fields of a key event: it goes as a typed character.
    KeyPress(Ch);
    return;
  }
  CharKeyDown(Ch);
  CharKeyUp(Ch);
}

void TViewerInput::KeyPressEvent(quint32 Keycode, quint32 Keysym, const QString& Text, Qt::KeyboardModifiers Shift,
                                 const QString& Layout) {
  TSentKey sent;
  sent.Layout = Layout;
  if (Keysym == kIsoLevel3Shift || Keysym == kModeSwitch) {
    sent.Keys = {kVkControl, kVkMenu};
    for (quint16 vk : sent.Keys) SendKey(true, vk, Shift, QString(), Layout);
    _SentKeys[Keycode] = sent;
    return;
  }
  QString text = Text;
  if (const DeadKey* dead = FindDeadKey(Keysym)) {
    // A dead key goes as the key it is, so that a host of the same layout composes as a local
    // keyboard does; its text is the accent it puts on the next character, or the accent itself
    // when it is typed twice.
    const bool twice = _DeadKey == Keysym;
    _DeadKey = twice ? 0 : Keysym;
    text = QString(QChar(twice ? dead->Spacing : dead->Combining));
  } else if (_DeadKey != 0 && !IsModifierKeysym(Keysym)) {
    // The key after a dead key goes with the character the two make, for a host of another
    // layout; a host of the same layout composes them itself.
    const DeadKey* dead = FindDeadKey(std::exchange(_DeadKey, 0));
    if (dead && IsTypable(Text))
      if (const QChar combined = Combine(*dead, Text[0]); !combined.isNull()) text = QString(combined);
  }
  const quint16 vk = corvane::platform::virtualKeyOfKeyEvent(Keysym, Keycode, Layout);
  if (text == QLatin1String("|")) {
    TypeChar(text[0]);
    sent.Typed = true;
  } else if (vk == 0) {
    // A key without a virtual key (the keypad's parentheses) goes by the character it types.
    if (!IsTypable(text) || FindDeadKey(Keysym)) return;
    sent.Char = text[0];
    CharKeyDown(sent.Char);
  } else {
    sent.Keys = {vk};
    sent.Text = text;
    SendKey(true, vk, Shift, text, Layout);
  }
  _SentKeys[Keycode] = sent;
}

bool TViewerInput::KeyEvent(bool Down, quint32 Keycode, quint32 Keysym, const QString& Text,
                            Qt::KeyboardModifiers Shift, quint32 State) {
  // The layout of the group the key was pressed in, whichever group is active by now.
  const QString layout = KeyboardLayoutName(corvane::platform::groupOfEventState(State));
  if (Down) {
    KeyPressEvent(Keycode, Keysym, Text, Shift, layout);
    return _SentKeys.count(Keycode) != 0;
  }
  const auto it = _SentKeys.find(Keycode);
  if (it == _SentKeys.end()) {
    // Pressed before the window had the keyboard: released by its place.
    quint16 vk = corvane::platform::virtualKeyOfKeyEvent(Keysym, Keycode, layout);
    if (vk == 0) return false;
    SendKey(false, vk, Shift, Text, layout);
    return true;
  }
  const TSentKey sent = std::move(it->second);
  _SentKeys.erase(it);
  if (sent.Typed) return true;
  if (!sent.Char.isNull()) {
    CharKeyUp(sent.Char);
    return true;
  }
  for (auto k = sent.Keys.rbegin(); k != sent.Keys.rend(); ++k) SendKey(false, *k, Shift, sent.Text, sent.Layout);
  return true;
}

void TViewerInput::LetGoOfKeys() {
  _DeadKey = 0;
  while (!_SentKeys.empty()) {
    const quint32 keycode = _SentKeys.begin()->first;
    KeyEvent(false, keycode, 0, QString(), Qt::NoModifier);
  }
}
