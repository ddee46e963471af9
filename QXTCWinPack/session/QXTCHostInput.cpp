#include "QXTCHostInput.h"

#include <QDateTime>

#include <algorithm>

#include "QXTCControlsWatchdog.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCTextWordCodec.h"
#include "RTCTPeerClass.h"
#include "QXTCWinLogon.h"
#include "UN_DateTimeFunctions.h"

using namespace corvane::platform;

namespace {

constexpr int kSendTimeoutMs = 3000;

// A connection that has closed or failed, or no connection at all.
bool ConnectionGone(const TPeerRef& Peer) {
  if (!Peer) return true;
  const auto status = Peer->GetConnectionStatus();
  return status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED ||
         status == TPeerConnectionStatus::pcFAILED;
}

// The controller's last contact as the watchdog keeps it, in milliseconds since the epoch.
std::int64_t LastContactMs(IControlPC& Control) {
  const QDateTime last = DTF_ToQDateTime(Control.GetLastContactDateTime());
  return last.isValid() ? last.toMSecsSinceEpoch() : 0;
}

}  // namespace

TQXTCHostInput::TQXTCHostInput(ISessionPartContext& Context, TControls& Controls, THostInputHooks Hooks)
    : FContext(Context), FControls(Controls), FHooks(std::move(Hooks)) {}

void TQXTCHostInput::Log(const QString& Msg, bool Error) { FContext.WriteLog(Msg, Error, false); }

void TQXTCHostInput::SetPlatform(std::shared_ptr<InputInjector> Injector, std::shared_ptr<LocalInputLock> InputLock) {
  {
    std::lock_guard lock(FLock);
    FInjector = std::move(Injector);
    FInjectorTried = FInjector != nullptr;
    FExecutor.reset();
    FInputLock = std::move(InputLock);
    FLockGiven = FInputLock != nullptr;
  }
  this->Injector();
}

std::shared_ptr<InputInjector> TQXTCHostInput::Injector() {
  std::lock_guard lock(FLock);
  if (!FInjector && !FInjectorTried) {
    FInjectorTried = true;
    FInjector = InputInjector::create();
  }
  if (!FExecutor && FInjector) {
    TDesktopEventHost host;
    host.TranslateCoordinatesOnActiveMonitor = [this](int X, int Y) {
      return FHooks.ToVirtualDesktop ? FHooks.ToVirtualDesktop(X, Y) : QPoint(X, Y);
    };
    host.PeerMayDropFiles = [this](const QString& id) {
      const auto peer = FContext.GetPeer(id);
      return peer && peer->GetShareFiles() && !peer->GetOnlyWieving();
    };
    host.DropPath = [this](const QString& id) {
      if (FHooks.DropPath) FHooks.DropPath(id);
    };
    host.WriteLog = [this](const QString& msg, bool error, bool however) { FContext.WriteLog(msg, error, however); };
    host.AttachThreadToInputDesktop = [] { AttachThreadToInputDesktop(); };
    FExecutor = std::make_shared<TDesktopEventExecutor>(FInjector, std::move(host));
  }
  return FInjector;
}

std::shared_ptr<TDesktopEventExecutor> TQXTCHostInput::Executor() {
  Injector();  // made on first use
  std::lock_guard lock(FLock);
  return FExecutor;
}

void TQXTCHostInput::RunDesktopEvent(const TEventRequest& Request) {
  const auto ex = Executor();
  if (!ex) return;
  // What the event presses is held by its controller.
  const TInputHolder holder(Request.idPeer);
  if (Request.isText)
    ex->TypeText(Request.text, Request.upcoming);
  else if (Request.isJSON)
    ex->DoDesktopEventJSON(Request.cmd);
  else
    ex->DoDesktopEvent(Request.cmd, Request.idPeer);
}

void TQXTCHostInput::ReleaseHeldInput() {
  std::shared_ptr<TDesktopEventExecutor> ex;
  {
    std::lock_guard lock(FLock);
    ex = FExecutor;
  }
  if (ex) ex->ReleaseHeldInput();
}

void TQXTCHostInput::ReleaseHeldInput(const QString& id) {
  std::shared_ptr<TDesktopEventExecutor> ex;
  {
    std::lock_guard lock(FLock);
    ex = FExecutor;
  }
  if (ex) ex->ReleaseHeldInput(id);
}

