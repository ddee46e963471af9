// The history part alone, on widgets of its own and a fake of what it asks of the window: the
// online states that the state thread answers reach the list on the main thread, and a state
// handed over while the part goes is dropped.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>
#include <thread>

#include "../mainwindow/MainFormTestSupport.h"
#include "UN_HistoryPagePart.h"
#include "UN_PagesParts.h"
#include "UN_WakeOnLanPart.h"

namespace {

using corvane::test::pumpUntil;

class FakePagesHost : public IPagesHost {
 public:
  QString LastHostPwd(const QString&) override { return QString(); }
  void ConnectToHost(const QString&, const QString&, const QString&, const QString&) override {}
  void ConnectFromHomeBox(const QString&) override {}
  void SaveAlias(const QString&, const QString&) override {}
  void HistoryConnectClick(const QStringList&) override {}
  QStringList OnlineAnswer() override {
    std::lock_guard<std::mutex> lock(m_);
    ++asked;
    askedOn = QThread::currentThread();
    return answer_;
  }
  void StoreOnlineAnswer(const QStringList& Answer) override {
    std::lock_guard<std::mutex> lock(m_);
    answer_ = Answer;
  }
  void ShowThreadBar() override {}
  void HideThreadBar() override {}
  void SendToSocketServer(const QString&) override {}
  void SendWakeOnLanRequest(const QString&, const QString&, const QString&, bool) override {}
  bool IsConnectedController(const QString&) override { return false; }
  bool WindowVisible() override { return true; }
  QPushButton* ElevateButton() override { return nullptr; }
  QLabel* AppTitle() override { return nullptr; }
  void OpenWebAdminArea() override {}
  void RebootProgram() override {}
  void CheckForUpdate() override {}
  std::shared_ptr<corvane::platform::Clock> Clock() override { return nullptr; }

  std::atomic<int> asked{0};
  std::atomic<QThread*> askedOn{nullptr};

 private:
  std::mutex m_;
  QStringList answer_;
};

// The window's frame as far as the history part uses it: the pages' stack, the home page and
// the history page with their closing stretches.
struct PagesFrame {
  PagesFrame() {
    auto* root = new QVBoxLayout(&window);
    w.Window = &window;
    w.Main = new QStackedWidget(&window);
    root->addWidget(w.Main);
    auto page = [this](const char* name) {
      auto* p = new QWidget(w.Main);
      p->setObjectName(QString::fromLatin1(name));
      auto* l = new QVBoxLayout(p);
      l->addWidget(new QWidget(p));
      l->addStretch(1);
      w.Main->addWidget(p);
      return p;
    };
    w.Home = page("Page_Home");
    w.History = page("Page_Cronologia");
  }
  QWidget window;
  TPagesWidgets w;
};

TEST(HistoryPart, OnlineStatesFromTheStateThreadReachTheListOnTheMainThread) {
  FakePagesHost host;
  PagesFrame frame;
  TWakeOnLanPart wol(host);
  THistoryPagePart part(host, wol, frame.w);
  // The list's rows by their raw ID (column 12): online, offline, not in the answer.
  struct Case {
    const char* id;
    const char* shown;
    bool grey;
  };
  const Case cases[] = {{"111111111", "1", false}, {"222222222", "0", true}, {"333333333", "0", true}};
  for (const Case& c : cases) {
    auto* item = new QTreeWidgetItem(part.HistoryList());
    item->setText(12, QString::fromLatin1(c.id));
  }
  std::thread worker([&] {
    host.StoreOnlineAnswer({QStringLiteral("111111111=true"), QStringLiteral("222222222=false")});
    part.PopulateChrono();
  });
  worker.join();
  // Handed over, not applied on the worker.
  EXPECT_EQ(host.asked.load(), 0);
  EXPECT_TRUE(part.HistoryList()->topLevelItem(0)->text(9).isEmpty());
  ASSERT_TRUE(pumpUntil([&] { return !part.HistoryList()->topLevelItem(0)->text(9).isEmpty(); }));
  EXPECT_EQ(host.askedOn.load(), QApplication::instance()->thread());
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* item = part.HistoryList()->topLevelItem(i);
    EXPECT_EQ(item->text(9), QString::fromLatin1(cases[i].shown)) << cases[i].id;
    EXPECT_EQ(item->foreground(0).color() == QColor(0x808080), cases[i].grey) << cases[i].id;
  }
}

TEST(HistoryPart, AStateHandedOverWhileThePartGoesIsDropped) {
  FakePagesHost host;
  PagesFrame frame;
  TWakeOnLanPart wol(host);
  auto part = std::make_unique<THistoryPagePart>(host, wol, frame.w);
  new QTreeWidgetItem(part->HistoryList(), QStringList{});
  host.StoreOnlineAnswer({QStringLiteral("111111111=true")});
  std::thread worker([&] { part->PopulateChrono(); });
  worker.join();
  part.reset();
  // Whatever was queued before this marker has been handled once it runs.
  std::atomic<bool> marker{false};
  QMetaObject::invokeMethod(QApplication::instance(), [&] { marker = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(pumpUntil([&] { return marker.load(); }));
  EXPECT_EQ(host.asked.load(), 0);
}

}  // namespace
