// The window's side of the incoming road on a fake window, with the signalling service's roads
// and table: the messages reach the window's features and the outgoing road, the road's
// approval dialog belongs to the window, and the end of the last controller's session shows
// the wallpaper and locks the session on the main thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>

#include "FakeSignallingWindow.h"
#include "MainFormTestSupport.h"
#include "UN_ApprovalDialog.h"
#include "UN_HostVars.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingRoadPart.h"
#include "UN_PeerMessageRouter.h"
#include "UN_RemoteScurityOptions.h"
#include "EventPump.h"

namespace {

using namespace corvane::test;

// Handles the main thread's events until Ready holds (false when it never did).
template <class TReady>
bool WaitUntil(TReady Ready) {
  return pumpUntil(Ready, 10000);
}

class FakeWindow final : public IIncomingRoadHost {
 public:
  FakeWindow() {
    auto* l = new QVBoxLayout(&home);
    l->addStretch(1);
  }
  QWidget* Window() override { return &window; }
  QWidget* HomePage() override { return &home; }
  IRemoteMainFormWeak MainForm() override { return {}; }
  TMainFormEngines* Engines() override { return nullptr; }
  void SendToSocketServer(const QString& Text) {
    const TSignalJson j = TSignalJson::parse(Text.toStdString());
    note(QStringLiteral("sent ") + SP_Str(j, "type") + QStringLiteral(" ") + SP_Str(j, "to"));
  }
  std::function<void(const QString&)> SignallingWriter() override {
    return [this](const QString& t) { SendToSocketServer(t); };
  }
  TIncomingConnection* Road() override { return road; }
  void PeerFeature(const QString& Type, const QString& From) {
    note(QStringLiteral("feature ") + Type + QStringLiteral(" ") + From);
  }
  void BringToFront() override { note(QStringLiteral("front")); }
  void ShowWallpaper() override { note(QStringLiteral("wallpaper")); }
  bool LockWorkStation(QString& Why) override {
    lockedOnMain = QThread::currentThread() == qApp->thread();
    note(QStringLiteral("lock"));
    Why = QStringLiteral("no session here");
    return false;
  }
  QList<TMainFormMonitor> Monitors() override { return {}; }
  void UpdateDisplaySettings() override { note(QStringLiteral("display")); }
  void RebootProgram() override { note(QStringLiteral("reboot")); }
  void RebootPCinSafeMode() override { note(QStringLiteral("safe mode")); }
  void WidgetsTouched() override {}

  void note(const QString& Event) {
    std::lock_guard<std::mutex> l(lock);
    events << Event;
  }
  // The events so far, one line each, and forgets them.
  std::string taken() {
    std::lock_guard<std::mutex> l(lock);
    return std::exchange(events, {}).join(QLatin1Char('\n')).toStdString();
  }
  int count(const QString& Event) {
    std::lock_guard<std::mutex> l(lock);
    return int(events.count(Event));
  }