void TQXTCHostInput::RestoreKeymap() {
  std::shared_ptr<InputInjector> injector;
  {
    std::lock_guard lock(FLock);
    injector = FInjector;
  }
  if (injector) injector->restoreKeymap();
}

void TQXTCHostInput::EventArrived(const QString& id) {
  const std::int64_t now = (FHooks.Clock ? FHooks.Clock : corvane::platform::systemClock())->utcMs();
  std::lock_guard lock(FWatchLock);
  FLastArrival[id] = now;
}

void TQXTCHostInput::WatchHeldInput() {
  const QStringList holders = DE_InputHolders();
  const QStringList keyHolders = DE_KeyHolders();
  QStringList watched = holders;
  if (FHooks.WaitingPeers)
    for (const QString& id : FHooks.WaitingPeers())
      if (!watched.contains(id)) watched << id;
  const std::int64_t now = (FHooks.Clock ? FHooks.Clock : corvane::platform::systemClock())->utcMs();
  const auto controls = FControls.ToArray();
  QStringList gone, ask, ended;
  {
    std::lock_guard lock(FWatchLock);
    const auto isControl = [&](const QString& id) {
      return std::any_of(controls.begin(), controls.end(),
                         [&](const TControlRef& c) { return c && c->GetIdRemote() == id; });
    };
    std::erase_if(FWatched, [&](const auto& w) { return !watched.contains(w.first); });
    std::erase_if(FLastArrival, [&](const auto& e) { return !isControl(e.first); });
    std::erase_if(FEnded, [&](const auto& e) { return !isControl(e.first); });
    std::erase_if(FSilences, [&](const auto& e) { return !isControl(e.first); });
    for (const QString& id : watched) {
      if (id.isEmpty()) continue;  // input of no controller
      auto [it, added] = FWatched.try_emplace(id);
      TWatched& w = it->second;
      // Its event has just run, or waits to: it was heard, whether or not its contact is kept yet.
      if (added) w.Seen = now;
      TControlRef control;
      const TPeerRef peer = FContext.GetPeer(id);
      bool isGone = !FControls.TryGetControl(id, control) || !control || ConnectionGone(peer);
      QString why = QStringLiteral(" has gone");
      std::int64_t silent = 0;
      if (!isGone && TTHControlsAreConnected::AsksWhetherThere(control->GetFullVersionRemote())) {
        silent = now - std::max(w.Seen, LastContactMs(*control));
        isGone = silent >= kGoneAfterMs;
        why = QStringLiteral(": nothing from it for ") + QString::number(silent) + QStringLiteral(" ms");
      } else if (const std::int64_t farSide = isGone ? 0 : peer->FarSideSilentMs(); farSide >= kFarSideSilentMs) {
        // A controller that is never asked, and whose connection has heard nothing of it for long.
        isGone = true;
        why = QStringLiteral(": nothing from its far side for ") + QString::number(farSide) + QStringLiteral(" ms");
      } else if (!isGone && keyHolders.contains(id)) {
        // A controller that is never asked: the press of a key it holds repeats on its side while
        // the key is held, so a held key with nothing from it for a while was let go by a
        // controller that has gone.
        const auto last = FLastArrival.find(id);
        const std::int64_t quiet = now - std::max(w.Seen, last == FLastArrival.end() ? 0 : last->second);
        isGone = quiet >= kNoRepeatMs;
        why = QStringLiteral(": no repeat of its held key for ") + QString::number(quiet) + QStringLiteral(" ms");
      }
      // One request at a time: the worker lets go after the event in hand.
      if (isGone && now - w.LetGo >= kGoneAfterMs) {
        w.LetGo = now;
        gone << id;
        Log(QStringLiteral("[HeldInput] ") + id + why + QStringLiteral(": what it holds is let go"));
      } else if (!isGone && silent >= kAskAfterMs && now - w.Asked >= kAskAfterMs) {
        w.Asked = now;
        ask << id;
      }
    }
    // A controller that is never asked whether it is there, whose far side has sent nothing for
    // kFarSideGoneMs, has gone (its process ended, its network lost): its session ends. One that
    // is asked is ended by the watchdog alone, after its unanswered questions. A silence of some
    // seconds that ends is logged with its length (a stalled network, a stopped process).
    for (const TControlRef& c : controls) {
      if (!c || c->GetDisconnected()) continue;
      const QString id = c->GetIdRemote();
      const TPeerRef peer = FContext.GetPeer(id);
      const std::int64_t farSide = peer ? peer->FarSideSilentMs() : 0;
      if (farSide >= kFarSideNoteMs) {
        std::int64_t& longest = FSilences[id];
        longest = std::max(longest, farSide);
      } else if (const auto silence = FSilences.find(id); silence != FSilences.end()) {
        Log(QStringLiteral("[FarSide] ") + id + QStringLiteral(" heard again after at least ") +
            QString::number(silence->second) + QStringLiteral(" ms of silence"));
        FSilences.erase(silence);
      }
      if (farSide < kFarSideGoneMs || TTHControlsAreConnected::AsksWhetherThere(c->GetFullVersionRemote())) continue;
      auto [it, added] = FEnded.try_emplace(id, 0);
      if (!added && now - it->second < kFarSideGoneMs) continue;
      it->second = now;
      ended << id;
      Log(QStringLiteral("[FarSide] nothing from ") + id + QStringLiteral(" for ") + QString::number(farSide) +
          QStringLiteral(" ms: its session ends"));
    }
  }
  for (const QString& id : gone)
    if (FHooks.EndHeldInput) FHooks.EndHeldInput(id);
  for (const QString& id : ended)
    if (FHooks.EndSession) FHooks.EndSession(id);
  for (const QString& id : ask) {
    std::uint64_t dc = 0;
    FContext.SecureSendPackToPeer(id, TPackType::PkT_TXT, corvane::protocol::EncodeAreYouAlive(), dc, false,
                                  QByteArray(), -1);
  }
}

