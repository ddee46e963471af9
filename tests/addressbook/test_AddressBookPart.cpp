// The address-book part alone, in a few plain widgets with a fake window: the page positions
// it keeps across a reload and a paging card, the warning of a too short
// search, and its loader threads on the main thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ScriptedMessageBoxes.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookData.h"
#include "UN_AddressBookPart.h"
#include "UN_GlobalVars.h"
#include "UN_RestThread.h"
#include "UN_ThreadKit.h"
#include "EventPump.h"

namespace {

using corvane::test::pumpUntil;

// Waits for another thread without running the main thread's queued work.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The window as the part sees it: what the part sent or asked for.
class FakeWindow : public IAddressBookHost {
 public:
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed) override {
    connects << HostId + "|" + Pwd + "|" + Hashed;
  }
  void WakeOnLan(const QString&, const QString&, const QString& IdComputer) override { wakes << IdComputer; }
  void SendToSocketServer(const QString& Msg) override { sent << Msg; }
  bool SocketConnected() override { return true; }
  bool WindowShowing() override { return true; }
  // No server: every load is recorded and fails, so the lists hold what a test puts there.
  bool RunRequest(TRestThread& Thread) override {
    loads << (Thread._id_group.isEmpty() ? QStringLiteral("groups") : QStringLiteral("computers ") + Thread._id_group);
    return false;
  }
  QString TempCurrentMA() override { return QString(); }

  QStringList connects, wakes, sent, loads;
};

class AddressBookPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    auto* targetId = new QLineEdit(&window);
    pages = new QStackedWidget(&window);
    layout->addWidget(targetId);
    layout->addWidget(pages);
    home = page("Page_Home", true);
    book = page("Page_Rubrica", false);
    auto fake = std::make_unique<FakeWindow>();
    host = fake.get();
    part = std::make_unique<TAddressBookPart>(std::move(fake), TAddressBookPlace{&window, pages, book, home, targetId});
    part->BuildWidgets();
    part->CreateData();
    window.resize(900, 600);
    window.show();
  }

  QWidget* page(const char* name, bool stretchLast) {
    auto* p = new QWidget(pages);
    p->setObjectName(QLatin1String(name));
    auto* l = new QVBoxLayout(p);
    l->addWidget(new QLabel(QLatin1String(name), p));
    if (stretchLast) l->addStretch();
    pages->addWidget(p);
    return p;
  }
  QWidget* groupsBox() { return window.findChild<QWidget*>(QStringLiteral("scScrollBox_GroupsContent")); }
  QList<TFormGroupItem*> groupCards() {
    return groupsBox()->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly);
  }
  TFrameMoreItems* pagingCard(const char* prefix) {
    for (auto* c : groupsBox()->findChildren<TFrameMoreItems*>(QString(), Qt::FindDirectChildrenOnly))
      if (c->objectName().startsWith(QLatin1String(prefix))) return c;
    return nullptr;
  }
  bool idle() {
    return !part->Data()->Busy() && window.findChild<QWidget*>(QStringLiteral("SearchBox_Computers"))->isEnabled();
  }
  void putGroups(int n) {
    for (int i = 0; i < n; ++i) {
      auto g = std::make_shared<TGroup2_0>();
      g->id_group = QStringLiteral("g") + QString::number(i);
      g->name_group = QStringLiteral("Group ") + QString::number(i);
      part->Data()->groups2_0 << g;
      part->Data()->FilteredGruppi2_0 << g;
    }
  }

  corvane::test::ScriptedMessageBoxes boxes;
  QWidget window;
  QStackedWidget* pages = nullptr;
  QWidget* home = nullptr;
  QWidget* book = nullptr;
  FakeWindow* host = nullptr;
  std::unique_ptr<TAddressBookPart> part;
};

