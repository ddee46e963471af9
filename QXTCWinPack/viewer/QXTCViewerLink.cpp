/*
 * Drives a remote viewer's connection through its states and brings it back when it drops. Connect
 * stores the host id, sets a status and starts the supervision object, whose ticks run
 * ControlConnectionStatus. Each tick reads the status from the panel and hands it to a handler,
 * which measures time with stopwatches and moves on through SetStatus. A lost link ends up in
 * TryToReconnect, where attempts are spaced by an interval and go back through Connect. Texts and
 * the peer are guarded by FLock, the supervision object by its own lock, and flags and counters
 * are atomics, so calls from other threads can mix with ticks.
 */
#include "QXTCViewerLink.h"

#include <QDateTime>

#include <exception>

#include "QXTCClass.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCViewerSupervision.h"
#include "RTCInterfaces.h"
#include "RTCTPeerClass.h"

namespace {
// Counts a merely disconnected peer as gone too, although ICE can recover from that state by
// itself. States such as new or connecting give false, so a link still being set up is not
// restarted.
bool PeerGone(TPeerConnectionStatus s) {
  return s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
         s == TPeerConnectionStatus::pcFAILED;
}
}  // namespace

// The stopwatches take FClock, not the Clock parameter, which has already been moved from by then.
// This relies on FClock being declared before them in the class, since members are initialised in
// declaration order.
TViewerLink::TViewerLink(std::unique_ptr<IViewerLinkHost> Host, std::shared_ptr<corvane::platform::Clock> Clock,
                         bool StartSupervision)
    : FHost(std::move(Host)),
      FClock(std::move(Clock)),
      FStartSupervision(StartSupervision),
      _HostPC(std::make_shared<THostPC>()),
      _TimeOfConnection(FClock),
      _TimeStartWithoutFrame(FClock),
      _TimeStartConnecting(FClock),
      _TimerDownReconnect(FClock),
      _TimerSecPassedFromReconnectAttempt(FClock) {
  _version = UT_GetAppVersion();
  // Starts the last contact at the creation time, so LastContact gives a real time even before the
  // host has been heard.
  _lastContact = ViewerLocalNow(*FClock);
}

// Supervision must be stopped before the members go, because a tick uses the stopwatches, the
// locks and FHost.
TViewerLink::~TViewerLink() {
  StopSupervision();
}

// ---- log ---------------------------------------------------------------------------------

void TViewerLink::WriteLog(const QString& text, bool isError, bool force) {
  // Two gates apply: the log must be active, and the line must be an error, forced, or written
  // with debug on. Most status lines here pass false for both arguments, so they appear only in
  // debug mode.
  if (!_logActive.load()) return;
  if (!(isError || _debugOn.load() || force)) return;
  std::function<void(const QString&)> tap;
  {
    std::lock_guard l(FLock);
    if (!_logControl) return;
    _logControl->Log(text);
    // The tap is copied under the lock and called after it is released. FLock is not recursive, so
    // a tap that called WriteLog, LogPath or GetID with the lock held would deadlock.
    tap = FLogTap;
  }
  if (tap) tap(text);
}

void TViewerLink::SetLogTap(std::function<void(const QString&)> Tap) {
  std::lock_guard l(FLock);
  FLogTap = std::move(Tap);
}

// Turning the log off only closes the gate in WriteLog; the log object stays until CloseLog.
// Turning it on again reuses that object.
void TViewerLink::SetLogActive(bool Value) {
  _logActive.store(Value);
  if (!Value) return;
  QString path;
  {
    std::lock_guard l(FLock);
    // The path is read only when the log object is created. A later SetLogPath affects this log
    // only after CloseLog and another SetLogActive(true).
    if (!_logControl)
      _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("QXTC_WView"), QStringLiteral(".log"), true);
    path = _LogPath;
  }
  // The panel is called outside FLock, with a copy of the path, so panel code may call back into
  // this class.
  if (FHost->HasPanel()) FHost->SetPanelLog(path);
}

QString TViewerLink::LogPath() {
  std::lock_guard l(FLock);
  return _LogPath;
}

void TViewerLink::SetLogPath(const QString& Value) {
  std::lock_guard l(FLock);
  _LogPath = Value;
}

void TViewerLink::SetDebugOn(bool Value) {
  _debugOn.store(Value);
  if (FHost->HasPanel()) FHost->SetPanelDebug(Value);
}