  TIncomingConnection* road = nullptr;
  QWidget window;
  QWidget home;
  std::mutex lock;
  QStringList events;
  std::atomic<bool> lockedOnMain{false};
};

class IncomingRoadPart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = std::make_shared<ST_SecurityOptions>();
    o->Loaded = true;
    o->NeedAuthToConn = true;
    GV_SecurityOptions.set(std::shared_ptr<const ST_SecurityOptions>(o));
    part = std::make_unique<TIncomingRoadPart>(host);
    part->BuildWidgets();
    part->Create();
    // The service's roads answer through the window as the program's window does: the
    // approval dialog and the engine are the part's; what the roads write is recorded, and the
    // outgoing road's viewers are the fake window's.
    signalling.Send = [this](const QString& t) { host.SendToSocketServer(t); };
    host.road = &signalling.Incoming();
    window.ShowApprovalFn = [this](const TApprovalRequest& r) { part->ShowApproval(r); };
    window.CloseApprovalFn = [this](const QString& id) { part->CloseApproval(id); };
    window.BringToFrontFn = [this] { host.BringToFront(); };
    window.IncomingEngineFn = [this] { return &part->Engine(); };
    signalling.Attach(window, window);
    // Then what the window's parts register: the features answered without a session,
    // recorded by the fake window.
    using TSender = TPeerMessageRouter::TSender;
    for (const char* f : {"invite", "session_invite", "AUTOELEVATE", "wol", "wolok"})
      signalling.Router().Route(f, TSender::Anyone,
                                [this](const TPeerEnvelope& M) { host.PeerFeature(M.Type, M.From); });
  }
  void TearDown() override {
    signalling.Detach();
    part->Stop();
    part.reset();
    GV_SecurityOptions.set(nullptr);
    GV_bBlockScreenOnEndSession = false;
  }
  void message(const char* From, const char* Type) {
    signalling.OnPeerMessage(
        QStringLiteral(R"({"msg":"message","from":"%1","to":"555000111","type":"%2"})")
            .arg(QLatin1String(From), QLatin1String(Type)));
  }

  // The outgoing road's viewers: one is open for every computer, and notes what it is handed.
  class Viewers final : public TOutgoingProgramHooks {
   public:
    explicit Viewers(FakeWindow& Host) : host_(Host) {}
    TWhereIsHostReply WhereIsHost(const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString OtpToken(const QString&, const QString&, const QString&) override { return QString(); }
    TSignalOwnValues OwnValues() override { return {}; }
    QString OwnId() override { return QString(); }
    bool BringViewerToFront(const QString&) override { return false; }
    void RetireViewer(const QString&) override {}
    bool HasViewer(const QString&) override { return true; }
    void HandToViewer(const TPeerEnvelope& M, TQXTCVideoQualty) override {
      host_.note(QStringLiteral("outgoing ") + M.Type + QStringLiteral(" ") + M.From);
    }
    TQXTCVideoQualty QualityPreset() override { return TQXTCVideoQualty::VQ_NONE; }

   private:
    FakeWindow& host_;
  };

  ProgramRoot root;
  FakeWindow host;
  std::unique_ptr<TIncomingRoadPart> part;
  Trace trace;
  bool connected = true;
  RecordingSignalling signalling{trace, connected, std::make_unique<Viewers>(host)};
  TFakeSignallingWindow window;
};

TEST_F(IncomingRoadPart, MessagesWithoutASessionReachTheWindowOrTheOutgoingRoad) {
  const struct {
    const char* type;
    const char* reached;
  } cases[] = {
      {"invite", "feature invite 123456789"},
      {"session_invite", "feature session_invite 123456789"},
      {"AUTOELEVATE", "feature AUTOELEVATE 123456789"},
      {"wol", "feature wol 123456789"},
      {"wolok", "feature wolok 123456789"},
      // Only the computer this one is connecting to can refuse it: nobody's here.
      {"notallowed", ""},
      // A computer this one has no session with: its viewer's message.
      {"answer", "outgoing answer 123456789"},
  };
  for (const auto& c : cases) {
    message("123456789", c.type);
    EXPECT_EQ(host.taken(), c.reached) << c.type;
  }
}

TEST_F(IncomingRoadPart, ARequestOpensADialogOfTheWindowAndConerrRefusesIt) {
  signalling.OnPeerMessage(QStringLiteral(
      R"({"msg":"message","from":"123456789","to":"555000111","type":"init","computer_descr":"Front desk"})"));
  TFMessageIncomingConnection* d = part->ApprovalDialogOf(QStringLiteral("123456789"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->parentWidget(), &host.window);
  EXPECT_EQ(host.taken(), "front");
  message("123456789", "conerr");
  EXPECT_EQ(part->ApprovalDialogOf(QStringLiteral("123456789")), nullptr);
  EXPECT_EQ(host.taken(), "sent notallowed 123456789");
}

TEST_F(IncomingRoadPart, TheLastControllerGoneShowsTheWallpaperAndLocksWhenAskedOnTheMainThread) {
  const struct {
    bool block;
    bool fromWorker;
    int locks;
  } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " worker " << c.fromWorker);
    GV_bBlockScreenOnEndSession = c.block;
    host.lockedOnMain = false;
    // No engine holds the controller: its state is brought up to date at once.
    auto disconnect = [this] {
      part->DisconnectControl(QStringLiteral("123456789"), CT_TReasonsToDisconnect::toDisconnect);
    };
    if (c.fromWorker)
      std::thread(disconnect).join();
    else
      disconnect();
    EXPECT_TRUE(WaitUntil([&] { return host.count(QStringLiteral("wallpaper")) == 1; }));
    if (c.locks) {
      EXPECT_TRUE(WaitUntil([&] { return host.count(QStringLiteral("lock")) == 1; }));
      EXPECT_TRUE(host.lockedOnMain);
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(host.count(QStringLiteral("lock")), 0);
    }
    host.taken();
  }
}

}  // namespace