TEST_F(AddressBookPartTest, AReloadStartsAtTheFirstPageUnlessAPagingCardAsked) {
  struct Case {
    const char* sender;
    bool keepsPage;
    bool asksServer;
  } cases[] = {
      {"scGPCharGlyphButton_RefreshAddressBook", false, true},
      {"SearchBox_Computers", false, true},
      {"scGPPanel_BackGround", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    part->Paging().Set({9, 49, 30, 74});
    host->loads.clear();
    // The load ends with a new "No groups found" in place of the last one.
    const QLabel* before = groupsBox()->findChild<QLabel*>();
    part->ReloadAddressBook(QLatin1String(c.sender));
    ASSERT_TRUE(pumpUntil([&] {
      const QLabel* now = groupsBox()->findChild<QLabel*>();
      return idle() && now && now != before;
    }));
    const TABPaging want = c.keepsPage ? TABPaging{9, 49, 30, 74} : TABPaging{0, 19, 0, 14};
    EXPECT_EQ(part->Paging().Get().groupIndex, want.groupIndex);
    EXPECT_EQ(part->Paging().Get().groupOffset, want.groupOffset);
    EXPECT_EQ(part->Paging().Get().computerIndex, want.computerIndex);
    EXPECT_EQ(part->Paging().Get().computerOffset, want.computerOffset);
    EXPECT_EQ(host->loads.contains(QStringLiteral("groups")), c.asksServer) << host->loads.join(',').toStdString();
  }
  // Two characters: a warning, the page and the lists as they were.
  window.findChild<QLineEdit*>(QStringLiteral("SearchBox_Computers"))->setText(QStringLiteral("ab"));
  part->Paging().Set({9, 49, 30, 74});
  host->loads.clear();
  part->ReloadAddressBook(QStringLiteral("SearchBox_Computers"));
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, "Enter three or more characters");
  EXPECT_EQ(part->Paging().Get().groupOffset, 49);
  EXPECT_TRUE(host->loads.isEmpty());
}

TEST_F(AddressBookPartTest, TheMoreCardOfTwentyFiveGroupsShowsThemAllFromMemory) {
  putGroups(25);
  part->Paging().Set({0, 19, 0, 14});
  part->PopulateScrollBoxGroups();
  ASSERT_EQ(groupCards().size(), 20);
  ASSERT_NE(pagingCard("FR_MoreGroupsItem_20"), nullptr);
  EXPECT_EQ(pagingCard("FR_LessGroupsItem"), nullptr);
  // The first group is remembered and its computers asked for.
  EXPECT_TRUE(groupCards()[0]->Selected());
  EXPECT_EQ(host->loads, QStringList{QStringLiteral("computers g0")});

  host->loads.clear();
  pagingCard("FR_MoreGroupsItem")->scGPPanel_BackGroundClick();
  ASSERT_TRUE(pumpUntil([&] { return groupCards().size() == 25 && idle(); }));
  EXPECT_EQ(part->Paging().Get().groupIndex, 0);
  EXPECT_EQ(part->Paging().Get().groupOffset, 29);
  EXPECT_EQ(pagingCard("FR_MoreGroupsItem"), nullptr);
  EXPECT_EQ(pagingCard("FR_LessGroupsItem"), nullptr);
  // Drawn from memory: no group load, only the remembered group's computers again.
  EXPECT_EQ(host->loads, QStringList{QStringLiteral("computers g0")});
  EXPECT_EQ(part->Data()->FilteredGruppi2_0.size(), 25);
}

