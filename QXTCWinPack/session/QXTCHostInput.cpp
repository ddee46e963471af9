#include "QXTCHostInput.h"

#include <chrono>

#include "QXTCDesktopEventCodec.h"
#include "QXTCTextWordCodec.h"
#include "RTCTPeerClass.h"
#include "QXTCWinLogon.h"

using namespace corvane::platform;

namespace {

constexpr int kSendTimeoutMs = 3000;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  {
    std::lock_guard lock(FHeardLock);
    FLastRunner = Request.idPeer;
  }
  if (Request.isJSON)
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

void TQXTCHostInput::RestoreKeymap() {
  std::shared_ptr<InputInjector> injector;
  {
    std::lock_guard lock(FLock);
    injector = FInjector;
  }
  if (injector) injector->restoreKeymap();
}

void TQXTCHostInput::Heard(const QString& id) {
  std::lock_guard lock(FHeardLock);
  FHeard.insert(id, NowMs());
}

void TQXTCHostInput::WatchHeldInput() {
  std::shared_ptr<TDesktopEventExecutor> ex;
  {
    std::lock_guard lock(FLock);
    ex = FExecutor;
  }
  if (!ex || !DE_HoldsInput()) return;
  const std::int64_t now = NowMs();
  QString id;
  std::int64_t silent = 0;
  bool ask = false;
  {
    std::lock_guard lock(FHeardLock);
    id = FLastRunner;
    if (id.isEmpty()) return;
    silent = now - FHeard.value(id, now);
    ask = silent >= kAskAfterMs && now - FAskedAt >= kAskAfterMs;
    if (ask) FAskedAt = now;
  }
  if (silent >= kGoneAfterMs) {
    Log(QStringLiteral("[HeldInput] nothing from ") + id + QStringLiteral(" for ") + QString::number(silent) +
        QStringLiteral(" ms: what it holds is let go"));
    ex->ReleaseHeldInput();
    return;
  }
  if (!ask) return;
  std::uint64_t dc = 0;
  FContext.SecureSendPackToPeer(id, TPackType::PkT_TXT, corvane::protocol::EncodeAreYouAlive(), dc, false, QByteArray(),
                                -1);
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
