// The desktop control's screen: streaming and video quality, monitors and coordinates, the
// pointer thread, input injection and the local input lock, frames and the privacy screen.

#include "QXTCDesktopControlScreen.h"

#include <algorithm>
#include <limits>

#include "QXTCDesktopControl.h"
#include "QXTCCursor.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinLogon.h"

using namespace corvane::platform;

namespace {

constexpr int kSendTimeoutMs = 3000;

// A connection that has not connected yet and has not failed either.
bool ConnectionOpening(const TPeerRef& Peer) {
  if (!Peer) return false;
  const auto status = Peer->GetConnectionStatus();
  return status == TPeerConnectionStatus::pcNEW || status == TPeerConnectionStatus::pcCHECKING ||
         status == TPeerConnectionStatus::pcCONNECTING;
}

// Takes a frame event that arrived on the main thread to a thread of its own, where
// ClientWebRTCRenderFrame handles it.
class TQXTCRenderFrameThread {
 public:
  TQXTCRenderFrameThread(std::weak_ptr<TQXTCDesktopControl> AControl, TWebRtcClientVcl* ASender, bool Local,
                         bool YuvFrame, int Rotation, QString id, int width, int height)
      : FControl(std::move(AControl)),
        FSender(ASender),
        FLocal(Local),
        FYuvFrame(YuvFrame),
        FRotation(Rotation),
        Fid(std::move(id)),
        Fwidth(width),
        Fheight(height) {}
  void operator()() const {
    const auto control = FControl.lock();
    if (!control) return;
    try {
      control->ClientWebRTCRenderFrame(FSender, FLocal, FYuvFrame, FRotation, Fid, Fwidth, Fheight);
    } catch (const std::exception& e) {
      control->WriteLog(QStringLiteral("[RenderFrameThread.Execute] EXCEPTION: std::exception - ") +
                            QString::fromUtf8(e.what()),
                        true, false);
    }
  }

