/*
 * Compares the current session type with _isRDP on a thread of its own and asks for one restart
 * when they differ. Start runs Execute on that thread, which alternates between Pause and the
 * IsRemote callback until Pause says to end. The destructor signals the stop before it releases
 * the thread, since the thread works on this object's members.
 */
#include "UN_ControlTypeSession.h"

#include <QFile>

#include <algorithm>
#include <chrono>

#include "UN_GlobalFunctions.h"

bool GF_SessionIsRemote(const QString& Folder, const QString& Session) {
  // The id becomes a file name inside Folder, so one that would lead elsewhere counts as not
  // remote.
  if (Session.isEmpty() || Session.contains(QLatin1Char('/')) || Session.startsWith(QLatin1Char('.'))) return false;
  QFile f(Folder + QLatin1Char('/') + Session);
  if (!f.open(QIODevice::ReadOnly)) return false;
  while (!f.atEnd()) {
    // readLine keeps the line end; without trimming, "1" would not compare equal. The first
    // REMOTE= line decides.
    const QByteArray line = f.readLine().trimmed();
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
  thread_.Release();
}

void TTHControlTypeSession::Start() {
  if (thread_.Started()) return;
  thread_.Start(QStringLiteral("TTHControlTypeSession.Execute"), [this] { Execute(); });
}

void TTHControlTypeSession::Stop() { stop_.Stop(); }

bool TTHControlTypeSession::Join(int TimeoutMs) { return thread_.JoinFor(std::chrono::milliseconds(TimeoutMs)); }

bool TTHControlTypeSession::Pause() {
  const auto closing = [this] { return deps_.CloseAllTask && deps_.CloseAllTask(); };
  // At least 1, so that the loop advances with a StepMs of 0. The defaults give 2000 / 50 = 40
  // waits.
  const int step = std::max(1, deps_.StepMs);
  for (int waited = 0; waited < deps_.PeriodMs; waited += step) {
    if (stop_.WaitFor(std::chrono::milliseconds(step))) return false;
    if (closing()) return false;
  }
  // Checked again because with a PeriodMs of 0 the loop body does not run.
  return !stop_.Stopped() && !closing();
}

void TTHControlTypeSession::Execute() {
  while (Pause()) {
    const bool remote = deps_.IsRemote && deps_.IsRemote();
    // Leaving the loop after the first difference keeps Restart to one call per run.
    if (remote != _isRDP) {
      GF_WriteLog(QStringLiteral("[TTHControlTypeSession.Execute] session changed :restart Corvane Remote"));
      if (deps_.Restart) deps_.Restart();
      return;
    }
  }
}
