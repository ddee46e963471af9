#pragma once
// Catching at a boundary. A thread body, an event or engine callback, a slot, a pipe or
// protocol handler runs its work through UN_Guard: whatever the work raises ends there and
// is written to the log as one line, the same everywhere:
//   [<Where>] EX <what the exception says>
//   [<Where>] EX unknown                      (something that is not a std::exception)
// Routines inside a component do not catch for themselves; their boundary does.

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// Receives one finished log line.
using TGuardLog = std::function<void(const QString& Line)>;

// The line a failure is logged with (see above).
QString UN_FailureLine(const QString& Where, const std::exception_ptr& Failure);

// Writes the failure line through Log; without Log into the program log, as an error line.
// Never raises: when Log itself fails, the line goes to the standard error output.
void UN_LogFailure(const QString& Where, const std::exception_ptr& Failure, const TGuardLog& Log = nullptr) noexcept;

// Runs Body; a failure it raises is logged and goes no further. True when Body raised.
template <class TBody>
bool UN_Guard(const QString& Where, TBody&& Body, const TGuardLog& Log = nullptr) noexcept {
  try {
    std::forward<TBody>(Body)();
    return false;
  } catch (...) {
    UN_LogFailure(Where, std::current_exception(), Log);
    return true;
  }
}

// Runs Work and gives its result; an exception it raises is handed to Failed, whose result is
// given instead. For routines whose failure is a part of their answer (a request that returns
// false with its error in the caller's fields), in place of a catch of their own.
template <class TWork, class TFailed>
auto UN_Attempt(TWork&& Work, TFailed&& Failed) -> decltype(Work()) {
  try {
    return Work();
  } catch (const std::exception& e) {
    return Failed(e);
  }
}