 private:
  std::weak_ptr<TQXTCDesktopControl> FControl;
  TWebRtcClientVcl* FSender;
  bool FLocal;
  bool FYuvFrame;
  int FRotation;
  QString Fid;
  int Fwidth;
  int Fheight;
};

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

void TQXTCDesktopControl::InitScreen() {
  FScreen = std::make_unique<TQXTCScreenParts>();
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  TMonitorHost host;
  host.ChangeMonitor = [weak](int n) {
    const auto self = weak.lock();
    const auto c = self ? self->Client() : nullptr;
    return c && c->ChangeMonitor(n);
  };
  host.ControllerIds = [weak] {
    QStringList ids;
    if (const auto self = weak.lock())
      for (const auto& c : self->FControls.ToArray()) ids << c->GetIdRemote();
    return ids;
  };
  host.HasPeer = [weak](const QString& id) {
    const auto self = weak.lock();
    return self && self->GetPeer(id) != nullptr;
  };
  host.SendText = [weak](const QString& id, const QString& text) {
    const auto self = weak.lock();
    std::uint64_t dc = 0;
    return self && self->SecureSendPackToPeer(id, TPackType::PkT_TXT, text, dc, false, QByteArray(), kSendTimeoutMs);
  };
  host.WriteLog = [weak](const QString& msg, bool error) {
    if (const auto self = weak.lock()) self->WriteLog(msg, error, false);
  };
  host.OnActiveMonitorChange = [weak](int n) {
    if (const auto self = weak.lock()) self->OnActiveMonitorChange.Raise(n);
  };
  host.OnScreenResolutionChange = [weak](int n, const TQXTCScreenResolution& r) {
    if (const auto self = weak.lock()) self->OnScreenResolutionChange.Raise(n, r);
  };
  // The monitor list reads its provider through the parts, so a later SetScreenPlatform holds.
  struct Forward : MonitorProvider {
    std::weak_ptr<TQXTCDesktopControl> owner;
    std::shared_ptr<MonitorProvider> get() {
      const auto self = owner.lock();
      if (!self || !self->FScreen) return nullptr;
      std::lock_guard lock(self->FScreen->Lock);
      if (!self->FScreen->MonitorProvider && !self->FScreen->MonitorsTried) {
        self->FScreen->MonitorsTried = true;
        self->FScreen->MonitorProvider = MonitorProvider::create();
      }
      return self->FScreen->MonitorProvider;
    }
    std::vector<MonitorDevice> monitors() override {
      const auto p = get();
      return p ? p->monitors() : std::vector<MonitorDevice>{};
    }
    std::vector<DisplaySetting> settings(const QString& d) override {
      const auto p = get();
      return p ? p->settings(d) : std::vector<DisplaySetting>{};
    }
    bool testSetting(const QString& d, const DisplaySetting& s) override {
      const auto p = get();
      return p && p->testSetting(d, s);
    }
    bool applySetting(const QString& d, const DisplaySetting& s) override {
      const auto p = get();
      return p && p->applySetting(d, s);
    }
    bool setPower(bool on) override {
      const auto p = get();
      return p && p->setPower(on);
    }
    bool powerOn() override {
      const auto p = get();
      return !p || p->powerOn();
    }
  };
  auto forward = std::make_shared<Forward>();
  forward->owner = weak;
  FScreen->Monitors =
      std::make_unique<TQXTCMonitorControl>(forward, std::move(host), &FActiveMonitor, &FAllowChangeResolution);

  // The desktop-event queue runs the executor of the moment.
  FTDesktopEvent->SetExecutor([weak](const TEventRequest& r) {
    const auto self = weak.lock();
    if (!self) return;
    self->ScreenInjector();  // made on first use
    std::shared_ptr<TDesktopEventExecutor> ex;
    {
      std::lock_guard lock(self->FScreen->Lock);
      ex = self->FScreen->Executor;
    }
    if (!ex) return;
    if (r.isJSON)
      ex->DoDesktopEventJSON(r.cmd);
    else
      ex->DoDesktopEvent(r.cmd, r.idPeer);
  });
}

std::shared_ptr<InputInjector> TQXTCDesktopControl::ScreenInjector() {
  std::lock_guard lock(FScreen->Lock);
  if (!FScreen->Injector && !FScreen->InjectorTried) {
    FScreen->InjectorTried = true;
    FScreen->Injector = InputInjector::create();
  }
  if (!FScreen->Executor && FScreen->Injector) {
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    TDesktopEventHost host;
    host.TranslateCoordinatesOnActiveMonitor = [weak](int X, int Y) {
      const auto self = weak.lock();
      return self ? self->TranslateCoordinatesOnActiveMonitor(X, Y) : QPoint(X, Y);
    };
    host.PeerMayDropFiles = [weak](const QString& id) {
      const auto self = weak.lock();
      const auto peer = self ? self->GetPeer(id) : nullptr;
      return peer && peer->GetShareFiles() && !peer->GetOnlyWieving();
    };
    host.DropPath = [weak](const QString& id) {
      if (const auto self = weak.lock()) self->DoOnPeerEvent(id, TPerrEvent::TPE_DropPath);
    };
    host.WriteLog = [weak](const QString& msg, bool error, bool however) {
      if (const auto self = weak.lock()) self->WriteLog(msg, error, however);
    };
    host.AttachThreadToInputDesktop = [] { AttachThreadToInputDesktop(); };
    FScreen->Executor = std::make_shared<TDesktopEventExecutor>(FScreen->Injector, std::move(host));
  }
  return FScreen->Injector;
}

void TQXTCDesktopControl::SetScreenPlatform(std::shared_ptr<InputInjector> Injector,
                                            std::shared_ptr<MonitorProvider> Monitors,
                                            std::shared_ptr<CursorSource> Cursor,
                                            std::shared_ptr<LocalInputLock> InputLock) {
  {
    std::lock_guard lock(FScreen->Lock);
    FScreen->Injector = std::move(Injector);
    FScreen->InjectorTried = FScreen->Injector != nullptr;
    FScreen->Executor.reset();
    FScreen->MonitorProvider = std::move(Monitors);
    FScreen->MonitorsTried = FScreen->MonitorProvider != nullptr;
    FScreen->Cursor = std::move(Cursor);
    FScreen->CursorTried = FScreen->Cursor != nullptr;
    FScreen->InputLock = std::move(InputLock);
    FScreen->LockGiven = FScreen->InputLock != nullptr;
  }
  ScreenInjector();
}

// ---- Streaming ---------------------------------------------------------------------------

bool TQXTCDesktopControl::CursorThreadRunning() const {
  std::lock_guard lock(FScreen->CursorLock);
  return FScreen->CursorThread && !FScreen->CursorThread->IsTerminated() &&
         FScreen->CursorThread->Generation() == FScreen->Generation.load();
}

void TQXTCDesktopControl::StartStreaming(int ActiveMonitor) {
  FStopAllThread.store(false);
  FActiveMonitor.store(ActiveMonitor);
  const std::uint64_t generation = ++FScreen->Generation;
  if (const auto c = Client()) c->StartStreaming();

  std::shared_ptr<CursorSource> cursor;
  {
    std::lock_guard lock(FScreen->Lock);
    if (!FScreen->Cursor && !FScreen->CursorTried) {
      FScreen->CursorTried = true;
      FScreen->Cursor = CursorSource::create();
    }
    cursor = FScreen->Cursor;
  }
  const auto injector = ScreenInjector();
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  TCursorThreadHost host;
  host.Keep = [weak]() -> std::shared_ptr<void> { return weak.lock(); };
  host.Controls = [weak]() -> TControls* {
    const auto self = weak.lock();
    return self ? &self->FControls : nullptr;
  };
  host.HasClient = [weak] {
    const auto self = weak.lock();
    return self && self->Client() != nullptr;
  };
  host.HasPeer = [weak](const QString& id) {
    const auto self = weak.lock();
    return self && self->GetPeer(id) != nullptr;
  };
  host.IsOpening = [weak](const QString& id) {
    const auto self = weak.lock();
    return self && ConnectionOpening(self->GetPeer(id));
  };
  // While the connection opens one attempt per pass: the thread tries again on its next pass.
  host.Send = [weak](const QString& id, TPackType type, const QString& text, const QByteArray& data) {
    const auto self = weak.lock();
    if (!self) return false;
    std::uint64_t dc = 0;
    const int timeOut = ConnectionOpening(self->GetPeer(id)) ? -1 : kSendTimeoutMs;
    return self->SecureSendPackToPeer(id, type, text, dc, false, data, timeOut);
  };
  host.ReqCloseCall = [weak](const QString& id) {
    if (const auto self = weak.lock()) self->ReqCloseCall(id);
  };
  host.DoOnRemoveControl = [weak](const TControlRef& c) {
    if (const auto self = weak.lock()) self->DoOnRemoveControl(c);
  };
  host.StopStreaming = [weak] {
    if (const auto self = weak.lock()) self->StopStreaming();
  };
  host.GetStopAllThread = [weak] {
    const auto self = weak.lock();
    return !self || self->GetStopAllThread();
  };
  host.PointOnActiveMonitor = [weak](QPoint p) {
    const auto self = weak.lock();
    if (!self) return p;
    return p - (self->TranslateCoordinatesOnActiveMonitor(0, 0));
  };
  host.GetGUIStatus = [](bool& shell) { return GetGUIStatus(shell); };
  host.CapsLockState = [injector] { return injector ? injector->keyState(20) : std::int16_t(0); };
  host.WriteLog = [weak](const QString& msg, bool error) {
    if (const auto self = weak.lock()) self->WriteLog(msg, error, false);
  };
  host.AttachThreadToInputDesktop = [] { AttachThreadToInputDesktop(); };
  host.IsCurrentGeneration = [weak](std::uint64_t g) {
    const auto self = weak.lock();
    return self && self->FScreen->Generation.load() == g;
  };
  {
    std::lock_guard lock(FScreen->CursorLock);
    if (FScreen->CursorThread) {
      if (!FScreen->CursorThread->IsTerminated()) FScreen->CursorThread->killthread();
      WriteLog(QStringLiteral("[StartStreaming] nil thread send mouse cursor "), false, false);
      FScreen->RetiredCursorThreads.push_back(std::move(FScreen->CursorThread));
    }
    // Threads of earlier periods that have ended are joined here; the rest when the component goes.
    auto& retired = FScreen->RetiredCursorThreads;
    for (auto it = retired.begin(); it != retired.end();) {
      if ((*it)->IsTerminated()) {
        (*it)->Join();
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
    WriteLog(QStringLiteral("[StartStreaming] send mouse thread create "), false, false);
    FScreen->CursorThread = std::make_unique<TTHSendMouseCursorInfo>(cursor, std::move(host), generation);
  }
  HookInputControl();
  OnStartStreaming.Raise(ActiveMonitor);
}

void TQXTCDesktopControl::StopStreaming() {
  WriteLog(QStringLiteral("[StopStreaming] start"), false, false);
  FStopAllThread.store(true);
  ++FScreen->Generation;
  SetLockLocalInput(false);
  // Nothing a controller pressed stays held on this computer.
  std::shared_ptr<TDesktopEventExecutor> ex;
  {
    std::lock_guard lock(FScreen->Lock);
    ex = FScreen->Executor;
  }
  if (ex) ex->ReleaseHeldInput();
  WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming"), false, false);
  if (const auto c = Client(); c && c->InStreaming()) c->StopStreaming();
  WriteLog(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming done"), false, false);
  if (OnStopStreaming.Assigned()) {
    WriteLog(QStringLiteral("[StopStreaming]  OnStopStreaming"), false, false);
    OnStopStreaming.Raise(FActiveMonitor.load());
  }
}

void TQXTCDesktopControl::ScreenControlRemoved() {
  std::shared_ptr<TDesktopEventExecutor> ex;
  {
    std::lock_guard lock(FScreen->Lock);
    ex = FScreen->Executor;
  }
  if (ex) ex->ReleaseHeldInput();
}

// ---- Monitors ----------------------------------------------------------------------------

void TQXTCDesktopControl::LoadMonitorsInfo() { FScreen->Monitors->LoadMonitorsInfo(); }
std::vector<QXTCMonitor> TQXTCDesktopControl::GetMonitorInfo() { return FScreen->Monitors->GetMonitorInfo(); }
void TQXTCDesktopControl::ChangeActiveMonitor(int NumMonitor, bool Force) {
  FScreen->Monitors->ChangeActiveMonitor(NumMonitor, Force);
}
void TQXTCDesktopControl::SendMonitorsUpdate(int ActiveMonitor) { FScreen->Monitors->SendMonitorsUpdate(ActiveMonitor); }
void TQXTCDesktopControl::SendChangeResolution(int width, int heigth) {
  FScreen->Monitors->SendChangeResolution(width, heigth);
}
void TQXTCDesktopControl::SendMonitorResolutions(const QString& idPeer) {
  FScreen->Monitors->SendMonitorResolutions(idPeer);
}
bool TQXTCDesktopControl::ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) {
  return FScreen->Monitors->ChangeDisplayMode(numon, idSetting, ScreenResolution);
}
QPoint TQXTCDesktopControl::TranslateCoordinatesOnActiveMonitor(int X, int Y) {
  if (FScreen->Monitors->MonitorsSnapshot()->empty()) FScreen->Monitors->LoadMonitorsInfo();
  return FScreen->Monitors->TranslateCoordinatesOnActiveMonitor(X, Y);
}
void TQXTCDesktopControl::SetLocalMonitorPower(bool Off) { FScreen->Monitors->SetLocalMonitorPower(Off); }

void TQXTCDesktopControl::PowerOffPeerMonitor(const QString& id, bool Off) {
  const auto peer = GetPeer(id);
  if (!peer) return;
  peer->SendDataToPeer(Off ? QStringLiteral("|PowerOFFMon|") : QStringLiteral("|PowerONMon|"));
}

void TQXTCDesktopControl::SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    WriteLog(QStringLiteral("[SetScreenResolutions]: %1").arg(ScreenResolutions.size()), false, false);
    viewer->SetScreenResolutions(ScreenResolutions);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SetScreenResolutions] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[SetScreenResolutions] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) {
  try {
    WriteLog(QStringLiteral("[ViewerOnChangeMonitorResolution] %1x%2").arg(Width).arg(Height), false, false);
    if (const auto viewer = getViewer(idPeer)) viewer->DoChangeMonitorResolution(Width, Height);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ViewerOnChangeMonitorResolution] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ViewerOnChangeMonitorResolution] EX unknown"), true, false);
  }
}

