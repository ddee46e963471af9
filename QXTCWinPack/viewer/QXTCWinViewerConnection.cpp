// The viewer's connection supervision (one tick per second on the supervision thread) and
// the commands it sends to the host about the connection itself.

#include <QDateTime>

#include <exception>

#include "QXTCClass.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCWinViewer.h"
#include "RTCInterfaces.h"

namespace {
// Decides for RDPMinimizedTick whether the peer is lost; with another status the minimized session
// is left waiting.
bool PeerGone(TPeerConnectionStatus s) {
  return s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
         s == TPeerConnectionStatus::pcFAILED;
}
}  // namespace

// Opens no connection itself. The zeroed _SecStartReconnectAttempt makes TryToReconnectTick
// attempt at once on its next tick instead of waiting out a 20 or 30 second interval. CallReset is
// false for callers that have already reset the call; a null dc skips the reset but still changes
// the status.
void TQXTCWinViewer::Reconnect(bool CallReset, const std::shared_ptr<IDesktopControl>& dc) {
  if (CallReset && dc) dc->ResetCalltoReconnect(GetID(), false);
  _SecStartReconnectAttempt.store(0);
  SetStatus(ViewerStatus::TryToReconnect);
}

// Runs once per tick for as long as a planned disconnection lasts. The first call resets the call
// and starts the timer, later calls show the seconds left, and the call that finds Threshold
// exceeded hands over to TryToReconnectTick through the status.
void TQXTCWinViewer::WaitRule(std::int64_t Threshold, const QString& LogText, bool AppendElapsed) {
  if (_TimeOfConnection.IsRunning()) _TimeOfConnection.Stop();
  // The running timer marks that this wait has already reset the call, so the reset is not
  // repeated on each tick.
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
    // Integer division drops the fraction: with a Threshold of 15000 and 4200 ms elapsed, 10800 /
    // 1000 shows "10". At exactly 15000 it shows "0", and the next tick goes on to reconnect.
    setCountDown(QString::number((Threshold - elapsed) / 1000));
  }
}

