// The incoming road of the window on a fake window: the road's messages reach the window's
// features and the outgoing road, the approval dialog belongs to the window, and the end of
// the last controller's session shows the wallpaper and locks the session on the main thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>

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
  void SendToSocketServer(const QString& Text) override {
    const TSignalJson j = TSignalJson::parse(Text.toStdString());
    note(QStringLiteral("sent ") + SP_Str(j, "type") + QStringLiteral(" ") + SP_Str(j, "to"));
  }
  std::function<void(const QString&)> SignallingWriter() override {
    return [this](const QString& t) { SendToSocketServer(t); };
  }
  bool ToOutgoing(const QString& From, const QString& Type, const QString&) {
    note(QStringLiteral("outgoing ") + Type + QStringLiteral(" ") + From);
    return true;
  }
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
    // The part's road, then what the window registers after it: the outgoing road and the
    // features answered without a session, recorded by the fake window.
    part->RegisterPeerTypes(router);
    using TSender = TPeerMessageRouter::TSender;
    router.Route("notallowed", TSender::Anyone,
                 [this](const TPeerEnvelope& M) { host.ToOutgoing(M.From, M.Type, M.Text); });
    router.AddSessionReceiver([this](const TPeerEnvelope& M) { return host.ToOutgoing(M.From, M.Type, M.Text); });
    for (const char* f : {"invite", "session_invite", "AUTOELEVATE", "wol", "wolok"})
      router.Route(f, TSender::Anyone, [this](const TPeerEnvelope& M) { host.PeerFeature(M.Type, M.From); });
  }
  void TearDown() override {
    part->Stop();
    part.reset();
    GV_SecurityOptions.set(nullptr);
    GV_bBlockScreenOnEndSession = false;
  }
  void message(const char* From, const char* Type) {
    router.OnPeerMessage(
        QStringLiteral(R"({"msg":"message","from":"%1","to":"555000111","type":"%2"})")
            .arg(QLatin1String(From), QLatin1String(Type)));
  }

  ProgramRoot root;
  FakeWindow host;
  std::unique_ptr<TIncomingRoadPart> part;
  TPeerMessageRouter router;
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
      {"notallowed", "outgoing notallowed 123456789"},
      // A computer this one has no session with: its viewer's message.
      {"answer", "outgoing answer 123456789"},
  };
  for (const auto& c : cases) {
    message("123456789", c.type);
    EXPECT_EQ(host.taken(), c.reached) << c.type;
  }
}

TEST_F(IncomingRoadPart, ARequestOpensADialogOfTheWindowAndConerrRefusesIt) {
  router.OnPeerMessage(QStringLiteral(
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