// ---- Input -------------------------------------------------------------------------------

bool TQXTCDesktopControl::SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) {
  if (value.isEmpty()) return false;
  const QString text = corvane::protocol::EncodeSimulateInput(value, KeyboardLayout);
  if (text.isEmpty()) return false;
  std::uint64_t dc = 0;
  return SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, dc, false, QByteArray(), kSendTimeoutMs);
}

void TQXTCDesktopControl::HookInputControl() {
  std::lock_guard lock(FScreen->Lock);
  if (!FScreen->InputLock && !FScreen->LockGiven) FScreen->InputLock = LocalInputLock::create();
  if (FScreen->InputLock) FScreen->InputLock->setLocked(LocalInputLocked.load());
}

void TQXTCDesktopControl::UnHookInputControl() {
  std::lock_guard lock(FScreen->Lock);
  if (FScreen->InputLock) FScreen->InputLock->setLocked(false);
  if (!FScreen->LockGiven) FScreen->InputLock.reset();
}

bool TQXTCDesktopControl::LockLocalInput() const { return FScreen->LockLocalInput.load(); }

void TQXTCDesktopControl::SetLockLocalInput(bool Value) {
  FScreen->LockLocalInput = Value;
  if (!InStreaming()) {
    WriteLog(QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput not inStreaming "), false, false);
    return;
  }
  WriteLog(Value ? QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput HookInputControl ")
                 : QStringLiteral("[TQXTCDesktopControl] SetLockLocalInput UnHookInputControl "),
           false, false);
  LocalInputLocked = Value;
  std::lock_guard lock(FScreen->Lock);
  if (FScreen->InputLock) FScreen->InputLock->setLocked(Value);
}

// ---- Words of the screen -----------------------------------------------------------------

bool TQXTCDesktopControl::HandleScreenText(const TPeerRef& Sender, bool FromControl, bool FromHost,
                                           const QString& Data) {
  if (!Sender) return false;
  const QString id = Sender->GetIdPeer();
  const QStringList f = Data.split(QLatin1Char('|'));
  const QString word = f.value(1);
  if (FromControl) {
    if (word == QLatin1String("CVQuality")) {
      const auto quality = VideoQualityFromRequest(f.value(2));
      if (!quality) {
        WriteLog(QStringLiteral("[ChangeVideoQuality] unknown quality ") + f.value(2), false, false);
        return true;
      }
      const auto params = GV_VideoQualitySettings.GetVideoParameters(*quality);
      const auto client = Client();
      std::shared_ptr<IPeer> peer;
      if (!client || !client->GetPeer(id, peer) || !peer) return true;
      TVideoConstraints vc = client->VideoConstraints();
      vc.MinFramerate = params.MinFramerate;
      vc.MaxFramerate = params.MaxFramerate;
      vc.StartBitRate = params.StartBitRate;
      vc.MaxBitRate = params.MaxBitRate;
      vc.MinBitRate = params.MinBitRate;
      client->SetVideoConstraints(vc);
      client->ChangeFPS(params.MaxFramerate);
      if (!client->ChangeVideoQuality(peer, vc)) {
        WriteLog(QStringLiteral("[ChangeVideoQuality] Error"), true, false);
        return true;
      }
      if (FControls.Count() >= 2) {
        const QString msg = QStringLiteral("|CHQUALITY|") + VideoQualityName(*quality) + QLatin1Char('|');
        for (const auto& c : FControls.ToArray()) {
          const QString other = c->GetIdRemote();
          if (other == id || !GetPeer(other)) continue;
          std::uint64_t dc = 0;
          SecureSendPackToPeer(other, TPackType::PkT_TXT, msg, dc, false, QByteArray(), kSendTimeoutMs);
          WriteLog(QStringLiteral("[SendChangeVideoQuality] : ") + msg + QStringLiteral(" TO ") + other, false, false);
        }
      }
      return true;
    }
    if (word == QLatin1String("ChangeActiveMonitor")) {
      FScreen->Monitors->HandleChangeActiveMonitor(f.value(2));
      return true;
    }
    if (word == QLatin1String("RMonRes")) {
      FScreen->Monitors->HandleRMonRes(id);
      return true;
    }
    if (word == QLatin1String("CHSRes")) {
      FScreen->Monitors->HandleCHSRes(f);
      return true;
    }
    if (word == QLatin1String("PowerOFFMon") || word == QLatin1String("PowerONMon")) {
      SetLocalMonitorPower(word == QLatin1String("PowerOFFMon"));
      return true;
    }
    if (word == QLatin1String("UAreFreezed")) {
      std::lock_guard lock(FStreamLock);
      StopStreaming();
      FClock->sleepMs(50);
      StartStreaming(FActiveMonitor.load());
      return true;
    }
    if (Data == MakeReqScreenCmd()) {
      if (FScreen->Monitors->MonitorsSnapshot()->empty()) FScreen->Monitors->LoadMonitorsInfo();
      std::uint64_t dc = 0;
      SecureSendPackToPeer(id, TPackType::PkT_TXT, FScreen->Monitors->InfoScreenText(IsRemoteSession()), dc, false,
                           QByteArray(), kSendTimeoutMs);
      return true;
    }
  }
  (void)FromHost;
  return false;
}

// ---- Pointer (controller side) -----------------------------------------------------------

void TQXTCDesktopControl::SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position,
                                        bool IsGUIActive, bool AltKeyboard, bool CapsLockActive, bool) {
  try {
    const auto viewer = getViewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPGUI(IsGUIActive);
    viewer->SetAltKeyboard(AltKeyboard);
    viewer->SetCapsLockActive(CapsLockActive);
    SetViewerPointer(*viewer, CType, Position);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SetCursorView] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[SetCursorView] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& Sender, const QByteArray& Pack) {
  QString stage = QStringLiteral("Init");
  try {
    if (!Sender) return;
    const auto viewer = getViewer(Sender->GetIdPeer());
    if (!viewer) return;
    if (Pack.size() <= 10) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] bad data %1").arg(Pack.size()), true, false);
      return;
    }
    stage = QStringLiteral("Reading name");
    QString name;
    int x = 0, y = 0;
    QByteArray png;
    UT_ReadCursorPack(Pack, name, x, y, png);
    stage = QStringLiteral("Setting info");
    const auto current = viewer->GetScreeCursroImage();
    if (current && !UT_MemoryStreamsDiffer(*current, png)) return;
    viewer->SetScreeCursroInfo(name, true, true, true, viewer->GetScreeCursroPosition(), false,
                               static_cast<std::uint32_t>(std::max(0, x)), static_cast<std::uint32_t>(std::max(0, y)));
    viewer->SetScreeCursroImage(std::make_shared<const QByteArray>(png));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] ") + stage + QStringLiteral(" EX ") +
                 QString::fromUtf8(e.what()),
             false, false);
  }
}

