#pragma once
// A recording stand-in for the input injection: every batch is kept, the keyboard is a
// table the test fills (a US layout by default), Caps Lock follows the injected presses.

#include <QSize>

#include <map>
#include <mutex>
#include <vector>

#include "InputInjection.h"

namespace corvane::test {

class RecordingInputInjector : public corvane::platform::InputInjector {
 public:
  using Input = corvane::platform::InjectedInput;

  RecordingInputInjector();

  bool sendInput(const std::vector<Input>& inputs) override;
  std::int16_t vkKeyScan(char16_t ch) override;
  std::uint16_t scanCodeOf(std::uint16_t vk) override;
  std::int16_t keyState(std::uint16_t vk) override;
  QSize primaryScreenSize() override;
  void pause(int ms) override;

  // Test side.
  void setKey(char16_t ch, std::int16_t scan);
  void removeKey(char16_t ch);
  void setCapsLock(bool on);
  void setPrimaryScreenSize(QSize size);
  std::vector<std::vector<Input>> calls() const;
  std::vector<Input> inputs() const;  // all batches in one row
  std::vector<int> pauses() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<Input>> calls_;
  std::vector<int> pauses_;
  std::map<char16_t, std::int16_t> keys_;
  bool caps_ = false;
  QSize primary_{1920, 1080};
};

}  // namespace corvane::test
