#pragma once
// One REST request and its outcome. Every request of the cloud client runs through
// RunRestCall: a failure that the request raises ends there and comes back as the result,
// with its text, so that the request's caller branches on the result and applies its own
// effects (error words, log lines). The routines of the client do not catch for themselves.

#include <QString>
#include <functional>

enum class TRestErrorKind {
  None,     // the request succeeded
  Refused,  // the request answered no (a service error, an empty or unexpected reply)
  Raised,   // the request raised: the connection, the reply's form or a value failed
};

struct TRestResult {
  bool ok = false;
  QString error;  // the text of a raised failure; empty otherwise
  TRestErrorKind kind = TRestErrorKind::Refused;

  explicit operator bool() const { return ok; }
  bool Raised() const { return kind == TRestErrorKind::Raised; }
};

// Runs Call, whose answer is true for success. A std::exception it raises gives
// {false, its text, Raised}; anything else it raises goes on to the caller's boundary.
TRestResult RunRestCall(const std::function<bool()>& Call);
