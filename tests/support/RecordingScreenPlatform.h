#pragma once
// Stand-ins for the pointer and the local input lock of a display: a pointer that stays where
// it is, and a lock that records what it was asked.

#include <QPoint>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

#include "CursorSource.h"
#include "InputLock.h"

namespace corvane::test {

class StillPointer : public corvane::platform::CursorSource {
 public:
  std::optional<corvane::platform::PointerReading> read() override {
    corvane::platform::PointerReading r;
    r.name = QStringLiteral("left_ptr");
    r.serial = 1;
    r.position = QPoint(10, 10);
    return r;
  }
};

class RecordingLock : public corvane::platform::LocalInputLock {
 public:
  bool setLocked(bool l) override {
    locked_ = l;
    ++calls;
    return true;
  }
  bool locked() const override { return locked_; }
  std::vector<QString> lockedDevices() const override { return {}; }
  std::atomic<bool> locked_{false};
  std::atomic<int> calls{0};
};

}  // namespace corvane::test