// A refresh puts the part back on the first page; the next page asked after it is the part's
// own state, which the following draw uses.
TEST_F(AddressBookPartTest, TheNextPageAfterARefreshIsKeptByThePart) {
  part->Paging().Set({9, 49, 30, 74});
  const QLabel* before = groupsBox()->findChild<QLabel*>();
  part->ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  ASSERT_TRUE(pumpUntil([&] {
    const QLabel* now = groupsBox()->findChild<QLabel*>();
    return idle() && now && now != before;
  }));
  ASSERT_EQ(part->Paging().Get().groupOffset, 19);
  putGroups(25);
  part->PopulateScrollBoxGroups();
  ASSERT_EQ(groupCards().size(), 20);
  pagingCard("FR_MoreGroupsItem")->scGPPanel_BackGroundClick();
  ASSERT_TRUE(pumpUntil([&] { return groupCards().size() == 25 && idle(); }));
  EXPECT_EQ(part->Paging().Get().groupIndex, 0);
  EXPECT_EQ(part->Paging().Get().groupOffset, 29);
  // Drawn again from the kept page: still all 25.
  part->PopulateScrollBoxGroups();
  EXPECT_EQ(groupCards().size(), 25);
  EXPECT_EQ(pagingCard("FR_MoreGroupsItem"), nullptr);
}

// A card's clicks and menu items reach the window: a double click connects an online card
// with the account's password and not an offline one; the menu connects without a password
// or wakes the computer.
TEST_F(AddressBookPartTest, ComputerCardsConnectAndWakeThroughTheWindow) {
  GV_IDRemote.set(QStringLiteral("999999999"));
  for (int k = 1; k <= 2; ++k) {
    auto c = std::make_shared<TComputer2_0>();
    c->id_remote = QStringLiteral("10000000") + QString::number(k);
    c->id_computer = QStringLiteral("pc-") + QString::number(k);
    c->id_group = QStringLiteral("g0");
    c->is_host_connected = k == 1 ? 1 : 0;
    part->Data()->computers2_0 << c;
    part->Data()->FilteredComputer2_0 << c;
  }
  part->Paging().Set({0, 19, 0, 14});
  part->PopulateScrollBoxComputer(QStringLiteral("g0"));
  auto* box = window.findChild<QWidget*>(QStringLiteral("scScrollBox_ComputerLIstContent"));
  auto* online = box->findChild<TFormComputerItem*>(QStringLiteral("FR_ComputerItem_0"));
  auto* offline = box->findChild<TFormComputerItem*>(QStringLiteral("FR_ComputerItem_1"));
  ASSERT_TRUE(online && offline);
  auto doubleClick = [](QWidget* w) {
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  doubleClick(offline);
  EXPECT_TRUE(host->connects.isEmpty());
  doubleClick(online);
  EXPECT_TRUE(online->Selected());
  EXPECT_EQ(host->connects, QStringList{QStringLiteral("100000001||1")});
  online->Connect1->trigger();
  EXPECT_EQ(host->connects.last(), "100000001||0");
  offline->Wakeonlan1->trigger();
  EXPECT_EQ(host->wakes, QStringList{QStringLiteral("pc-2")});
}

// The loader threads: a request runs its step on the main thread until the step clears it, a
// step handed over is not handed over again before it ran, and a step whose receiver is gone
// by then is dropped.
TEST(AddressBookLoaderThread, RunsTheStepOnTheMainThreadOncePerRequest) {
  std::atomic<bool> flag{true};
  std::atomic<int> posted{0};
  int steps = 0;
  bool onMain = false;
  auto receiver = std::make_unique<QObject>();
  QPointer<QObject> alive(receiver.get());
  {
    TAddressBookLoaderThread loader(
        flag,
        [&] {
          ++steps;
          onMain = QThread::currentThread() == qApp->thread();
          flag = false;
        },
        [&](std::function<void()> fn) {
          ++posted;
          UN_RunOnMainThread(alive, QStringLiteral("test loader"), std::move(fn));
        });
    ASSERT_TRUE(pumpUntil([&] { return steps == 1; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(posted.load(), 1);
    // A new request: handed over, but its receiver goes before the main thread gets to it.
    flag = true;
    ASSERT_TRUE(waitUntil([&] { return posted.load() == 2; }));
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, 1);
    loader.Terminate();
    loader.Join();
    EXPECT_TRUE(loader.Terminated());
  }
  EXPECT_EQ(posted.load(), 2);  // the dropped step was never handed over again
}

}  // namespace