// ---- Frames ------------------------------------------------------------------------------

bool TQXTCDesktopControl::PrivactMode() const { return FScreen->PrivactMode.load(); }

void TQXTCDesktopControl::ClientWebRTCRenderFrame(TWebRtcClientVcl* Sender, bool Local, bool YuvFrame, int Rotation,
                                                  const QString& id, int width, int height) {
  if (IsMainThread()) {
    FOneShots.Start(QStringLiteral("RenderFrameThread"),
                    TQXTCRenderFrameThread(weak_from_this(), Sender, Local, YuvFrame, Rotation, id, width, height));
    return;
  }
  try {
    if (Local) {
      AttachThreadToInputDesktop();
      const auto c = Client();
      if (!c) return;
      const bool black = c->GetBlackScreenStatus();
      // One announcement per change, however many frames report it.
      if (FScreen->PrivactMode.exchange(black) == black) return;
      WriteLog(QStringLiteral("[ClientWebRTCRenderFrame] _PrivactMode Status changed to ") +
                   (black ? QStringLiteral("1") : QStringLiteral("0")),
               false, false);
      const QString msg = QStringLiteral("|PRVMode|") + (black ? QStringLiteral("1") : QStringLiteral("0")) +
                          QLatin1Char('|');
      for (const auto& ctl : FControls.ToArray()) {
        std::uint64_t dc = 0;
        SecureSendPackToPeer(ctl->GetIdRemote(), TPackType::PkT_TXT, msg, dc, false, QByteArray(), kSendTimeoutMs);
      }
      return;
    }
    RenderFrame(id, width, height);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCRenderFrame] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ClientWebRTCRenderFrame] EX: unknown"), true, false);
  }
}