void TViewerLink::CloseLog() {
  std::lock_guard l(FLock);
  if (_logControl) _logControl.reset();
}

// ---- identity, peer, host ----------------------------------------------------------------

QString TViewerLink::GetID() {
  std::lock_guard l(FLock);
  return _idRemoteHost;
}

void TViewerLink::SetIdRemoteHost(const QString& Value) {
  std::lock_guard l(FLock);
  _idRemoteHost = Value;
}

// A new peer also ends the update or reboot state that SendAutoUpdate, SendRebootPC and
// SendRebootRemote raise, since the flag belongs to the previous connection.
void TViewerLink::SetPeerObject(const std::shared_ptr<IPeer>& Value) {
  {
    std::lock_guard l(FLock);
    _Peer = Value;
  }
  _RunningAutoUpdate.store(false);
}

// Returns a shared copy, so the caller's peer stays alive even if ReleasePeer or SetPeerObject
// runs meanwhile. Callers take one copy, test it and keep using that one rather than asking twice.
std::shared_ptr<IPeer> TViewerLink::PeerObject() {
  std::lock_guard l(FLock);
  return _Peer;
}

// Null when there is no peer and also when the peer is some other implementation of IPeer.
TPeerRef TViewerLink::GetPeer() { return std::dynamic_pointer_cast<TPeer>(PeerObject()); }

void TViewerLink::ReleasePeer() {
  std::lock_guard l(FLock);
  _Peer.reset();
}

void TViewerLink::SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) {
  std::lock_guard l(FLock);
  _DesktopControl = Value;
}

bool TViewerLink::IsPeerConnected() {
  auto p = PeerObject();
  if (!p) return false;
  // ICE reports a finished check as COMPLETED: the connection is up in both states.
  const auto status = p->GetConnectionStatus();
  return status == TPeerConnectionStatus::pcCONNECTED || status == TPeerConnectionStatus::pcCOMPLETED;
}

QString TViewerLink::DeviceKind() { return _HostPC ? _HostPC->getDevice() : QString(); }

bool TViewerLink::SendLogonInfoStatusMessage(const QString& Value) {
  auto dc = GetDesktopControl();
  return dc ? dc->SendLogonInfoStatusMessage(GetID(), Value) : false;
}

