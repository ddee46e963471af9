/*
 * Keeps the sibling programs running from one background thread, which wakes on a clock, looks at
 * each sibling's stored process id and restarts what has gone. Each sibling has its own record of
 * pending start, failures and earliest next try, touched only by that thread. The process ids live
 * in program-wide atomics, reached through the injected functions, so the launchers and this loop
 * see the same values. A restart is tried only after a search for a copy that already serves this
 * instance. Stopping sets a flag and wakes the wait, and has to come before joining.
 */
#include "UN_THControlIfPipeProgramIsACtive.h"

#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Processes.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_IdleWait.h"
#include "UN_ProcessFunctions.h"

namespace pf = corvane::platform;

namespace {

const QString kTag = QStringLiteral("[TTHControlIfPipeProgramIsACtive.Execute] ");

QString logName(TSibling s) {
  switch (s) {
    case TSibling::PipeBridge: return QStringLiteral("AppPipeBrigde");
    case TSibling::FileTransferViewer: return QStringLiteral("HostViewer");
    case TSibling::Chat: return QStringLiteral("QXChat");
    default: return GF_SiblingFileName(s);
  }
}

// The sibling's program file, where the launchers take it from.
QString siblingFile(TSibling s) {
  QString folder = GV_SiblingProgramFolder.get();
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
  return QDir::cleanPath(folder) + QLatin1Char('/') + GF_SiblingFileName(s);
}

// The "-pid=" a sibling was started with: the instance it serves.
qint64 servedInstance(const QStringList& args) {
  // The first matching argument decides: "-pid=1234" gives 1234. Text that is not a number gives
  // 0, the same as no such argument.
  for (const QString& a : args)
    if (a.startsWith(QLatin1String("-pid="))) return a.mid(5).toLongLong();
  return 0;
}

bool isOurSibling(TSibling s, qint64 pid) {
  if (pid <= 1) return false;
  const qint64 self = ::getpid();
  if (pf::isChildOf(pid, self)) return true;
  // Started in the user's session by the system account: not our child, but ours all the same.
  const auto info = pf::processInfo(pid);
  // Path and served instance must both match, since another instance may run the same file and a
  // process id can be reused by an unrelated program.
  return info && info->exePath == siblingFile(s) && servedInstance(pf::processArguments(pid)) == self;
}

int64_t findRunning(TSibling s) {
  const qint64 self = ::getpid();
  const QString file = siblingFile(s);
  int64_t found = 0;
  for (const pf::ProcessInfo& p : pf::listProcesses()) {
    if (p.pid == self || p.exePath != file || p.uid != ::geteuid()) continue;
    const qint64 served = servedInstance(pf::processArguments(p.pid));
    // The scan goes on after a match, so left-overs further down the list are still ended. A copy
    // without a usable "-pid=" is left alone, as nothing shows whom it serves.
    if (served == self) {
      if (found == 0) found = p.pid;
    } else if (served > 0 && !pf::processExists(served)) {
      GF_WriteLog(kTag + QStringLiteral("ended left-over ") + logName(s) + QStringLiteral(" ( ") + QString::number(p.pid) +
                      QStringLiteral(" ) of instance ") + QString::number(served),
                  true);
      pf::terminateProcess(p.pid);
    }
  }
  return found;
}

}  // namespace

TTHControlIfModulesIsActive::TDeps TTHControlIfModulesIsActive::TDeps::Program() {
  TDeps d;
  d.Clock = pf::systemClock();
  d.GuiActive = [] { return GF_IsGuiActive(); };
  d.UserInfoSet = [] { return GV_UserInfoSet.load(); };
  d.IsRunning = isOurSibling;
  d.FindRunning = findRunning;
  d.StartPipeBridge = [] {
    GF_WriteLog(QStringLiteral("[TTHControlIfModulesIsActive.Execute]  GF_StartPipeBridgeAndLoadSettings ") +
                GV_SessionUserName.get() + QStringLiteral(" = ") + GV_ProcessUserName.get());
    GF_StartPipeBridgeAndLoadSettings();
  };
  d.StartViewer = [] { GV_PID_HostViewer = int32_t(GF_StartFileTransferViewer(GV_bIsSystemUser.load())); };
  d.StartChat = [] { GV_PID_Chat = int32_t(GF_StartQXChatExe(GV_bIsSystemUser.load())); };
  d.PipeBridgeId = [] { return GV_PipeBridgeStarted.load(); };
  d.ViewerId = [] { return int64_t(GV_PID_HostViewer.load()); };
  d.ChatId = [] { return int64_t(GV_PID_Chat.load()); };
  d.SetId = [](TSibling s, int64_t id) {
    if (s == TSibling::PipeBridge) GV_PipeBridgeStarted = id;
    if (s == TSibling::FileTransferViewer) GV_PID_HostViewer = int32_t(id);
    if (s == TSibling::Chat) GV_PID_Chat = int32_t(id);
  };
  return d;
}

TTHControlIfModulesIsActive::TTHControlIfModulesIsActive(TDeps Deps) : deps_(std::move(Deps)) {
  if (!deps_.Clock) deps_.Clock = pf::systemClock();
}

TTHControlIfModulesIsActive::~TTHControlIfModulesIsActive() {
  // The stop must come first, otherwise the join would wait for a loop that has no reason to end.
  Stop();
  thread_.Join();
}

void TTHControlIfModulesIsActive::Start() {
  if (thread_.Started()) return;
  thread_.Start(QStringLiteral("TTHControlIfPipeProgramIsACtive.Execute"), [this] { Execute(); });
}

