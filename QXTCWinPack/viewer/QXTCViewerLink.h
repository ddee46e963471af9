#pragma once
// The viewer's link with its remote host: the status machine (connect, disconnect, failed,
// locked, unlocked, the host's reasons), the supervision thread and its once-a-second tick,
// reconnection, the peer, the session engine, the host's id and PC, the account, the last
// contact, the log, and the commands about the connection itself. What it needs of the
// viewer around it (the panel that shows and keeps the status, the layout, the picture's rate)
// comes through IViewerLinkHost.
//
// Threads: the supervision thread holds the viewer weakly (IViewerLinkHost::WeakViewer) and
// ticks it; StopSupervision stops and joins it. Everything here may be called on any thread.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "QXTCInterfaces.h"
#include "QXTCViewerClock.h"
#include "UN_TxtFileLog.h"

class IPeer;
class TTHControlConnection;

// The viewer as its link sees it.
class IViewerLinkHost {
 public:
  virtual ~IViewerLinkHost() = default;
  // The viewer that the events name as their sender.
  virtual IWinViewer* Viewer() = 0;
  // What the supervision thread holds and ticks (ControlConnectionStatus).
  virtual std::weak_ptr<IWinViewer> WeakViewer() = 0;
  // The render panel: whether there is one, the status it keeps and shows, its two lines.
  virtual bool HasPanel() = 0;
  virtual ViewerStatus PanelStatus() = 0;
  virtual void SetPanelStatus(ViewerStatus Value) = 0;
  virtual void SetPanelAttempt(const QString& Text) = 0;
  virtual void SetPanelCountDown(const QString& Text) = 0;
  // The panel's own log: written to Path from now on; its debug lines on or off.
  virtual void SetPanelLog(const QString& Path) = 0;
  virtual void SetPanelDebug(bool Value) = 0;
  virtual void CalculateAndRepaintPanel() = 0;
  // Asks the host for its monitors' display modes.
  virtual void RequestMonitorResolutions() = 0;
  // Frames shown in the last second; whether the viewer takes frames, and its switch off.
  virtual int FPS() = 0;
  virtual bool Active() = 0;
  virtual void Deactivate() = 0;
};

class TViewerLink {
 public:
  using TOnStatusChanging = std::function<void(IWinViewer* Sender, ViewerStatus PreviousStatus,
                                               ViewerStatus NewStatus, bool& CanChange)>;
  using TOnNotify = std::function<void(IWinViewer* Sender)>;
  using TonReconnecting = std::function<void(IWinViewer* Sender, int Attempt)>;

  // StartSupervision: Connect starts the supervision thread (tests that tick by hand say no).
  TViewerLink(std::unique_ptr<IViewerLinkHost> Host, std::shared_ptr<corvane::platform::Clock> Clock,
              bool StartSupervision);
  ~TViewerLink();
  TViewerLink(const TViewerLink&) = delete;
  TViewerLink& operator=(const TViewerLink&) = delete;

  // ---- status machine ----
  void Connect(const QString& IdRemote, ViewerStatus NewStatus);
  void SetStatus(ViewerStatus Value);
  // The panel's status; Unknow without a panel.
  ViewerStatus Status();
  void DisconnectedByTheHost(TReasonsToDisconnect Reason);
  void ConnectionFailed();
  void SetDesktopLocked();
  void SetDesktopUnlocked();
  void Disconnect();
  bool ClosingConnection() { return _closing.load(); }
  // On the viewer's way down: supervision ends at its next look.
  void MarkClosing() { _closing.store(true); }
  bool isRDPGUI() { return _isRDPGUI.load(); }
  void SetisRDPGUI(bool Value);
  bool isRDPSession() { return _isRDPSession.load(); }
  void SetisRDPSession(bool Value) { _isRDPSession.store(Value); }

  // ---- supervision and reconnection ----
  // One tick; true when supervision should end.
  bool ControlConnectionStatus();
  void TryToReconnetHost(std::int64_t SecondsPassed);
  // True while a supervision thread runs.
  bool SupervisionRunning();
  // Stops and joins the supervision thread.
  void StopSupervision();
  int ReconnectAttempt() { return _ReconnectAttempt.load(); }
  bool Reconnecting() { return _reconnecting.load(); }
  int CFreezeCheck() { return _CFreezeCheck.load(); }
  bool RunningAutoUpdate() { return _RunningAutoUpdate.load(); }
  void SetRunningAutoUpdate(bool Value) { _RunningAutoUpdate.store(Value); }
  void setAttemptMSG(int number);
  void setCountDown(const QString& val);
  // The time connected with the picture shown, and the time since the last frame while
  // connected (the frames start and reset them).
  TStopwatch& TimeOfConnection() { return _TimeOfConnection; }
  TStopwatch& TimeStartWithoutFrame() { return _TimeStartWithoutFrame; }
  std::int64_t EffetciveConnectionTime() { return _TimeOfConnection.ElapsedMilliseconds() / 1000; }

