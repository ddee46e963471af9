#pragma once
// Named event across processes. The event is signalled while its ".signal" file exists in
// the runtime folder; waiters watch the folder with inotify. An auto-reset event releases
// one waiter: the waiter that removes the signal file has it.

#include <QString>

#include <memory>

#include "ObjectNames.h"

namespace corvane::platform {

// Ends waits on named events from another thread of this process: once cancelled, every wait
// given it returns at once (false) until it is reset.
class WaitCanceller {
 public:
  WaitCanceller();
  ~WaitCanceller();
  WaitCanceller(const WaitCanceller&) = delete;
  WaitCanceller& operator=(const WaitCanceller&) = delete;

  void cancel();
  bool cancelled() const;
  // Makes it usable again (no wait may be running).
  void reset();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class NamedEvent {
 public:
  // Creates the event or opens the existing one (its reset kind then stays as created). An event
  // named after this process ("...Shutdown_1234") first removes the events of its kind that killed
  // processes left (removeUnheldObjects).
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
  // Waits until the event is signalled or timeoutMs passes (negative: no limit), or until the
  // canceller (when given) is cancelled: false then.
  bool wait(int timeoutMs, const WaitCanceller* canceller = nullptr);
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
