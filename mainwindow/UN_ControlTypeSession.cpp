/*
 * Watches from a thread of its own whether the desktop session turns remote or local, and asks for
 * a restart when it does. Execute() alternates Pause() with a query of IsRemote and ends after the
 * first difference from _isRDP. Stop() and the end of the thread are signalled through lock_ and
 * wake_, on which Pause() and Join() wait.
 */
#include "UN_ControlTypeSession.h"

#include <QFile>

#include <algorithm>
#include <chrono>

#include "UN_GlobalFunctions.h"

bool GF_SessionIsRemote(const QString& Folder, const QString& Session) {
  // A name with a slash or a leading dot could lead out of Folder, so it counts as not remote.
  if (Session.isEmpty() || Session.contains(QLatin1Char('/')) || Session.startsWith(QLatin1Char('.'))) return false;
  QFile f(Folder + QLatin1Char('/') + Session);
  if (!f.open(QIODevice::ReadOnly)) return false;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine().trimmed();
    // The first REMOTE= line decides: "REMOTE=1" is true, "REMOTE=0" or "REMOTE=10" false.
    if (line.startsWith("REMOTE=")) return line.mid(7) == "1";
  }
  return false;
}

bool GF_OwnSessionIsRemote() {
  return GF_SessionIsRemote(QStringLiteral("/run/systemd/sessions"), qEnvironmentVariable("XDG_SESSION_ID"));
}

TTHControlTypeSession::TTHControlTypeSession(TDeps Deps) : deps_(std::move(Deps)) {}

TTHControlTypeSession::~TTHControlTypeSession() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void TTHControlTypeSession::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    Execute();
    {
      // Set under the lock so that Join() cannot miss the wake-up between its test and its wait.
      std::lock_guard<std::mutex> g(lock_);
      finished_ = true;
    }
    wake_.notify_all();
  });
}

void TTHControlTypeSession::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
}

// False means the time ran out and the thread still has to be joined.
bool TTHControlTypeSession::Join(int TimeoutMs) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> g(lock_);
    if (!wake_.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return finished_.load(); })) return false;
  }
  thread_.join();
  return true;
}

bool TTHControlTypeSession::Pause() {
  const auto closing = [this] { return deps_.CloseAllTask && deps_.CloseAllTask(); };
  // A step of 0 would never end the loop. PeriodMs 1000 with StepMs 300 waits four steps, 1200 ms.
  const int step = std::max(1, deps_.StepMs);
  for (int waited = 0; waited < deps_.PeriodMs; waited += step) {
    std::unique_lock<std::mutex> g(lock_);
    if (wake_.wait_for(g, std::chrono::milliseconds(step), [this] { return stop_; })) return false;
    g.unlock();
    if (closing()) return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  return !stop_ && !closing();
}

void TTHControlTypeSession::Execute() {
  while (Pause()) {
    const bool remote = deps_.IsRemote && deps_.IsRemote();
    if (remote != _isRDP) {
      GF_WriteLog(QStringLiteral("[TTHControlTypeSession.Execute] session changed :restart Corvane Remote"));
      if (deps_.Restart) deps_.Restart();
      return;
    }
  }
}