  // ---- peer, session engine, host ----
  // The peer as the viewer uses it; the viewer's SetPeer takes the transport's peer object.
  void SetPeerObject(const std::shared_ptr<IPeer>& Value);
  std::shared_ptr<IPeer> PeerObject();
  TPeerRef GetPeer();
  // Lets go of the peer (the viewer's way down).
  void ReleasePeer();
  bool IsPeerConnected();
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value);
  std::shared_ptr<IDesktopControl> GetDesktopControl() { return _DesktopControl.lock(); }
  QString GetID();
  QString IdRemoteHost() { return GetID(); }
  void SetIdRemoteHost(const QString& Value);
  std::shared_ptr<THostPC> GetHostPC() { return _HostPC; }
  // The host's device kind ("PC", "MAC", "ADR", ...).
  QString DeviceKind();
  QString Version() const { return _version; }
  // The account of the user who runs this viewer (set by the host program); the host's
  // address-book notices name it.
  QString AccountId();
  void SetAccountId(const QString& Value);
  QString LastContact();
  void SetLastContact();
  // A remote frame or heartbeat: freeze counter and attempts to 0, the last contact to now.
  void SetRemoteContact();

  // ---- log ----
  void WriteLog(const QString& text, bool isError, bool force);
  // Every log line that passes the log switches is also handed here (diagnostics).
  void SetLogTap(std::function<void(const QString&)> Tap);
  bool LogActive() { return _logActive.load(); }
  void SetLogActive(bool Value);
  QString LogPath();
  void SetLogPath(const QString& Value);
  bool DebugOn() { return _debugOn.load(); }
  void SetDebugOn(bool Value);
  // Closes the log file (the viewer's last step).
  void CloseLog();

  // ---- commands about the connection ----
  // Text on the peer's secure sender (3 s); FailLine, when given, is logged as an error on failure.
  bool SecureSendText(const QString& Text, const QString& FailLine);
  bool SendPeerText(const QString& Text);
  bool SendLogonInfoStatusMessage(const QString& Value);
  void QueryGUIStatus();
  void SendRevConnection();
  void SendYouAreFreezed();
  void SendAutoUpdate();
  void SendRebootPC();
  void SendRebootRemote();
  bool RequestControlRights();
  bool RequestHostInfo();

  // Events; set them before Connect.
  TOnStatusChanging OnStatusChanging;
  TOnNotify OnReconnectedToHost;
  TonReconnecting OnReconnection;

 private:
  void Reconnect(bool CallReset, const std::shared_ptr<IDesktopControl>& dc);
  void WaitRule(std::int64_t Threshold, const QString& LogText, bool AppendElapsed);
  // One supervision tick, by the status it finds.
  bool SupervisionEnds(ViewerStatus Status);
  void DisconnectedTick(const std::shared_ptr<IDesktopControl>& dc);
  void ConnectingTick();
  void ConnectedTick();
  void RDPMinimizedTick(const std::shared_ptr<IDesktopControl>& dc);
  void PlannedDisconnectionTick(ViewerStatus Status, const std::shared_ptr<IDesktopControl>& dc);
  void TryToReconnectTick();

  std::unique_ptr<IViewerLinkHost> FHost;
  std::shared_ptr<corvane::platform::Clock> FClock;
  const bool FStartSupervision;
  mutable std::mutex FLock;  // guards the texts and objects below
  QString _idRemoteHost;
  std::shared_ptr<IPeer> _Peer;
  std::weak_ptr<IDesktopControl> _DesktopControl;
  std::atomic<bool> _logActive{false};
  std::unique_ptr<TTxtFileLog> _logControl;
  std::function<void(const QString&)> FLogTap;
  QString _LogPath;
  std::shared_ptr<THostPC> _HostPC;
  TStopwatch _TimeOfConnection;
  std::mutex FSupervisionLock;  // guards the two below (Connect runs on the supervision thread too)
  std::unique_ptr<TTHControlConnection> _THControConnection;
  bool _SupervisionStarted = false;
  std::atomic<bool> _debugOn{false};
  std::atomic<bool> _isRDPSession{false};
  std::atomic<bool> _isRDPGUI{true};
  QString _version;
  QDateTime _lastContact;
  std::atomic<int> _ReconnectAttempt{0};
  std::atomic<bool> _RunningAutoUpdate{false};
  std::atomic<int> _CFreezeCheck{0};
  TStopwatch _TimeStartWithoutFrame;
  TStopwatch _TimeStartConnecting;
  std::atomic<bool> _closing{false};
  std::atomic<bool> _reconnecting{false};
  QString _AccountId;
  TStopwatch _TimerDownReconnect;
  TStopwatch _TimerSecPassedFromReconnectAttempt;
  std::atomic<int> _SecStartReconnectAttempt{0};
};
