#pragma once
// The host's screen: its monitors and their resolutions, the active (streamed) monitor, the
// screen side of streaming with its pointer thread, the local preview of the stream, and the
// screen words of the controllers. What a controller shows of a host is the controller
// screen's (QXTCControllerScreen.h).
//
// Threads: every method may be called from any thread; LocalPreviewFrame called on the main
// thread moves its work to a thread of its own. The pointer thread is the part's own, stopped
// and joined when the part goes; it touches the part only while Keep holds the owner.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Clock.h"
#include "CursorSource.h"
#include "Monitors.h"
#include "QXTCControls.h"
#include "QXTCMonitors.h"
#include "QXTCSessionPart.h"
#include "QXTCTHSendMouseCursorInfo.h"
#include "WebrtcClientVcl.h"

class TQXTCHostInput;

// What the screen needs of its owner. Each member may be empty.
struct THostScreenHooks {
  // Holds the owner for one call of the pointer thread or of a frame's thread; empty when the
  // owner has gone. Left empty, the part's owner must outlive those threads.
  std::function<std::shared_ptr<void>()> Keep;
  // The transport client of the moment, or none.
  std::function<std::shared_ptr<TWebRtcClientVcl>()> Client;
  std::function<void(const QString& id)> ReqCloseCall;
  std::function<void(const TControlRef& Control)> RemoveControl;  // DoOnRemoveControl
  // Runs Work on a thread of its own that the owner joins when it goes.
  std::function<void(const QString& Name, std::function<void()> Work)> RunApart;
};

// The owner's events the screen raises.
struct THostScreenEvents {
  TEventHandler<std::function<void(int ActiveMonitor)>>& ActiveMonitorChange;
  TEventHandler<std::function<void(int ActiveMon, const TQXTCScreenResolution& ScreenSetting)>>&
      ScreenResolutionChange;
  TEventHandler<std::function<void(int ActiveMonitor)>>& StartStreaming;
  TEventHandler<std::function<void(int ActiveMonitor)>>& StopStreaming;
};

// The owner's values the screen works with.
struct THostScreenState {
  std::atomic<int>& ActiveMonitor;
  std::atomic<bool>& AllowChangeResolution;
  std::atomic<bool>& StopAllThread;
  // Serialises the decisions to start and stop streaming with the registry they follow.
  std::recursive_mutex& StreamLock;
  std::shared_ptr<corvane::platform::Clock> Clock;
};

class TQXTCHostScreen {
 public:
  TQXTCHostScreen(ISessionPartContext& Context, TControls& Controls, TQXTCHostInput& Input, THostScreenState State,
                  THostScreenEvents Events, THostScreenHooks Hooks);
  // Stops the pointer thread and waits for it (on the thread itself: lets it end on its own).
  ~TQXTCHostScreen();
  TQXTCHostScreen(const TQXTCHostScreen&) = delete;
  TQXTCHostScreen& operator=(const TQXTCHostScreen&) = delete;

  // The platform facilities (fakes in tests); those left empty are made for the display of
  // DISPLAY when first needed.
  void SetPlatform(std::shared_ptr<corvane::platform::MonitorProvider> Monitors,
                   std::shared_ptr<corvane::platform::CursorSource> Cursor);
  TQXTCMonitorControl& Monitors() { return *FMonitors; }

  // ---- Streaming ----
  void StartStreaming(int ActiveMonitor);
  // Streaming ends: privacy ends with it.
  void StopStreaming();
  // Stops and starts streaming again on the active monitor (a controller's picture froze);
  // privacy stays as it is, the local input held throughout.
  void RestartStreaming();
  // Whether a pointer thread of the current streaming period runs.
  bool CursorThreadRunning() const;

  // ---- Monitors ----
  void LoadMonitorsInfo();
  std::vector<QXTCMonitor> GetMonitorInfo();
  void ChangeActiveMonitor(int NumMonitor, bool Force);
  void SendMonitorsUpdate(int ActiveMonitor);
  void SendChangeResolution(int width, int heigth);
  void SendMonitorResolutions(const QString& idPeer);
  bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution);
  // A controller's coordinates (relative to the active monitor) -> pixels of the virtual desktop.
  QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y);
  void SetLocalMonitorPower(bool Off);
  void PowerOffPeerMonitor(const QString& id, bool Off);

  // A screen word from a registered controller or a host; true when Data was one.
  bool HandleScreenText(const TPeerRef& Sender, bool FromControl, bool FromHost, const QString& Data);

  // ---- Privacy ----
  // The black screen over this computer's screen (with Message and Title) and its local input
  // held, set by the controller Owner: both are that controller's. They end when privacy is
  // turned off, when the owner leaves the registry (other controllers may stay) and when
  // streaming stops; a restart of the stream keeps them.
  void PrivacyOn(const QString& Owner, const QString& Message, const QString& Title);
  void PrivacyOff();
  // A controller left the registry: privacy it set ends with it.
  void ControlLeft(const TControlRef& Control);
  // The controller whose privacy holds now; empty when none.
  QString PrivacyOwner() const;

  // ---- The local preview ----
  // A frame of this host's own stream reached its local preview: the thread joins the input
  // desktop and the controllers learn of a change of privacy mode.
  void LocalPreviewFrame();

 private:
  class TProviderForward;
  void Log(const QString& Msg, bool Error = false);
  bool SendText(const QString& id, const QString& Text);
  std::shared_ptr<TWebRtcClientVcl> Client() const;
  TMonitorHost MakeMonitorHost();
  TCursorThreadHost MakeCursorThreadHost();
  // The facilities given, or made for the display on first use.
  std::shared_ptr<corvane::platform::MonitorProvider> MonitorSource();
  std::shared_ptr<corvane::platform::CursorSource> PointerSource();
  // Runs Body; what it raises is logged as the failure of Where and goes no further.
  void Guarded(const char* Where, const std::function<void()>& Body);
  void StartCursorThread(std::uint64_t Generation);
  void StopStreaming(bool KeepPrivacy);
  void ChangeVideoQuality(const QString& id, const QString& Request);
  void AnswerScreenRequest(const QString& id);

  ISessionPartContext& FContext;
  TControls& FControls;
  TQXTCHostInput& FInput;
  const THostScreenState FState;
  const THostScreenEvents FEvents;
  const THostScreenHooks FHooks;

  std::mutex FLock;  // guards the platform pointers below
  std::shared_ptr<corvane::platform::MonitorProvider> FMonitorProvider;
  std::shared_ptr<corvane::platform::CursorSource> FCursor;
  bool FMonitorsTried = false;
  bool FCursorTried = false;
  std::unique_ptr<TQXTCMonitorControl> FMonitors;

  // Privacy as its owner set it; Owner empty when none.
  struct TPrivacy {
    QString Owner, Message, Title;
  };
  mutable std::mutex FPrivacyLock;  // guards FPrivacy
  TPrivacy FPrivacy;

  // Every start and stop of streaming begins a new period; a pointer thread of an earlier one
  // leaves the registry and the stream alone.
  std::atomic<std::uint64_t> FGeneration{0};
  mutable std::mutex FCursorLock;
  std::vector<std::unique_ptr<TTHSendMouseCursorInfo>> FRetiredCursorThreads;
  // The last member: the pointer thread goes first.
  std::unique_ptr<TTHSendMouseCursorInfo> FCursorThread;
};