// One supervision step. The status is read once and dispatched, so a status set by a handler is
// acted on at the following tick. The result is true without a render panel, when SupervisionEnds
// accepts the status, or when _closing was raised during the tick.
bool TQXTCWinViewer::ControlConnectionStatus() {
  if (_closing.load()) return false;
  if (!FFrames->HasRenderPanel()) return true;
  const ViewerStatus status = Status();
  // Must come before the switch: the statuses that end supervision have no case there and would
  // fall into the default branch.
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
      _CFreezeCheck.fetch_add(1);
      WriteLog(QStringLiteral("[ControlConnectionStatus] Feeze check ") + QString::number(_CFreezeCheck.load()),
               false, false);
      // Without a desktop control the status stays Freezed, so the next tick counts another check
      // and tries again.
      if (dc) {
        WriteLog(QStringLiteral("[ControlConnectionStatus] Freezed: ResetCalltoReconnect "), false, false);
        Reconnect(true, dc);
      }
      break;
    case ViewerStatus::Unknow:
      WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel Unknow"), false, false);
      FFrames->CalculateAndRepaintPanel();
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

// True for the three statuses after which no reconnection is attempted from here. The last two
// also stop the connection time; Disconnecting leaves it as it is.
bool TQXTCWinViewer::SupervisionEnds(ViewerStatus Status) {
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

void TQXTCWinViewer::DisconnectedTick(const std::shared_ptr<IDesktopControl>& dc) {
  if (!dc) return;
  _TimeOfConnection.Stop();
  // As in WaitRule, the running timer limits the call reset to once per disconnection, which is
  // why Reconnect is called below with false.
  if (!_TimerDownReconnect.IsRunning()) {
    dc->ResetCalltoReconnect(GetID(), false);
    _TimerDownReconnect.Start();
  }
  // _ReconnectAttempt is raised by TryToReconnetHost. With a count of 3 one more automatic attempt
  // is allowed; it brings the count to 4, and from then on the tick leaves the viewer
  // Disconnected. The 4000 ms give the call reset time before the new connection.
  if (_ReconnectAttempt.load() <= 3 && _TimerDownReconnect.ElapsedMilliseconds() > 4000) {
    _TimerDownReconnect.Reset();
    WriteLog(QStringLiteral("[ControlConnectionStatus] Disconnected : ResetCalltoReconnect "), false, false);
    Reconnect(false, dc);
  }
}

// Bounds the connecting phase. Up to 3 seconds it just waits, after that it queries the host's GUI
// status on each tick, and past 120 seconds it falls back to Disconnected, where DisconnectedTick
// takes over the retries.
void TQXTCWinViewer::ConnectingTick() {
  if (!_TimeStartConnecting.IsRunning()) _TimeStartConnecting.Start();
  if (_TimeStartConnecting.ElapsedMilliseconds() > 120000) {
    _TimeStartConnecting.Reset();
    SetStatus(ViewerStatus::Disconnected);
  } else if (_TimeStartConnecting.ElapsedMilliseconds() > 3000) {
    QueryGUIStatus();
  }
}

// Way back from the state ConnectedTick enters when _isRDPGUI is false. While the flag stays
// false, missing frames are not counted as a freeze; a lost peer is what leads to a reconnection.
void TQXTCWinViewer::RDPMinimizedTick(const std::shared_ptr<IDesktopControl>& dc) {
  if (_isRDPGUI.load()) {
    SetStatus(ViewerStatus::Connected);
    WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel Connected"), false, false);
    FFrames->CalculateAndRepaintPanel();
    // Time without frames from before the return must not count towards the 6 second freeze limit
    // in ConnectedTick.
    if (_TimeStartWithoutFrame.IsRunning()) _TimeStartWithoutFrame.Reset();
  } else if (auto p = PeerObject(); p && PeerGone(p->GetConnectionStatus())) {
    WriteLog(QStringLiteral("[ControlConnectionStatus] ResetCalltoReconnect "), false, false);
    Reconnect(true, dc);
  }
}

void TQXTCWinViewer::PlannedDisconnectionTick(ViewerStatus Status, const std::shared_ptr<IDesktopControl>& dc) {
  switch (Status) {
    case ViewerStatus::DisconnectedToUpdate:
      // A host with the service installed gets 60 seconds for the update, otherwise 30. This is
      // the one rule that appends the elapsed milliseconds to its log line.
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
    // The one planned disconnection without a wait: the call is reset here, so Reconnect gets
    // false, and the attempt follows on the next tick.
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

void TQXTCWinViewer::ConnectedTick() {
  // Being connected ends both the connecting phase and the retry interval; a later loss must start
  // measuring from zero.
  if (_TimeStartConnecting.IsRunning()) _TimeStartConnecting.Reset();
  if (_TimerSecPassedFromReconnectAttempt.IsRunning()) _TimerSecPassedFromReconnectAttempt.Reset();
  // A host without an active GUI sends no frames for a legitimate reason, so the status changes
  // before the freeze check below can run.
  if (!_isRDPGUI.load()) {
    SetStatus(ViewerStatus::RDPMinimized);
    WriteLog(QStringLiteral("[TryToReconnetHost] CalculateAndRepaintPanel RDPMinimized"), false, false);
    FFrames->CalculateAndRepaintPanel();
    if (_TimeStartWithoutFrame.IsRunning()) _TimeStartWithoutFrame.Reset();
    return;
  }
  // Frames are arriving, or the frame part is not active and none are expected. Either way the
  // time without frames starts over.
  if (FFrames->FPS() != 0 || !FFrames->Active()) {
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
  // Freeze detection applies to a PC, or to a peer that reports session 0. For other devices the
  // time without frames is logged and the status stays Connected.
  if (device == QLatin1String("PC") || session0) {
    WriteLog(QStringLiteral("[ControlConnectionStatus]: ") + id + QStringLiteral("  Sec passed without frame :") +
                 QString::number(elapsed / 1000),
             false, false);
    // For a PC, 3500 ms without a frame sends a GUI query and 6100 ms sets Freezed, which the next
    // tick turns into a reconnection. A session 0 peer of another kind reaches Freezed without
    // being queried.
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

// Spaces out the attempts. An interval of 0 means attempt now; otherwise an attempt waits until
// the timer has run longer than the interval. Ticks in between return without touching the
// connection.
void TQXTCWinViewer::TryToReconnectTick() {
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
    // The interval is in seconds and the timer in milliseconds: an interval of 20 lets the attempt
    // through above 20000 ms. The cast makes the product 64 bits wide.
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
    // An interval is set but nothing is measuring it, so this tick starts the timer and the
    // attempt comes a whole interval later.
    _TimerSecPassedFromReconnectAttempt.Restart();
  }
  if (!attempt) return;
  // The nonzero value also records that the immediate attempt has been used; the next one waits 30
  // seconds for a MAC and 20 for other devices.
  _SecStartReconnectAttempt.store(DeviceKind() == QLatin1String("MAC") ? 30 : 20);
  _TimerSecPassedFromReconnectAttempt.Start();
  WriteLog(QStringLiteral("[ControlConnectionStatus] SecStartReconnectAttempt:") +
               QString::number(_SecStartReconnectAttempt.load()),
           false, false);
  // With no peer object left, the contact time is renewed and the call reset before connecting.
  // The inner scope releases FLock before the call into the desktop control.
  if (!PeerObject()) {
    {
      std::lock_guard l(FLock);
      _lastContact = ViewerLocalNow(*FClock);
    }
    if (auto dc = GetDesktopControl()) dc->ResetCalltoReconnect(GetID(), false);
  }
  TryToReconnetHost(passed);
}

void TQXTCWinViewer::TryToReconnetHost(std::int64_t SecondsPassed) {
  // fetch_add returns the old value, so 1 is added to number the attempts from 1. DisconnectedTick
  // compares the same counter with its limit.
  const int count = _ReconnectAttempt.fetch_add(1) + 1;
  setAttemptMSG(count);
  WriteLog(QStringLiteral("[TryToReconnetHost] Tentativo ") + QString::number(count) +
               QStringLiteral(" di riconnessione con ") + GetID() + QStringLiteral(" Sec.") +
               QString::number(SecondsPassed) + QStringLiteral(" <") + LastContact() + QStringLiteral(">"),
           false, false);
  Connect(GetID(), ViewerStatus::TryToReconnect);
  // Raised after Connect has been called, so a handler sees the attempt already under way.
  if (OnReconnection) OnReconnection(this, count);
}

// The first three attempts have their own text; from the fourth on the text is the same.
void TQXTCWinViewer::setAttemptMSG(int number) {
  if (!FFrames->HasRenderPanel()) return;
  switch (number) {
    case 1:
      FFrames->RenderPanel()->SetAttemptMSG(QStringLiteral("First attempt"));
      break;
    case 2:
      FFrames->RenderPanel()->SetAttemptMSG(QStringLiteral("Second attempt"));
      break;
    case 3:
      FFrames->RenderPanel()->SetAttemptMSG(QStringLiteral("Third attempt"));
      break;
    default:
      FFrames->RenderPanel()->SetAttemptMSG(QStringLiteral("Attempt in progress"));
  }
}

// Called on each waiting tick by WaitRule. The repaint moves itself to the main thread when the
// supervision thread calls it.
void TQXTCWinViewer::setCountDown(const QString& val) {
  if (!FFrames->HasRenderPanel()) return;
  FFrames->RenderPanel()->SetCounterMsg(val);
  FFrames->CalculateAndRepaintPanel();
}

// ---- connection commands -----------------------------------------------------------------

bool TQXTCWinViewer::SendPeerText(const QString& Text) {
  // The local shared pointer keeps the peer alive during the send even if the viewer drops it
  // meanwhile. No peer gives false.
  auto p = PeerObject();
  return p ? p->SendDataToPeer(Text) : false;
}

// Sends through the desktop control instead of directly through the peer as SendPeerText does.
// Without a peer it returns false silently; FailLine is logged when a peer exists but the control
// is missing or the send fails, and an empty FailLine keeps that quiet too.
bool TQXTCWinViewer::SecureSendText(const QString& Text, const QString& FailLine) {
  auto p = PeerObject();
  if (!p) return false;
  auto dc = GetDesktopControl();
  std::uint64_t channel = 0;
  const bool ok = dc && dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_TXT, Text, channel, false,
                                                 QByteArray(), 3000);
  if (!ok && !FailLine.isEmpty()) WriteLog(FailLine, true, false);
  return ok;
}

void TQXTCWinViewer::QueryGUIStatus() {
  if (PeerObject()) SendPeerText(QStringLiteral("|QGUIS|"));
}

void TQXTCWinViewer::SendRevConnection() {
  auto p = PeerObject();
  auto dc = GetDesktopControl();
  if (!p || !dc) return;
  // The invitation is valid for one hour. UTC keeps the limit the same for both ends whatever
  // their time zones: one made at 14:30:05 carries a time of 153005.
  const QDateTime valid = QDateTime::currentDateTimeUtc().addSecs(60 * 60);
  // The parts are joined without separators; only the time stamp has a fixed width, 14 characters,
  // so the ID starts right after it.
  const QString invitation =
      valid.toString(QStringLiteral("yyyyMMddHHmmss")) + dc->GetID() + dc->GetPassword();
  p->SendDataToPeer(QStringLiteral("|Exec|CInvCon|") + UT_XorHexEncode(invitation));
}

void TQXTCWinViewer::SendYouAreFreezed() {
  try {
    SendPeerText(QStringLiteral("|UAreFreezed|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendYouAreFreezed]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::SendAutoUpdate() {
  if (!PeerObject()) return;
  // Raised before the send, so the flag is already set when the host's reaction reaches the
  // viewer.
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CAutoUpdate|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendAutoUpdate]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::SendRebootPC() {
  if (!PeerObject()) return;
  // The reboot commands raise the same flag as the update, also ahead of the send.
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CRebPC|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendRebootPC]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::SendRebootRemote() {
  if (!PeerObject()) return;
  _RunningAutoUpdate.store(true);
  try {
    SendPeerText(QStringLiteral("|Exec|CReboot|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendRebootRemote]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

// With an empty fail line, the return value is the sole sign that the request did not go out.
bool TQXTCWinViewer::RequestControlRights() { return SecureSendText(QStringLiteral("|RERIGHTS|"), QString()); }

bool TQXTCWinViewer::RequestHostInfo() {
  return SecureSendText(QStringLiteral("|RHostInfo|"), QStringLiteral("[TQXTCWinViewer.RequestHostInfo] fails "));
}
