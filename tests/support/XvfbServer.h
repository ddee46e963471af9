#pragma once
// An X server of the test's own: Xvfb on a free display number, chosen by Xvfb itself
// (-displayfd), ended when the object goes.

#include <QString>

#include <sys/types.h>

namespace corvane::test {

class XvfbServer {
 public:
  XvfbServer(int width = 1280, int height = 720, int depth = 24);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return display_ >= 0; }
  // ":N", for DISPLAY.
  QString display() const;
  // Sets DISPLAY of this process to the server (restored by the destructor).
  void exportDisplay();
  // The server's process (benchmarks read its CPU time).
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
  QByteArray previousDisplay_;
  bool hadPrevious_ = false;
  bool exported_ = false;
};

}  // namespace corvane::test
