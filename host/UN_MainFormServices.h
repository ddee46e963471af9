#pragma once
// What the main window asks of the rest of the program at start, at shutdown and on session
// and display events. The program uses the defaults of TMainFormServices::Program(); tests
// replace single members with recording fakes.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

class TWebRtcClientVcl;
class TSignallingService;

// The worker threads the window starts, in the order of the start.
enum class TMainFormThreadKind {
  ControlTypeSession,
  UdateLabelConnectionState,
  ControlIfModulesIsActive,
  ControlsAreConnected,
  StartInboxViewerProgramAndSincronizeInvite,
  ClearOldSqlLiteDbData,
  ShowUpdateBellButtonBadge,
  GetPromoNotifications,
  ShowPromoNotifications,
  SetRegistryKeyForHookExecution,
};
const char* MainFormThreadName(TMainFormThreadKind Kind);

// One worker thread held by the window. Stop only signals it; Join waits for its end.
class IMainFormThread {
 public:
  virtual ~IMainFormThread() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Finished() const = 0;
  // Waits at most TimeoutMs for the thread to end; true when it has ended.
  virtual bool Join(int TimeoutMs) = 0;
  // Asks the thread for its work at its next turn (the inbox-viewer keeper: a fresh list and the
  // viewer); a thread that takes no requests ignores it.
  virtual void Request() {}
};

// Creates the window's worker threads, not yet started. A kind this build does not carry
// gives nullptr and the window's field stays empty.
class IMainFormThreadFactory {
 public:
  virtual ~IMainFormThreadFactory() = default;
  virtual std::unique_ptr<IMainFormThread> Create(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form) = 0;
};
// The program's worker threads; the connection-state display reads the address books of
// Signalling (none: no address books).
std::shared_ptr<IMainFormThreadFactory> MainFormProgramThreadFactory(std::shared_ptr<TSignallingService> Signalling = nullptr);

// The desktop session watched for the window: its events go to the handler given when it
// was made; its lock.
class IMainFormSessionWatch {
 public:
  virtual ~IMainFormSessionWatch() = default;
  // Asks for the desktop session to be locked; false, with the reason in Error, when it cannot
  // be asked. The outcome of the request is logged when it comes.
  virtual bool LockWorkStation(QString& Error) = 0;
};

// One monitor as the window compares them on a display change.
struct TMainFormMonitor {
  int Index = 0;
  QRect Geometry;
  bool Primary = false;
  bool operator==(const TMainFormMonitor&) const = default;
};

struct TMainFormServices {
  // The WebRTC engine library passed its check (used when the window makes no client).
  std::function<bool()> EngineLibraryLoaded;
  // Makes the window's WebRTC client, which binds the engine library (unset: no client).
  std::function<std::shared_ptr<TWebRtcClientVcl>()> CreateWebRtcClient;
  // The signalling service of the program (made by the program's wiring before the window):
  // the connection, the peer messages and the roads. The window follows it while it lives.
  std::shared_ptr<TSignallingService> Signalling;
  // Other running instances of this program on this machine root (process ids).
  std::function<QList<qint64>(qint64 OwnPid)> OtherInstances;
  std::function<bool(qint64 Pid)> SendCloseToApp;
  std::function<bool(const QList<qint64>& Pids, int TimeoutMs)> WaitForProcessesToExit;
  std::function<bool(qint64 Pid)> SignalShutdownEvent;
  // The service of this program is installed; the line for it (false when not connected).
  std::function<bool()> ServiceInstalled;
  std::function<bool(const QString& Line)> SendToService;
  // The pipe bridge: quit, show the wallpaper again, bring a window to the front, balloon.
  std::function<void()> ClosePipeBridge;
  std::function<void()> ShowWallpaper;
  std::function<bool(uint64_t Handle)> MakeMeForeground;
  std::function<void(const QString& Title, const QString& Text)> TrayBalloon;
  // The tray request of a connection state: balloon title and text, tray-icon index.
  std::function<void(const QString& Title, const QString& Text, int TrayIcon)> TrayStateRequest;
  // Open viewers of remote hosts: how many, and tell each to disconnect and close.
  std::function<int()> ViewerCount;
  // The viewers whose session is still open (a closed viewer's program may still be ending).
  std::function<int()> OpenViewerCount;
  std::function<void()> DisconnectAndCloseViewers;
  // Peers of the WebRTC client and connected controllers (unset: the window's session engine).
  std::function<int()> PeerCount;
  std::function<int()> ControllerCount;
  std::function<void(CT_TReasonsToDisconnect Reason)> CloseAllControlConnections;
  std::function<void()> DeactivateWebRtcClient;
  // Monitors now; tell the server and the controllers about a change.
  std::function<QList<TMainFormMonitor>()> Monitors;
  std::function<void()> UpdateDisplaySettings;
  std::function<void(int ActiveMonitor)> SendMonitorsUpdate;
  std::function<void(int Width, int Height)> SendChangeResolution;
  // Session user, settings and wallpaper on session events.
  std::function<void(bool Logon)> RereadSession;
  // The desktop session's events (the codes of SessionChange) for OnEvent on the main thread,
  // from the window's start to its end, and its lock; nullptr, with the reason in Error, when
  // the system does not report them.
  std::function<std::unique_ptr<IMainFormSessionWatch>(std::function<void(int Code)> OnEvent, QString& Error)>
      WatchSessionEvents;
  std::function<void()> LoadCustomProgramSettings;
  std::function<void()> HideWallpaperWhenControlled;
  // Restart of the program ("-REBOOT"); it ends this process when the new one started.
  std::function<void()> RestartProgram;
  // Ends the process: the window has stopped and joined its threads and flushed the logs.
  std::function<void(int ExitCode)> Exit;
  // Worker threads.
  std::shared_ptr<IMainFormThreadFactory> Threads;

  // The program's own services around its signalling service.
  static TMainFormServices Program(std::shared_ptr<TSignallingService> Signalling = nullptr);
};