void TTHControlIfModulesIsActive::Stop() {
  // The flag is set before the signal, so a loop woken by the signal already finds it set.
  _terminateThread = true;
  stop_.Stop();
}

bool TTHControlIfModulesIsActive::Join(int TimeoutMs) { return thread_.JoinFor(std::chrono::milliseconds(TimeoutMs)); }

void TTHControlIfModulesIsActive::Execute() {
  UN_NameThisThread("SiblingWatch");
  GF_WriteLog(QStringLiteral("[TTHControlIfPipeProgramIsACtive.Begin] "));
  pf::Clock& clock = *deps_.Clock;
  bool firstPass = true;
  int64_t lastCheck = clock.steadyMs();
  // The first check a tick after the start, again at every tick until a graphical session is
  // there, then once a second.
  int64_t due = kTickMs;
  while (!_terminateThread) {
    if (UN_WaitOnClock(clock, stop_, due, kTickMs) || _terminateThread) break;
    const int64_t now = clock.steadyMs();
    // A wait may end before a full second has passed. With 600 ms gone since the last check, only
    // the remaining 400 ms are waited.
    if (!firstPass && now - lastCheck < kCheckEveryMs) {
      due = kCheckEveryMs - (now - lastCheck);
      continue;
    }
    lastCheck = now;
    if (!deps_.GuiActive()) {
      // firstPass stays true until a check has really run, which keeps the short tick while the
      // graphical session is still coming up.
      due = firstPass ? kTickMs : kCheckEveryMs;
      continue;
    }
    Check(TSibling::PipeBridge, bridge_, now);
    if (_controlFileViewer && deps_.UserInfoSet()) {
      Check(TSibling::FileTransferViewer, viewer_, now);
      Check(TSibling::Chat, chat_, now);
    }
    firstPass = false;
    // The time the checks took is subtracted to hold the rhythm: after 150 ms of work the next
    // wait is 850 ms.
    due = kCheckEveryMs - (clock.steadyMs() - lastCheck);
  }
  GF_WriteLog(QStringLiteral("[TTHControlIfPipeProgramIsACtive.End] "));
}

void TTHControlIfModulesIsActive::Check(TSibling Sibling, TWatched& W, int64_t Now) {
  const int64_t id = Sibling == TSibling::PipeBridge           ? deps_.PipeBridgeId()
                     : Sibling == TSibling::FileTransferViewer ? deps_.ViewerId()
                                                                : deps_.ChatId();
  // A file-transfer viewer run by hand for debugging counts as running.
  if (Sibling == TSibling::FileTransferViewer && id == 1) return;
  if (id > 1 && deps_.IsRunning(Sibling, id)) {
    // Only a copy that has lived 5000 ms since our start clears the failure count. Until then
    // startedAt stays set, so an early end can still be counted.
    if (W.startedAt >= 0 && Now - W.startedAt >= kQuickEndMs) {
      W.failures = 0;
      W.startedAt = -1;
    }
    return;
  }
  // Nothing here resets givenUp, so this sibling gets no further start from this object, though a
  // running copy is still accepted above.
  if (W.givenUp) return;
  // A copy started at 10000 and found gone at 11000 adds a failure; found gone at 16000 it sets
  // the count back to 0.
  if (W.startedAt >= 0) {
    // The copy we started has ended, or never started.
    W.failures = Now - W.startedAt < kQuickEndMs ? W.failures + 1 : 0;
    // Cleared so that one end is counted once, however many checks pass before the next start.
    W.startedAt = -1;
    if (W.failures >= kMaxQuickFailures) {
      W.givenUp = true;
      GF_WriteLog(kTag + QStringLiteral("GIVE UP ") + logName(Sibling) + QStringLiteral(" after ") +
                      QString::number(W.failures) + QStringLiteral(" starts that ended at once"),
                  true);
      return;
    }
    // The first end is answered at once, then the waits double up to their bound.
    const int64_t wait = W.failures <= 1 ? 0 : std::min<int64_t>(kCheckEveryMs << (W.failures - 2), kMaxBackOffMs);
    // Failures 2 to 6 wait 1000, 2000, 4000, 8000 and 16000 ms; the seventh would give 32000 and
    // is cut to 30000. Counts of 0 and 1 are handled apart, which also keeps the shift from going
    // negative.
    W.notBefore = Now + wait;
  }
  if (Now < W.notBefore) return;
  // A pass under way when the program began to close starts nothing more: the siblings end
  // with the program.
  if (_terminateThread) return;
  if (const int64_t running = deps_.FindRunning(Sibling)) {
    GF_WriteLog(kTag + QStringLiteral("RUNNING ") + logName(Sibling) + QStringLiteral(" ( ") + QString::number(running) +
                QStringLiteral(" ) taken over"));
    // startedAt stays -1 for a copy taken over, so its later end is not counted as a failed start
    // of ours.
    deps_.SetId(Sibling, running);
    return;
  }
  GF_WriteLog(kTag + QStringLiteral("NOT RUNNNIG ") + logName(Sibling) + QStringLiteral(" ( ") + QString::number(id) +
              QStringLiteral(" )"));
  if (_terminateThread) return;
  // Set before the launch, whose result is not examined here: if no living process comes of it,
  // the next check counts a quick end.
  W.startedAt = Now;
  if (Sibling == TSibling::PipeBridge)
    deps_.StartPipeBridge();
  else if (Sibling == TSibling::FileTransferViewer)
    deps_.StartViewer();
  else
    deps_.StartChat();
}
