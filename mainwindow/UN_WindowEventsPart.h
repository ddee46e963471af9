#pragma once
// The window's dealings with the desktop: the desktop session's events (watched from the start to
// the end of the window), display changes with what the server and the connected controllers are
// told of them, and bringing the window (or another program's) to the front. What it needs of the
// window comes through IWindowEventsHost.

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "UN_MainFormServices.h"

class QWidget;
struct TMainFormEngines;

// The window as the events part sees it.
class IWindowEventsHost {
 public:
  virtual ~IWindowEventsHost() = default;
  virtual QWidget* Window() = 0;
  virtual TMainFormServices& Services() = 0;
  virtual TMainFormEngines* Engines() = 0;
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
  virtual void Touched() = 0;
  // Controllers connected to this computer now.
  virtual int ControllerCount() = 0;
  // The session ends: the process ends without questions.
  virtual void ExitProcess(int Code) = 0;
};

class TWindowEventsPart {
 public:
  explicit TWindowEventsPart(std::unique_ptr<IWindowEventsHost> Host);
  ~TWindowEventsPart();

  // ---- Desktop session ----
  // The events reach SessionChange from Start to Stop.
  void StartSessionEvents();
  void StopSessionEvents();
  // 3 remote connect, 4 remote disconnect, 5 logon, 6 logoff, 7 lock, 8 unlock, 9 remote
  // control, 10 create, 11 terminate.
  void SessionChange(int Code);
  bool LockWorkStation(QString& Why);

  // ---- Display ----
  void SetMonitors(const QList<TMainFormMonitor>& Monitors) { monitors_ = Monitors; }
  QList<TMainFormMonitor> Monitors() const { return monitors_; }
  // The primary screen's geometry changed, or a screen came or went.
  void ScreensChanged();
  void DisplayChange(int Width, int Height);
  // "updatedisplaysettings" to the server while connected (any thread; written on the main
  // thread); the connected controllers get the monitor list as it is now with Active shown, or
  // the new resolution, and the screen capture takes the shown monitor's new size.
  void SendDisplaySettingsToServer();
  void SendMonitorsUpdateToControls(int Active);
  void SendChangeResolutionToControls(int Width, int Height);

  // ---- Foreground ----
  void BringAppToFront(bool FirstExecution);
  // Our own window (0 or its handle) is raised here; any other window through the pipe bridge.
  void SetAppInForeground(uint64_t ProcHandle);

 private:
  const std::unique_ptr<IWindowEventsHost> host_;
  std::unique_ptr<IMainFormSessionWatch> sessionWatch_;
  QString sessionWatchError_;
  QList<TMainFormMonitor> monitors_;
};
