/*
 * Answers key, screen and Caps Lock queries from values held in memory, and stores injected
 * batches and pauses instead of carrying them out. A test adjusts those values, lets the code
 * under test inject, then reads back copies of what was stored. One mutex guards these fields, so
 * injecting and inspecting can happen on different threads.
 */
#include "RecordingInputInjector.h"

#include "VirtualKeys.h"

namespace corvane::test {

RecordingInputInjector::RecordingInputInjector() {
  // The low byte of an entry is the virtual key and the bits above it are modifiers, 0x100 for
  // Shift and 0x200 for Ctrl. So 'a' gives 65, 'A' gives 0x141 and character 1 (Ctrl+A) gives
  // 0x241. Characters 8, 9, 10 and 13, which h, i, j and m would produce, get no entry.
  for (char16_t c = u'a'; c <= u'z'; ++c) {
    keys_[c] = static_cast<std::int16_t>(c - u'a' + 65);
    keys_[static_cast<char16_t>(c - 0x20)] = static_cast<std::int16_t>(0x100 | (c - u'a' + 65));
    // The control character of a letter: Ctrl with the letter's key, as the real keymap gives it.
    if (c != u'h' && c != u'i' && c != u'j' && c != u'm')
      keys_[static_cast<char16_t>(c - 0x60)] = static_cast<std::int16_t>(0x200 | (c - u'a' + 65));
  }
  for (char16_t c = u'0'; c <= u'9'; ++c) keys_[c] = static_cast<std::int16_t>(c);
  const char16_t shiftedDigits[] = u")!@#$%^&*(";
  // The position in the string is the digit: ')' at 0 gives 0x130, '!' at 1 gives 0x131.
  for (int i = 0; i < 10; ++i) keys_[shiftedDigits[i]] = static_cast<std::int16_t>(0x100 | (48 + i));
  keys_[u' '] = 32;
  keys_[u'|'] = 0x100 | 220;
  keys_[u'\\'] = 220;
  keys_[u';'] = 186;
  keys_[u'-'] = 189;
  keys_[u'.'] = 190;
  keys_[u','] = 188;
  keys_[u'/'] = 191;
}

bool RecordingInputInjector::sendInput(const std::vector<Input>& inputs) {
  std::lock_guard lock(mutex_);
  calls_.push_back(inputs);
  // Only the press toggles, so a press with its release flips the state once.
  for (const auto& i : inputs)
    if (i.kind == Input::Kind::Key && i.vk == 20 && i.down()) caps_ = !caps_;
  return true;
}

std::int16_t RecordingInputInjector::vkKeyScan(char16_t ch) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(ch);
  return it == keys_.end() ? std::int16_t(-1) : it->second;
}

std::uint16_t RecordingInputInjector::scanCodeOf(std::uint16_t vk) {
  const auto* e = corvane::platform::findVirtualKey(vk);
  // Keycodes lie 8 above scan codes: 38 gives 30. An unknown key gives 0.
  return e ? static_cast<std::uint16_t>(e->keycode - 8) : 0;
}

std::int16_t RecordingInputInjector::keyState(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  return (vk == 20 && caps_) ? 1 : 0;
}

QSize RecordingInputInjector::primaryScreenSize() {
  std::lock_guard lock(mutex_);
  return primary_;
}

void RecordingInputInjector::pause(int ms) {
  std::lock_guard lock(mutex_);
  pauses_.push_back(ms);
}

void RecordingInputInjector::setKey(char16_t ch, std::int16_t scan) {
  std::lock_guard lock(mutex_);
  keys_[ch] = scan;
}

void RecordingInputInjector::removeKey(char16_t ch) {
  std::lock_guard lock(mutex_);
  keys_.erase(ch);
}

void RecordingInputInjector::setCapsLock(bool on) {
  std::lock_guard lock(mutex_);
  caps_ = on;
}

void RecordingInputInjector::setPrimaryScreenSize(QSize size) {
  std::lock_guard lock(mutex_);
  primary_ = size;
}

std::vector<std::vector<RecordingInputInjector::Input>> RecordingInputInjector::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordingInputInjector::Input> RecordingInputInjector::inputs() const {
  std::lock_guard lock(mutex_);
  std::vector<Input> all;
  for (const auto& c : calls_) all.insert(all.end(), c.begin(), c.end());
  return all;
}

std::vector<int> RecordingInputInjector::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

void RecordingInputInjector::clear() {
  std::lock_guard lock(mutex_);
  // Key table, Caps Lock and screen size survive.
  calls_.clear();
  pauses_.clear();
}

}  // namespace corvane::test
