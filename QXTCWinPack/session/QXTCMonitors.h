#pragma once
// Monitors of the host, the active (streamed) monitor, its resolutions offered to the
// controllers, resolution changes on request, monitor power and the mapping of a
// controller's coordinates onto the virtual desktop.

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Monitors.h"
#include "QXTCInterfaces.h"

struct QXTCTDisplayMode {
  int Width = 0;
  int Height = 0;
  std::vector<int> Frequences;
  std::vector<int> BitMode;
};

struct QXTCMonitor {
  int id = 0;
  QString name;
  int wdith = 0;
  int height = 0;
  std::vector<QXTCTDisplayMode> DisplayModes;
  bool Primary = false;
  QRect Rect;  // the monitor on the virtual desktop, from the same enumeration
};
using QXTCMonitors = std::vector<QXTCMonitor>;

// What the monitor operations need of the desktop control. Each member may be empty.
struct TMonitorHost {
  std::function<bool(int NumMonitor)> ChangeMonitor;  // the WebRTC client's capture switch
  std::function<QStringList()> ControllerIds;          // registry snapshot, first to last
  std::function<bool(const QString& id)> HasPeer;      // the client still holds the peer
  std::function<bool(const QString& id, const QString& text)> SendText;  // PkT_TXT, 3000 ms
  std::function<void(const QString& msg, bool Error)> WriteLog;
  std::function<void(int ActiveMonitor)> OnActiveMonitorChange;
  std::function<void(int ActiveMon, const TQXTCScreenResolution& ScreenSetting)> OnScreenResolutionChange;
};

class TQXTCMonitorControl {
 public:
  // ActiveMonitor and AllowChangeResolution: the owner's values when given, else own ones.
  TQXTCMonitorControl(std::shared_ptr<corvane::platform::MonitorProvider> Provider, TMonitorHost Host,
                      std::atomic<int>* ActiveMonitor = nullptr, std::atomic<bool>* AllowChangeResolution = nullptr);

  // Rebuilds the list (a new list swapped in whole; readers keep the one they took).
  void LoadMonitorsInfo();
  // LoadMonitorsInfo, then the list.
  QXTCMonitors GetMonitorInfo();
  std::shared_ptr<const QXTCMonitors> MonitorsSnapshot() const;

  int GetActiveMonitor() const { return _ActiveMonitor->load(); }
  void SetActiveMonitor(int Value) { _ActiveMonitor->store(Value); }
  bool AllowChangeResolution() const { return _AllowChangeResolution->load(); }
  void SetAllowChangeResolution(bool Value) { _AllowChangeResolution->store(Value); }

  void ChangeActiveMonitor(int NumMonitor, bool Force);
  // "|ChangeActiveMonitor|" index "|" from a controller.
  void HandleChangeActiveMonitor(const QString& IndexField);
  void SendMonitorsUpdate(int ActiveMonitor);
  void SendChangeResolution(int width, int heigth);
  void SendMonitorResolutions(const QString& idPeer);
  // "|RMonRes|" from a controller: answered only while resolution changes are allowed.
  void HandleRMonRes(const QString& idPeer);
  // "|CHSRes|" id "|" name "|" monitor "|" from a controller (fields of the split text). An id
  // that is not an integer raises std::invalid_argument.
  void HandleCHSRes(const QStringList& Fields);
  bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution);
  QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y) const;
  void SetLocalMonitorPower(bool Off);

  // "|MonRes|0:1920x1080<1:1280x720<|" for the active monitor; empty when it has no modes.
  QString MonResText() const;
  // The answer to "|Req|Screen|".
  QString InfoScreenText(bool RemoteSession) const;

  // Controller side: the resolution list of a "|MonRes|" field.
  static TQXTCScreenResolutions ParseMonRes(const QString& Field,
                                            const std::function<void(const QString&, bool)>& WriteLog);
  static QString MakeMonCHA(int Count, int Active);
  static QString MakeICHMonRes(int Width, int Height);

 private:
  void Log(const QString& msg, bool Error = false) const;
  void Send(const QString& id, const QString& text) const;
  void AnnounceActiveMonitor(bool FromRequest);

  std::shared_ptr<corvane::platform::MonitorProvider> _Provider;
  TMonitorHost _Host;
  mutable std::mutex _Lock;  // guards the pointer to the list
  std::shared_ptr<const QXTCMonitors> _MonitorsInfo;
  std::atomic<int> _OwnActiveMonitor{0};
  std::atomic<bool> _OwnAllowChangeResolution{true};
  std::atomic<int>* _ActiveMonitor;
  std::atomic<bool>* _AllowChangeResolution;
};
