// What every line-driven test program starts with: lines on standard output written whole from
// any thread, an X display of its own, a GUI application on it and a client component bound to
// the engine library named by the first argument.
#pragma once

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "WebrtcClientVcl.h"
#include "XvfbServer.h"

namespace corvane::test {

inline void sayLine(const std::string& line) {
  static std::mutex out;
  std::lock_guard lock(out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct PeerProgram {
  XvfbServer xvfb{320, 240};
  std::optional<QGuiApplication> app;
  std::shared_ptr<TWebRtcClientVcl> client;

  // Says "ERROR xvfb" or "ERROR bind" and gives false when the display or the engine is missing.
  bool start(int& argc, char** argv) {
    if (!xvfb.ok()) {
      sayLine("ERROR xvfb");
      return false;
    }
    xvfb.exportDisplay();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app.emplace(argc, argv);
    client = std::make_shared<TWebRtcClientVcl>(QString::fromLocal8Bit(argc > 1 ? argv[1] : ""));
    if (!client->ReadyForConnection()) {
      sayLine("ERROR bind");
      return false;
    }
    return true;
  }
};

}  // namespace corvane::test