QString TViewerLink::LastContact() {
  std::lock_guard l(FLock);
  return _lastContact.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

void TViewerLink::SetLastContact() {
  const QDateTime now = ViewerLocalNow(*FClock);
  std::lock_guard l(FLock);
  _lastContact = now;
}

// Proof that the host is alive: clearing the attempt counter also lets DisconnectedTick start
// reconnecting again after it has used up its attempts.
void TViewerLink::SetRemoteContact() {
  _CFreezeCheck.store(0);
  _ReconnectAttempt.store(0);
  std::lock_guard l(FLock);
  _lastContact = ViewerLocalNow(*FClock);
}

QString TViewerLink::AccountId() {
  std::lock_guard l(FLock);
  return _AccountId;
}

void TViewerLink::SetAccountId(const QString& Value) {
  std::lock_guard l(FLock);
  _AccountId = Value;
}

bool TViewerLink::SupervisionRunning() {
  std::lock_guard l(FSupervisionLock);
  // The supervision object can outlive its thread's work, so holding one is not enough; it must
  // also be unfinished.
  return _THControConnection && !_THControConnection->Finished();
}

void TViewerLink::StopSupervision() {
  std::unique_ptr<TTHControlConnection> supervision;
  {
    std::lock_guard l(FSupervisionLock);
    // Takes the object out under the lock but stops it outside. A running tick may be inside
    // Connect, which needs the same lock, so waiting for the thread while holding it would
    // deadlock. A second call finds null and does nothing.
    supervision = std::move(_THControConnection);
  }
  if (supervision) {
    supervision->StopExecution();
    supervision.reset();
  }
}

// ---- status machine ----------------------------------------------------------------------

ViewerStatus TViewerLink::Status() { return FHost->HasPanel() ? FHost->PanelStatus() : ViewerStatus::Unknow; }

// The flag is stored before the status changes, because ConnectedTick and RDPMinimizedTick compare
// the two and would otherwise undo the change. A call that matches the present status changes
// nothing more.
void TViewerLink::SetisRDPGUI(bool Value) {
  _isRDPGUI.store(Value);
  if (Value && Status() != ViewerStatus::Connected) {
    WriteLog(QStringLiteral("[SetRDPGUI] Status = Connected "), false, false);
    SetStatus(ViewerStatus::Connected);
  } else if (!Value && Status() != ViewerStatus::RDPMinimized) {
    SetStatus(ViewerStatus::RDPMinimized);
  }
}

// The host id is kept even without a panel, but then neither the status nor supervision starts.
// Reconnection attempts also pass through here, on the supervision thread.
void TViewerLink::Connect(const QString& IdRemote, ViewerStatus NewStatus) {
  SetIdRemoteHost(IdRemote);
  if (!FHost->HasPanel()) return;
  // The status is set before supervision is created, so the first tick already finds the new
  // status instead of the old one.
  SetStatus(NewStatus);
  std::lock_guard l(FSupervisionLock);
  // The started flag is not cleared by StopSupervision, so an object starts supervision at most
  // once, however many times Connect is called.
  if (!_SupervisionStarted && FStartSupervision) {
    _SupervisionStarted = true;
    _THControConnection = std::make_unique<TTHControlConnection>(FHost->WeakViewer(), FClock);
  }
}

// First does the work tied to the new status, then asks OnStatusChanging, and last stores the
// status in the panel and repaints. Timed states call Reset on _TimerDownReconnect here, so that
// their wait is counted from this entry and not from an earlier one.
void TViewerLink::SetStatus(ViewerStatus Value) {
  if (!FHost->HasPanel()) {
    WriteLog(QStringLiteral("[SetStatus] :_D2DPanel nil "), false, false);
    return;
  }
  auto line = [this](const char* t) { WriteLog(QString::fromUtf8(t), false, false); };
  switch (Value) {
    case ViewerStatus::Disconnected:
      line("[SetStatus] : Disconnected");
      break;
    case ViewerStatus::Connecting:
      line("[SetStatus] : Connecting");
      break;
    case ViewerStatus::Connected:
      line("[SetStatus] : Connected");
      _ReconnectAttempt.store(0);
      _TimerSecPassedFromReconnectAttempt.Reset();
      // The exchange reads and clears the flag in one step, so one reconnection gives one notice
      // even when two threads report Connected together. A first connection finds it false and
      // sends nothing.
      if (_reconnecting.exchange(false)) {
        try {
          FHost->RequestMonitorResolutions();
          line("[SetStatus]: Connected - Reconnectiong sending info");
          if (OnReconnectedToHost) OnReconnectedToHost(FHost->Viewer());
        } catch (const std::exception& e) {
          WriteLog(QStringLiteral("[SetStatus]: Connected - EX ") + QString::fromUtf8(e.what()), false, false);
        }
      }
      break;
    case ViewerStatus::Disconnecting:
      line("[SetStatus] : Disconnecting");
      break;
    case ViewerStatus::Freezed:
      line("[SetStatus] : Freezed");
      break;
    case ViewerStatus::Unknow:
      line("[SetStatus] : Unknow");
      break;
    case ViewerStatus::DisconnectedByHost:
      line("[SetStatus] : DisconnectedByHost");
      break;
    case ViewerStatus::WinLocked:
      line("[SetStatus] : WinLocked");
      break;
    case ViewerStatus::RDPMinimized:
      line("[SetStatus] : RDPMinimized");
      break;
    case ViewerStatus::DisconnectedToUpdate:
      line("[SetStatus] : DisconnectedToUpdate");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::TryToReconnect:
      line("[SetStatus] : TryToReconnect");
      // Remembers that the next Connected is a return, which makes that case ask for the monitor
      // resolutions again and fire OnReconnectedToHost.
      _reconnecting.store(true);
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToRestart:
      line("[SetStatus] : DisconnectedToRestart");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::AutoConnectionFailed:
      line("[SetStatus] : AutoConnectionFailed");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToInstallService:
      line("[SetStatus] : DisconnectedToInstallService ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::ChangingScreen:
      line("[SetStatus] :ChangingScreen ");
      break;
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
      line("[SetStatus] :ChangeDisplaySettings ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToRestartSystem:
      line("[SetStatus] : DisconnectedToRestartSystem ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToChangeIDUser:
    case ViewerStatus::ConnectionFailed:
      line("[SetStatus] : not setted ");
      break;
  }
  const ViewerStatus previous = FHost->PanelStatus();
  bool CanChange = true;
  line("[SetStatus] OnStatusChanging");
  if (OnStatusChanging) OnStatusChanging(FHost->Viewer(), previous, Value, CanChange);
  // A handler that clears CanChange leaves the panel's status as it was and skips the repaint.
  if (!CanChange) return;
  FHost->SetPanelStatus(Value);
  line("[SetStatus] start CalculateAndRepaintPanel");
  FHost->CalculateAndRepaintPanel();
  line("[SetStatus] end CalculateAndRepaintPanel");
}

// Only turns the host's reason into a status; the wait and the new attempt come later from the
// ticks. The reason toDisconnect is the exception, since its status makes SupervisionEnds stop
// supervision rather than reconnect.
void TViewerLink::DisconnectedByTheHost(TReasonsToDisconnect Reason) {
  WriteLog(QStringLiteral("[DisconnectedByTheHost] Received"), false, false);
  if (!FHost->HasPanel()) return;
  switch (Reason) {
    case TReasonsToDisconnect::toUpdate:
      SetStatus(ViewerStatus::DisconnectedToUpdate);
      break;
    case TReasonsToDisconnect::toRestart:
      SetStatus(ViewerStatus::DisconnectedToRestart);
      break;
    case TReasonsToDisconnect::toDisconnect:
      SetStatus(ViewerStatus::DisconnectedByHost);
      break;
    case TReasonsToDisconnect::toIstallService:
      SetStatus(ViewerStatus::DisconnectedToInstallService);
      break;
    case TReasonsToDisconnect::toChangeDisplaySettings:
      SetStatus(ViewerStatus::DisconnectedToChangeDisplaySettings);
      break;
    case TReasonsToDisconnect::toRestartSystem:
      SetStatus(ViewerStatus::DisconnectedToRestartSystem);
      break;
  }
}

void TViewerLink::ConnectionFailed() {
  SetStatus(ViewerStatus::ConnectionFailed);
  WriteLog(QStringLiteral("[ConnectionFailed] CalculateAndRepaintPanel "), false, false);
  FHost->CalculateAndRepaintPanel();
}

void TViewerLink::SetDesktopLocked() {
  SetStatus(ViewerStatus::WinLocked);
  WriteLog(QStringLiteral("[SetDesktopLocked] CalculateAndRepaintPanel"), false, false);
  FHost->CalculateAndRepaintPanel();
}

void TViewerLink::SetDesktopUnlocked() {
  SetStatus(ViewerStatus::Connected);
  WriteLog(QStringLiteral("[SetDesktopUnlocked] CalculateAndRepaintPanel"), false, false);
  FHost->CalculateAndRepaintPanel();
}

void TViewerLink::Disconnect() {
  _closing.store(true);
  FHost->Deactivate();
  _TimeOfConnection.Reset();
}

// ---- supervision -------------------------------------------------------------------------

void TViewerLink::Reconnect(bool CallReset, const std::shared_ptr<IDesktopControl>& dc) {
  if (CallReset && dc) dc->ResetCalltoReconnect(GetID(), false);
  // Zero means no interval is pending, so TryToReconnectTick makes its attempt on the next tick
  // instead of waiting 20 or 30 seconds.
  _SecStartReconnectAttempt.store(0);
  SetStatus(ViewerStatus::TryToReconnect);
}

// Called on each tick of a planned absence. The first call starts the wait and resets the call to
// reconnect, later ones show the time left, and the first one past Threshold moves to
// TryToReconnect. It never blocks the supervision thread.
void TViewerLink::WaitRule(std::int64_t Threshold, const QString& LogText, bool AppendElapsed) {
  if (_TimeOfConnection.IsRunning()) _TimeOfConnection.Stop();
  if (!_TimerDownReconnect.IsRunning()) {
    if (auto dc = GetDesktopControl()) dc->ResetCalltoReconnect(GetID(), false);
    _TimerDownReconnect.Start();
  }
  const std::int64_t elapsed = _TimerDownReconnect.ElapsedMilliseconds();
  if (elapsed > Threshold) {
    _TimerDownReconnect.Reset();
    _SecStartReconnectAttempt.store(0);
    WriteLog(AppendElapsed ? LogText + QString::number(elapsed) : LogText, false, false);
    SetStatus(ViewerStatus::TryToReconnect);
  } else {
    // Whole seconds, rounded down: with a threshold of 15000 and 4200 ms elapsed, 10800 / 1000
    // shows 10. At exactly 15000 it shows 0, and the change comes on a later tick.
    setCountDown(QString::number((Threshold - elapsed) / 1000));
  }
}

// Without a panel there is no status to supervise, so it returns true. The status is read once per
// tick; a change made by a handler is acted on at the next tick.
bool TViewerLink::ControlConnectionStatus() {
  if (_closing.load()) return false;
  if (!FHost->HasPanel()) return true;
  const ViewerStatus status = Status();
  if (SupervisionEnds(status)) return true;
  auto dc = GetDesktopControl();
  switch (status) {
    case ViewerStatus::Disconnected:
      DisconnectedTick(dc);
      break;
    case ViewerStatus::Connecting:
      ConnectingTick();
      break;
    case ViewerStatus::Connected:
      ConnectedTick();
      break;
    case ViewerStatus::Freezed:
      // Counts ticks spent frozen; SetRemoteContact sets it back to 0. With a desktop control the
      // link leaves this state on the same tick, without one it stays and the count keeps rising.
      _CFreezeCheck.fetch_add(1);
      WriteLog(QStringLiteral("[ControlConnectionStatus] Feeze check ") + QString::number(_CFreezeCheck.load()),
               false, false);
      if (dc) {
        WriteLog(QStringLiteral("[ControlConnectionStatus] Freezed: ResetCalltoReconnect "), false, false);
        Reconnect(true, dc);
      }
      break;
    case ViewerStatus::Unknow:
      WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel Unknow"), false, false);
      FHost->CalculateAndRepaintPanel();
      break;
    case ViewerStatus::RDPMinimized:
      RDPMinimizedTick(dc);
      break;
    case ViewerStatus::TryToReconnect:
      TryToReconnectTick();
      break;
    default:
      PlannedDisconnectionTick(status, dc);
      break;
  }
  return _closing.load();
}

// These three statuses are final for supervision: no tick handler runs for them and no
// reconnection follows from here.
bool TViewerLink::SupervisionEnds(ViewerStatus Status) {
  switch (Status) {
    case ViewerStatus::Disconnecting:
      WriteLog(QStringLiteral("[ControlConnectionStatus] Disconnecting "), false, false);
      return true;
    case ViewerStatus::DisconnectedByHost:
      WriteLog(QStringLiteral("[ControlConnectionStatus] DisconnectedByHost "), false, false);
      _TimeOfConnection.Stop();
      return true;
    case ViewerStatus::AutoConnectionFailed:
      WriteLog(QStringLiteral("[ControlConnectionStatus] AutoConnectionFailed "), false, false);
      _TimeOfConnection.Stop();
      return true;
    default:
      return false;
  }
}

// An unplanned loss: waits just over 4 seconds, then starts reconnecting. Without a desktop
// control nothing happens, not even the wait.
void TViewerLink::DisconnectedTick(const std::shared_ptr<IDesktopControl>& dc) {
  if (!dc) return;
  _TimeOfConnection.Stop();
  if (!_TimerDownReconnect.IsRunning()) {
    dc->ResetCalltoReconnect(GetID(), false);
    _TimerDownReconnect.Start();
  }
  // Attempt counts 0 to 3 may start another round; at 4 the viewer stays Disconnected until
  // Connected or SetRemoteContact puts the counter back to 0.
  if (_ReconnectAttempt.load() <= 3 && _TimerDownReconnect.ElapsedMilliseconds() > 4000) {
    _TimerDownReconnect.Reset();
    WriteLog(QStringLiteral("[ControlConnectionStatus] Disconnected : ResetCalltoReconnect "), false, false);
    Reconnect(false, dc);
  }
}

// Gives a connection two minutes. At 2500 ms it only waits, from 3001 ms each tick asks the host
// for its GUI status, and past 120000 ms it falls back to Disconnected, where DisconnectedTick
// takes over.
void TViewerLink::ConnectingTick() {
  if (!_TimeStartConnecting.IsRunning()) _TimeStartConnecting.Start();
  if (_TimeStartConnecting.ElapsedMilliseconds() > 120000) {
    _TimeStartConnecting.Reset();
    SetStatus(ViewerStatus::Disconnected);
  } else if (_TimeStartConnecting.ElapsedMilliseconds() > 3000) {
    QueryGUIStatus();
  }
}

void TViewerLink::RDPMinimizedTick(const std::shared_ptr<IDesktopControl>& dc) {
  if (_isRDPGUI.load()) {
    SetStatus(ViewerStatus::Connected);
    WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel Connected"), false, false);
    FHost->CalculateAndRepaintPanel();
    if (_TimeStartWithoutFrame.IsRunning()) _TimeStartWithoutFrame.Reset();
  } else if (auto p = PeerObject(); p && PeerGone(p->GetConnectionStatus())) {
    WriteLog(QStringLiteral("[ControlConnectionStatus] ResetCalltoReconnect "), false, false);
    Reconnect(true, dc);
  }
}

// Each planned absence gets its own wait before reconnecting. Statuses that need no reconnection
// fall to the default and stay until something else changes them.
void TViewerLink::PlannedDisconnectionTick(ViewerStatus Status, const std::shared_ptr<IDesktopControl>& dc) {
  switch (Status) {
    case ViewerStatus::DisconnectedToUpdate:
      // An update gets 60 seconds when the host has the service installed and 30 when it does not.
      WaitRule(_HostPC->getServiceInstalled() ? 60000 : 30000,
               QStringLiteral("[ControlConnectionStatus] DisconnectedToUpdate: Tentativo di ri-connessione per "
                              "update "),
               true);
      break;
    case ViewerStatus::DisconnectedToRestart:
      WaitRule(15000,
               QStringLiteral("[ControlConnectionStatus] DisconnectedToRestart: Tentativo di ri-connessione per "
                              "riavvio "),
               false);
      break;
    case ViewerStatus::DisconnectedToInstallService:
      WaitRule(30000,
               QStringLiteral("[ControlConnectionStatus] DisconnectedToInstallService: Tentativo di ri-connessione "
                              "per disinstallazione servizio "),
               false);
      break;
    // The one planned case with no wait: it goes to TryToReconnect on the first tick. The call to
    // reconnect is reset just below, so Reconnect is told not to repeat it.
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
      _TimeOfConnection.Stop();
      if (dc) dc->ResetCalltoReconnect(GetID(), false);
      WriteLog(QStringLiteral("[ControlConnectionStatus] DisconnectedToChangeDisplaySettings: Tentativo di "
                              "ri-connessione per cambio display "),
               false, false);
      Reconnect(false, dc);
      break;
    case ViewerStatus::DisconnectedToRestartSystem:
      WaitRule(60000,
               QStringLiteral("[ControlConnectionStatus] DisconnectedToRestartSystem: Tentativo di ri-connessione "
                              "per disinstallazione servizio "),
               false);
      break;
    default:  // locked, changing screen, changing user, failed: nothing to do on a tick
      break;
  }
}

// Watches a live connection for a picture that has stopped. It first clears the connecting and
// attempt timers, so a later loss starts timing afresh.
void TViewerLink::ConnectedTick() {
  if (_TimeStartConnecting.IsRunning()) _TimeStartConnecting.Reset();
  if (_TimerSecPassedFromReconnectAttempt.IsRunning()) _TimerSecPassedFromReconnectAttempt.Reset();
  // The GUI flag is off while the status still says Connected, so the status is brought in line.
  // The frame timer is cleared too, as time spent minimized must not count as a freeze.
  if (!_isRDPGUI.load()) {
    SetStatus(ViewerStatus::RDPMinimized);
    WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel RDPMinimized"), false, false);
    FHost->CalculateAndRepaintPanel();
    if (_TimeStartWithoutFrame.IsRunning()) _TimeStartWithoutFrame.Reset();
    return;
  }
  // A frame rate of 0 means trouble only while the viewer takes frames; after Deactivate the timer
  // is cleared instead of running on.
  if (FHost->FPS() != 0 || !FHost->Active()) {
    if (_TimeStartWithoutFrame.IsRunning()) _TimeStartWithoutFrame.Reset();
    return;
  }
  const QString id = GetID();
  if (!_TimeStartWithoutFrame.IsRunning()) {
    _TimeStartWithoutFrame.Start();
    WriteLog(QStringLiteral("[ControlConnectionStatus]: ") + id + QStringLiteral("  Set TimeStartWithoutFrame to :") +
                 QString::number(_TimeStartWithoutFrame.ElapsedMilliseconds()),
             false, false);
  }
  const QString device = DeviceKind();
  auto peer = PeerObject();
  const bool session0 = peer && peer->GetIsSession0();
  const std::int64_t elapsed = _TimeStartWithoutFrame.ElapsedMilliseconds();
  // Only a PC, or a peer in session 0, can be declared frozen. For other devices a still picture
  // is just logged, however long it lasts.
  if (device == QLatin1String("PC") || session0) {
    WriteLog(QStringLiteral("[ControlConnectionStatus]: ") + id + QStringLiteral("  Sec passed without frame :") +
                 QString::number(elapsed / 1000),
             false, false);
    // On a PC, 3500 ms without a frame logs 3 seconds and sends a GUI query, and 6001 ms sets
    // Freezed, from which the next tick tries to reconnect. A session 0 peer that is not a PC gets
    // the same limit but no queries.
    if (elapsed > 6000) {
      _TimeStartWithoutFrame.Reset();
      SetStatus(ViewerStatus::Freezed);
    } else if (elapsed > 1000 && device == QLatin1String("PC")) {
      WriteLog(QStringLiteral("[ControlConnectionStatus]: ") + id + QStringLiteral(" QueryGUIStatus"), false, false);
      QueryGUIStatus();
    }
  } else {
    WriteLog(QStringLiteral("[ControlConnectionStatus]: ") + device + QStringLiteral(" [") + id +
                 QStringLiteral("] sec without frame : ") + QString::number(elapsed / 1000),
             false, false);
  }
}

// Decides whether this tick makes an attempt. The first one goes at once, because the interval is
// 0; later ones wait until the interval has passed. There is no limit on attempts here, so they go
// on until the status changes.
void TViewerLink::TryToReconnectTick() {
  _TimerDownReconnect.Reset();
  if (_TimeOfConnection.IsRunning()) _TimeOfConnection.Stop();
  if (_TimeStartConnecting.IsRunning()) _TimeStartConnecting.Reset();
  std::int64_t passed = 0;
  bool attempt = false;
  if (_SecStartReconnectAttempt.load() == 0) {
    WriteLog(QStringLiteral("[ControlConnectionStatus] SecStartReconnectAttempt:0"), false, false);
    attempt = true;
  } else if (_TimerSecPassedFromReconnectAttempt.IsRunning()) {
    const std::int64_t ms = _TimerSecPassedFromReconnectAttempt.ElapsedMilliseconds();
    // Strictly greater: with an interval of 20, a tick at 20000 ms still waits and one at 20001 ms
    // tries again.
    if (ms > std::int64_t(_SecStartReconnectAttempt.load()) * 1000) {
      passed = ms;
      WriteLog(QStringLiteral("[ControlConnectionStatus] passed ") + QString::number(ms) +
                   QStringLiteral(" ms  and restart connection  "),
               false, false);
      _TimerSecPassedFromReconnectAttempt.Reset();
      attempt = true;
    }
  } else {
    WriteLog(QStringLiteral("[ControlConnectionStatus] start timer "), false, false);
    // An interval is set but its timer is not running, so counting begins now and the attempt
    // comes a full interval later.
    _TimerSecPassedFromReconnectAttempt.Restart();
  }
  if (!attempt) return;
  // A MAC host gets 30 seconds between attempts and others 20. The timer starts before the attempt
  // itself, so time spent in Connect and the event counts towards the interval.
  _SecStartReconnectAttempt.store(DeviceKind() == QLatin1String("MAC") ? 30 : 20);
  _TimerSecPassedFromReconnectAttempt.Start();
  WriteLog(QStringLiteral("[ControlConnectionStatus] SecStartReconnectAttempt:") +
               QString::number(_SecStartReconnectAttempt.load()),
           false, false);
  if (!PeerObject()) {
    {
      std::lock_guard l(FLock);
      // Must come before TryToReconnetHost, which writes the last contact into its log line.
      _lastContact = ViewerLocalNow(*FClock);
    }
    if (auto dc = GetDesktopControl()) dc->ResetCalltoReconnect(GetID(), false);
  }
  TryToReconnetHost(passed);
}

void TViewerLink::TryToReconnetHost(std::int64_t SecondsPassed) {
  // fetch_add returns the old value, so adding 1 gives this attempt's own number: the first after
  // a reset is 1. The same number goes to the panel, the log and the event.
  const int count = _ReconnectAttempt.fetch_add(1) + 1;
  setAttemptMSG(count);
  WriteLog(QStringLiteral("[TryToReconnetHost] Tentativo ") + QString::number(count) +
               QStringLiteral(" di riconnessione con ") + GetID() + QStringLiteral(" Sec.") +
               QString::number(SecondsPassed) + QStringLiteral(" <") + LastContact() + QStringLiteral(">"),
           false, false);
  // Setting TryToReconnect again marks the link as reconnecting but leaves the attempt timer
  // alone, so the spacing between attempts holds. OnReconnection fires after the status is set.
  Connect(GetID(), ViewerStatus::TryToReconnect);
  if (OnReconnection) OnReconnection(FHost->Viewer(), count);
}

void TViewerLink::setAttemptMSG(int number) {
  if (!FHost->HasPanel()) return;
  switch (number) {
    case 1:
      FHost->SetPanelAttempt(QStringLiteral("First attempt"));
      break;
    case 2:
      FHost->SetPanelAttempt(QStringLiteral("Second attempt"));
      break;
    case 3:
      FHost->SetPanelAttempt(QStringLiteral("Third attempt"));
      break;
    default:
      FHost->SetPanelAttempt(QStringLiteral("Attempt in progress"));
  }
}

void TViewerLink::setCountDown(const QString& val) {
  if (!FHost->HasPanel()) return;
  FHost->SetPanelCountDown(val);
  FHost->CalculateAndRepaintPanel();
}

// ---- connection commands -----------------------------------------------------------------

bool TViewerLink::SendPeerText(const QString& Text) {
  auto p = PeerObject();
  return p ? p->SendDataToPeer(Text) : false;
}

// Needs both a peer and a desktop control. With no peer it returns false before the log line; a
// missing desktop control counts as a failed send and is logged if FailLine is given. It is logged
// as an error, so it shows without debug mode.
bool TViewerLink::SecureSendText(const QString& Text, const QString& FailLine) {
  auto p = PeerObject();
  if (!p) return false;
  auto dc = GetDesktopControl();
  std::uint64_t channel = 0;
  const bool ok = dc && dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_TXT, Text, channel, false,
                                                 QByteArray(), 3000);
  if (!ok && !FailLine.isEmpty()) WriteLog(FailLine, true, false);
  return ok;
}

void TViewerLink::QueryGUIStatus() {
  if (PeerObject()) SendPeerText(QStringLiteral("|QGUIS|"));
}

// Sends the peer an invitation valid for one hour. The text is the UTC expiry in 14 digits,
// followed by this side's id and password, and is encoded as a whole before it joins the command.
void TViewerLink::SendRevConnection() {
  auto p = PeerObject();
  auto dc = GetDesktopControl();
  if (!p || !dc) return;
  const QDateTime valid = QDateTime::currentDateTimeUtc().addSecs(60 * 60);
  const QString invitation =
      valid.toString(QStringLiteral("yyyyMMddHHmmss")) + dc->GetID() + dc->GetPassword();
  p->SendDataToPeer(QStringLiteral("|Exec|CInvCon|") + UT_XorHexEncode(invitation));
}

void TViewerLink::SendYouAreFreezed() {
  try {
    SendPeerText(QStringLiteral("|UAreFreezed|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendYouAreFreezed]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TViewerLink::SendAutoUpdate() {
  if (!PeerObject()) return;
  // Raised before the text is sent, so code that reacts to the command's effects already sees it.
  // It stays up if the send throws, until SetRunningAutoUpdate or a new peer clears it.
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CAutoUpdate|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendAutoUpdate]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TViewerLink::SendRebootPC() {
  if (!PeerObject()) return;
  // Shares the update flag: a requested reboot is marked in the same way as an update.
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CRebPC|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendRebootPC]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TViewerLink::SendRebootRemote() {
  if (!PeerObject()) return;
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CReboot|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendRebootRemote]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

// The empty fail line means a failed send is not logged here; the caller learns of it only from
// the result.
bool TViewerLink::RequestControlRights() { return SecureSendText(QStringLiteral("|RERIGHTS|"), QString()); }

bool TViewerLink::RequestHostInfo() {
  return SecureSendText(QStringLiteral("|RHostInfo|"), QStringLiteral("[TQXTCWinViewer.RequestHostInfo] fails "));
}