void TQXTCDesktopControl::RenderFrame(const QString& id, int width, int height) {
  try {
    const auto c = Client();
    const auto peer = GetPeer(id);
    if (!c || !peer) return;
    const auto viewer = getViewer(id);
    if (!viewer || !viewer->GetActive()) return;
    switch (viewer->GetStatus()) {
      case ViewerStatus::DisconnectedByHost:
      case ViewerStatus::DisconnectedToUpdate:
      case ViewerStatus::DisconnectedToRestart:
      case ViewerStatus::DisconnectedToInstallService:
      case ViewerStatus::DisconnectedToChangeDisplaySettings:
        return;
      default:
        break;
    }
    viewer->SetRemoteContact();
    if (!viewer->GetPeer()) viewer->SetPeer(peer);
    if (width == 0 || height == 0) {
      WriteLog(QStringLiteral("[RenderFrame]: DIM: %1 ->%2x%3").arg(id).arg(width).arg(height), false, false);
      return;
    }
    const int oldW = viewer->GetDesktopHostWidth();
    const int oldH = viewer->GetDesktopHostHeight();
    if (oldW != width || oldH != height) {
      WriteLog(QStringLiteral("[RenderFrame]: Try SetDesktop %1 from %2x%3 to %4x%5")
                   .arg(id)
                   .arg(oldW)
                   .arg(oldH)
                   .arg(width)
                   .arg(height),
               false, false);
      if (viewer->SetDesktop(width, height)) {
        WriteLog(QStringLiteral("[RenderFrame]: SetDesktop done %1 %2x%3").arg(id).arg(width).arg(height), false,
                 false);
        WriteLog(QStringLiteral("[RenderFrame]:DView.MonitorChanged OnChangeMonitorResolution "), false, false);
        viewer->DoChangeMonitorResolution(width, height);
      }
    }
    if (viewer->GetDesktopHostWidth() < 1) {
      viewer->RequestInfoMonitor();
      return;
    }
    const bool monitorChanged = viewer->GetMonitorChanged();
    if (monitorChanged) {
      WriteLog(QStringLiteral("[RenderFrame]:MonitorChanged and Resolution Changed set Connected "), false, false);
      if (viewer->GetStatus() != ViewerStatus::Connected) viewer->SetStatus(ViewerStatus::Connected);
    }
    {
      // The peer keeps its latest frame under this lock; the viewer copies it during the call.
      std::lock_guard lock(TPeer::FrameLock());
      const std::uint8_t* frame = peer->GetFrame();
      const std::uint64_t length = peer->GetFrameLength();
      if (frame && length > 0 && length <= std::uint64_t(std::numeric_limits<qint64>::max()))
        viewer->SetFrame(frame, static_cast<qint64>(length));
    }
    if (monitorChanged) viewer->SetMonitorChanged(false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RenderFrame]: EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[RenderFrame]: EX: unknown"), true, false);
  }
}
