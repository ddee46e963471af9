#pragma once
// Fixtures of the main window's tests: a machine root with its program state, recording
// services and worker threads that log their start, stop and join into one trace.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

#include "MainForm.h"
#include "UN_HomePagePart.h"
#include "UN_StatusBarPart.h"
#include "UN_WindowClosePart.h"
#include "UN_WindowEventsPart.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_ProgramState.h"
#include "UN_TxtFileLog.h"
#include "EventPump.h"
#include "FakeFormHooks.h"
#include "UN_SignallingService.h"

namespace corvane::test {

// One ordered record of what the window asked of its services.
class Trace {
 public:
  void add(const QString& s) {
    std::lock_guard<std::mutex> lock(m_);
    items_ << s;
  }
  QStringList items() const {
    std::lock_guard<std::mutex> lock(m_);
    return items_;
  }
  bool has(const QString& s) const { return items().contains(s); }
  int indexOf(const QString& s) const { return items().indexOf(s); }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    items_.clear();
  }

 private:
  mutable std::mutex m_;
  QStringList items_;
};

class RecordingThread : public IMainFormThread {
 public:
  RecordingThread(Trace& t, TMainFormThreadKind k) : trace_(t), name_(QString::fromLatin1(MainFormThreadName(k))) {}
  void Start() override { trace_.add(QStringLiteral("start:") + name_); }
  void Stop() override {
    if (!stopped_) trace_.add(QStringLiteral("stop:") + name_);
    stopped_ = true;
  }
  bool Finished() const override { return stopped_; }
  bool Join(int) override {
    trace_.add(QStringLiteral("join:") + name_);
    return true;
  }
  void Request() override { trace_.add(QStringLiteral("request:") + name_); }

 private:
  Trace& trace_;
  QString name_;
  bool stopped_ = false;
};

class RecordingFactory : public IMainFormThreadFactory {
 public:
  explicit RecordingFactory(Trace& t) : trace_(t) {}
  std::unique_ptr<IMainFormThread> Create(TMainFormThreadKind Kind, const IRemoteMainFormWeak&) override {
    return std::make_unique<RecordingThread>(trace_, Kind);
  }

 private:
  Trace& trace_;
};

// A fresh root with the program's folders and databases, released afterwards.
class ProgramRoot {
 public:
  ProgramRoot() {
    GF_InitializeGlobalVariables();
    GV_DebugMode = true;
  }
  ~ProgramRoot() {
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GV_MainLog.set(nullptr);
    GV_ErrorLog.set(nullptr);
  }
  QString path() const { return root_.path(); }

 private:
  TempRoot root_;
};

// The signalling service with its connection recorded: the start checks the engine library as
// the connection does (the problem state when it is not usable), the other operations go into
// the trace; the texts written to the server and the renewal of the password go to the
// functions a test sets. The peer messages and the window's attachment are the service's own.
class RecordingSignalling : public TSignallingService {
 public:
  // Outgoing: the program's side of the outgoing road (default: the program's own).
  RecordingSignalling(Trace& T, const bool& Connected, std::unique_ptr<TOutgoingProgramHooks> Outgoing = nullptr)
      : TSignallingService(nullptr, std::make_unique<TFakeSignallingFormHooks>(),
                           Outgoing ? std::move(Outgoing) : SG_OutgoingProgramHooks(), {}),
        trace_(T),
        connected_(Connected) {}
  std::function<void(const QString&)> Send;
  std::function<bool()> Renew;
  // The state of the server connection as the client would set it (the window follows).
  void SetState(CT_TClientState State) { UpdateAppState(State); }

  void StartSocketConnection() override {
    if (EngineUsable()) trace_.add(QStringLiteral("socket:start"));
    else UpdateAppState(CT_TClientState::DLLProblem);
  }
  bool SocketConnected() override { return connected_; }
  void StopSocketConnection() override { trace_.add(QStringLiteral("socket:stop")); }
  void RestartSocketConnection() override { trace_.add(QStringLiteral("socket:restart")); }
  void SendToSocketServer(const QString& Text) override {
    if (Send) Send(Text);
  }
  bool UpdateLogin(bool) override { return connected_; }
  bool RenewPassword() override { return Renew && Renew(); }

 private:
  Trace& trace_;
  const bool& connected_;
};

// Services that record every call into the trace; the counts and monitors are set by the test.
struct RecordingServices {
  Trace trace;
  bool engineLoaded = true;
  bool socketConnected = true;
  int peers = 0;
  int viewers = 0;
  int controllers = 0;
  QList<TMainFormMonitor> monitors{{0, QRect(0, 0, 1280, 720), true}};
  std::atomic<int> exits{0};
  std::atomic<int> exitCode{-1};

  std::shared_ptr<RecordingSignalling> signalling;

  TMainFormServices make() {
    TMainFormServices s;
    s.EngineLibraryLoaded = [this] { return engineLoaded; };
    if (!signalling) signalling = std::make_shared<RecordingSignalling>(trace, socketConnected);
    s.Signalling = signalling;
    s.OtherInstances = [](qint64) { return QList<qint64>{}; };
    s.ClosePipeBridge = [this] { trace.add(QStringLiteral("bridge:close")); };
    s.ShowWallpaper = [this] { trace.add(QStringLiteral("wallpaper:show")); };
    s.MakeMeForeground = [this](uint64_t) {
      trace.add(QStringLiteral("bridge:foreground"));
      return true;
    };
    s.TrayBalloon = [this](const QString&, const QString& text) { trace.add(QStringLiteral("balloon:") + text); };
    s.TrayStateRequest = [this](const QString& title, const QString& text, int icon) {
      trace.add(QStringLiteral("tray:%1|%2|%3").arg(title, text).arg(icon));
    };
    s.ViewerCount = [this] { return viewers; };
    s.DisconnectAndCloseViewers = [this] {
      trace.add(QStringLiteral("viewers:close"));
      viewers = 0;
    };
    s.PeerCount = [this] { return peers; };
    s.ControllerCount = [this] { return controllers; };
    s.CloseAllControlConnections = [this](CT_TReasonsToDisconnect r) {
      trace.add(QStringLiteral("controls:close:%1").arg(int(r)));
    };
    s.DeactivateWebRtcClient = [this] { trace.add(QStringLiteral("rtc:off")); };
    s.Monitors = [this] { return monitors; };
    s.UpdateDisplaySettings = [this] { trace.add(QStringLiteral("server:display")); };
    s.SendMonitorsUpdate = [this](int a) { trace.add(QStringLiteral("controls:monitors:%1").arg(a)); };
    s.SendChangeResolution = [this](int w, int h) { trace.add(QStringLiteral("controls:resolution:%1x%2").arg(w).arg(h)); };
    s.RereadSession = [this](bool logon) { trace.add(QStringLiteral("session:reread:%1").arg(logon)); };
    s.LoadCustomProgramSettings = [this] { trace.add(QStringLiteral("settings:load")); };
    s.HideWallpaperWhenControlled = [this] { trace.add(QStringLiteral("wallpaper:hide")); };
    s.RestartProgram = [this] { trace.add(QStringLiteral("restart")); };
    s.Exit = [this](int code) {
      trace.add(QStringLiteral("exit:%1").arg(code));
      exitCode = code;
      ++exits;
    };
    s.Threads = std::make_shared<RecordingFactory>(trace);
    return s;
  }
};

}  // namespace corvane::test
