#pragma once
// A viewer behind null panels with a fake clock, a fake session engine and a fake peer; its
// log lines are collected.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QXTCGlobalFunctions.h"
#include "QXTCWinViewer.h"
#include "ViewerFakes.h"

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Logs.isValid());
    KeyboardLayoutCodes.insert(QStringLiteral("us"), QStringLiteral("EN"));
    KeyboardLayoutCodes.insert(QStringLiteral("de"), QStringLiteral("DE"));
    Make();
  }
  void TearDown() override {
    V.reset();
    QCoreApplication::processEvents();
  }
  void Make(TPanelFactory factory = NullPanelFactory()) {
    TViewerOptions o;
    o.Clock = Clock;
    o.PanelFactory = std::move(factory);
    o.KeyboardLayout = [this](int Group) { return Group > 0 && Group <= Others.size() ? Others[Group - 1] : Layout; };
    o.StartSupervision = false;
    V = TQXTCWinViewer::Create(nullptr, o);
    V->resize(1000, 500);
    V->Link().SetLogPath(Logs.path() + QLatin1Char('/'));
    V->Link().SetDebugOn(true);
    V->Link().SetLogActive(true);
    V->Link().SetLogTap([this](const QString& l) {
      std::lock_guard g(LinesLock);
      Lines << l;
    });
    V->SetDesktopControl(Dc);
    V->Link().SetIdRemoteHost(QStringLiteral("123456789"));
  }
  QStringList TakeLines() {
    std::lock_guard g(LinesLock);
    return std::exchange(Lines, {});
  }
  void AttachPeer() { V->Link().SetPeerObject(Peer); }
  // The desktop events the peer took, once the viewer's sender has sent what is queued.
  std::vector<QString> TakeEvents() {
    EXPECT_TRUE(V->Input().FlushDesktopEvents());
    return Peer->TakeEvents();
  }
  // The same as bytes.
  std::vector<QByteArray> SentBytes() {
    EXPECT_TRUE(V->Input().FlushDesktopEvents());
    return Peer->TakeBytes();
  }

  QTemporaryDir Logs;
  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeDesktopControl> Dc = std::make_shared<FakeDesktopControl>();
  std::shared_ptr<FakePeer> Peer = std::make_shared<FakePeer>();
  std::shared_ptr<TQXTCWinViewer> V;
  QString Layout = QStringLiteral("us");  // of the first group, the active one
  QStringList Others;                      // of the groups after it
  std::mutex LinesLock;
  QStringList Lines;
};