std::int16_t TQXTCHostInput::CapsLockState() {
  const auto injector = Injector();
  return injector ? injector->keyState(20) : std::int16_t(0);
}

bool TQXTCHostInput::SendSimulateInput(const QString& idPeer, const QString& Value, const QString& KeyboardLayout) {
  if (Value.isEmpty()) return false;
  const QString text = corvane::protocol::EncodeSimulateInput(Value, KeyboardLayout);
  if (text.isEmpty()) return false;
  std::uint64_t dc = 0;
  return FContext.SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, dc, false, QByteArray(), kSendTimeoutMs);
}

void TQXTCHostInput::HookInputControl() {
  std::lock_guard lock(FLock);
  if (!FInputLock && !FLockGiven) FInputLock = LocalInputLock::create();
  if (FInputLock) FInputLock->setLocked(LocalInputLocked.load());
}

void TQXTCHostInput::UnHookInputControl() {
  std::lock_guard lock(FLock);
  // Only a lock that holds the devices is given back: the end touches nothing that was not taken.
  if (FInputLock && FInputLock->locked()) FInputLock->setLocked(false);
  if (!FLockGiven) FInputLock.reset();
}

void TQXTCHostInput::SetLockLocalInput(bool Value) {
  FLockLocalInput = Value;
  if (!FHooks.InStreaming || !FHooks.InStreaming()) {
    Log(QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput not inStreaming "));
    return;
  }
  Log(Value ? QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput HookInputControl ")
            : QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput UnHookInputControl "));
  LocalInputLocked = Value;
  std::lock_guard lock(FLock);
  if (FInputLock) FInputLock->setLocked(Value);
}

void TQXTCHostInput::PrivacyModeSeen(bool Black) {
  // One announcement per change, however many frames report it.
  if (FPrivactMode.exchange(Black) == Black) return;
  const QString flag = Black ? QStringLiteral("1") : QStringLiteral("0");
  Log(QStringLiteral("[ClientWebRTCRenderFrame] _PrivactMode Status changed to ") + flag);
  const QString msg = QStringLiteral("|PRVMode|") + flag + QLatin1Char('|');
  for (const auto& ctl : FControls.ToArray()) {
    std::uint64_t dc = 0;
    FContext.SecureSendPackToPeer(ctl->GetIdRemote(), TPackType::PkT_TXT, msg, dc, false, QByteArray(),
                                  kSendTimeoutMs);
  }
}
