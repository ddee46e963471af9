#pragma once
// Named event across processes. The event is signalled while its ".signal" file exists in
// the runtime folder; waiters watch the folder with inotify. An auto-reset event releases
// one waiter: the waiter that removes the signal file has it.

#include <QString>

#include <memory>

#include "ObjectNames.h"

namespace corvane::platform {

class NamedEvent {
 public:
  // Creates the event or opens the existing one (its reset kind then stays as created).
  static std::unique_ptr<NamedEvent> create(const QString& name, bool manualReset, bool initialState,
                                            bool* alreadyExisted = nullptr);
  // Opens an event that some process holds open; nothing when none does.
  static std::unique_ptr<NamedEvent> open(const QString& name);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool set();
  bool reset();
  bool isSet() const;
  // Waits until the event is signalled or timeoutMs passes (negative: no limit).
  bool wait(int timeoutMs);
  bool manualReset() const { return manual_; }

 private:
  NamedEvent() = default;
  bool take();

  NamedObjectRef ref_;
  QByteArray signalPath_;
  QByteArray signalName_;
  bool manual_ = true;
};

}  // namespace corvane::platform
