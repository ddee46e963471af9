// The four notification threads on a virtual clock: the bell count at once and then every
// 10 s, the inbox viewer started once per click and the list pushed to a running one, the
// promotion download once in the morning and once in the afternoon, the promotion show
// every 15 minutes with its choice rules; each thread ends within one step of its stop.

#include <QDateTime>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "UN_DateTimeFunctions.h"
#include "UN_RestThread.h"
#include "UN_TTHGetPromoNotifications.h"
#include "UN_TTHShowPromoNotifications.h"
#include "UN_TTHShowUpdateBellButtonBadge.h"
#include "UN_TTHStartInboxViewerProgramAndSincronizeInvite.h"

namespace {

// Time moves only up to a limit the test sets; a thread that would sleep past it waits.
class VirtualClock : public corvane::platform::Clock {
 public:
  // The base is the wall time in UTC milliseconds at virtual time 0. utcMs() adds the virtual time
  // to it, so a test can begin at any time of day.
  explicit VirtualClock(int64_t wallBaseMs = 0) : base_(wallBaseMs) {}
  ~VirtualClock() override { Release(); }
  std::int64_t steadyMs() override {
    std::lock_guard<std::mutex> l(m_);
    return now_;
  }
  std::int64_t utcMs() override { return base_ + steadyMs(); }
  // The target is published and the sleeper counted before the wait, so RunTo can see where the
  // thread has stopped. Time jumps straight to the target once the limit reaches it: with now 0
  // and limit 1000, a sleep of 250 returns at once with now 250, while one begun at 1000 waits for
  // 1250. After Release the sleep returns without moving time.
  void sleepMs(int ms) override {
    std::unique_lock<std::mutex> l(m_);
    const int64_t target = now_ + ms;
    waitingFor_ = target;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(l, [&] { return target <= limit_ || released_; });
    --sleepers_;
    // The maximum keeps time from running backwards when another sleeper has already moved it
    // further.
    if (!released_) now_ = std::max(now_, target);
    cv_.notify_all();
  }
  // Lets time run up to t and waits (real time, bounded) until the thread sleeps past it.
  bool RunTo(int64_t t) {
    std::unique_lock<std::mutex> l(m_);
    limit_ = t;
    cv_.notify_all();
    // A sleeper whose target lies beyond the limit has done all its work up to t, so the test can
    // check results without a race. A target equal to t still runs, which is why the tests can
    // tell 9999 from 10000. The result is false if the thread does not get there within 60 real
    // seconds.
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return sleepers_ > 0 && waitingFor_ > limit_; });
  }
  int64_t Now() { return steadyMs(); }
  // Lets time run up to t without waiting.
  void Let(int64_t t) {
    std::lock_guard<std::mutex> l(m_);
    limit_ = t;
    cv_.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Guards every member below except base_, which is const.
  std::mutex m_;
  std::condition_variable cv_;
  const int64_t base_;
  // The limit starts at 0, so the first sleep of a thread holds until the test lets time run.
  int64_t now_ = 0, limit_ = 0, waitingFor_ = 0;
  int sleepers_ = 0;
  bool released_ = false;
};

// The data behind every FakeStore. It lives in Env because stores come and go, while the counts
// have to last for the whole test. Fields read without the mutex are set before the thread starts
// or while it is parked in its sleep.
struct Shared {
  std::mutex m;
  int opens = 0;
  int invites = 3;
  bool storeAvailable = true;
  QString usage = QStringLiteral("C");
  QList<CT_PMarketingMessagesShown> counters;
  QStringList updated;
};

// Holds only a reference, so stores opened one after another see the same data. An update is just
// noted by its ID; the counters do not change.
class FakeStore : public INotificationStore {
 public:
  explicit FakeStore(Shared& s) : s_(s) {}
  int CountNotViewedInvite() override {
    std::lock_guard<std::mutex> l(s_.m);
    return s_.invites;
  }
  QString CheckMostUsageTypeControlOrHost() override { return s_.usage; }
  QList<CT_PMarketingMessagesShown> GetAllMarketingMessage() override { return s_.counters; }
  bool UpdateMarketingMessage(const QString& id) override {
    std::lock_guard<std::mutex> l(s_.m);
    s_.updated << id;
    return true;
  }

 private:
  Shared& s_;
};

// Records what the threads ask of the window. The flags are atomic and the lists are guarded by m,
// since the test thread reads them while a notification thread may be running.
class FakeHost : public INotificationHost {
 public:
  void ShowInvite(int32_t n) override {
    std::lock_guard<std::mutex> l(m);
    badges.push_back(n);
  }
  bool GetAllowDownloadMarketingMessageList() override { return allowDownload; }
  bool GetMorningMarketingMessage() override { return morning; }
  bool GetAfternoonMarketingMessage() override { return afternoon; }
  void SetMorningMarketingMessage(bool v) override { morning = v; }
  void SetAfternoonMarketingMessage(bool v) override { afternoon = v; }
  TDateTime GetDayCheckMarketingMessage() override { return dayCheck; }
  void SetDayCheckMarketingMessage(TDateTime v) override { dayCheck = v; }
  bool ShowMarketingMessage() override { return showAllowed; }
  void ShowMarketingMessageForm(const QString& url, bool modal) override {
    std::lock_guard<std::mutex> l(m);
    shown << url;
    // A promotion must not block the window, so each request has to be for a popup that is not
    // modal.
    EXPECT_FALSE(modal);
  }
  size_t badgeCount() {
    std::lock_guard<std::mutex> l(m);
    return badges.size();
  }
  std::mutex m;
  std::vector<int> badges;
  QStringList shown;
  std::atomic<bool> allowDownload{true}, morning{false}, afternoon{false}, showAllowed{true};
  // Starts at 0; the download test expects the thread to replace it with today's day.
  std::atomic<TDateTime> dayCheck{0};
};

// The switches a test turns while the thread runs. The functions made by make() capture this, so
// an Env has to be declared before the thread that uses it and outlive it.
struct Env {
  std::shared_ptr<VirtualClock> clock;
  Shared shared;
  std::atomic<bool> gui{true}, ready{true}, op{false};
  TNotificationEnv make() {
    TNotificationEnv e;
    e.Clock = clock;
    e.GuiActive = [this] { return gui.load(); };
    e.SessionReady = [this] { return ready.load(); };
    e.OperatorLoggedIn = [this] { return op.load(); };
    e.OpenStore = [this]() -> std::unique_ptr<INotificationStore> {
      std::lock_guard<std::mutex> l(shared.m);
      // A null store plays a database that is not ready. Only successful openings are counted, so
      // opens tells whether a thread keeps its connection.
      if (!shared.storeAvailable) return nullptr;
      ++shared.opens;
      return std::make_unique<FakeStore>(shared);
    };
    return e;
  }
  explicit Env(int64_t wallBase = 0) : clock(std::make_shared<VirtualClock>(wallBase)) {}
};

// Stops the thread and checks that it ends after one more step of its clock.
template <class T>
void expectStopsWithinOneStep(T& th, VirtualClock& clock, int stepMs) {
  // The thread may be asleep when Stop is called and sees the flag only after waking, so time
  // moves on by just one step. Needing more than that would leave it parked, and Join would give
  // up after 10 real seconds.
  th.Stop();
  EXPECT_TRUE(th.isTerminated());
  clock.Let(clock.Now() + stepMs);
  EXPECT_TRUE(th.Join(10000));
}

TEST(BellBadge, CountsAtOnceThenEveryTenSeconds) {
  Env env;
  auto host = std::make_shared<FakeHost>();
  env.gui = false;
  TTHShowUpdateBellButtonBadge th(host, env.make());
  th.Start();
  ASSERT_TRUE(env.clock->RunTo(1000));
  EXPECT_EQ(host->badgeCount(), 0u);  // no desktop: nothing touched
  env.gui = true;
  env.shared.storeAvailable = false;
  ASSERT_TRUE(env.clock->RunTo(2000));
  EXPECT_EQ(host->badgeCount(), 0u);  // database not ready: tried every step
  EXPECT_EQ(th.PeriodMs(), 0);
  env.shared.storeAvailable = true;
  // The first count falls after 2000 and not later than 2020, as soon as the store opens. The next
  // is due 10 s later: still missing at 12000, there at 12020.
  ASSERT_TRUE(env.clock->RunTo(2020));
  EXPECT_EQ(host->badgeCount(), 1u);
  EXPECT_EQ(th.PeriodMs(), 10000);
  ASSERT_TRUE(env.clock->RunTo(12000));
  EXPECT_EQ(host->badgeCount(), 1u);
  ASSERT_TRUE(env.clock->RunTo(12020));
  EXPECT_EQ(host->badgeCount(), 2u);
  {
    std::lock_guard<std::mutex> l(env.shared.m);
    env.shared.invites = 0;
  }
  // Two more periods pass, so two zeros follow the two threes. Zero is reported like any other
  // number, otherwise an old badge would stay. The list is read without the lock because the
  // thread is parked.
  ASSERT_TRUE(env.clock->RunTo(32020));
  EXPECT_EQ(host->badges, (std::vector<int>{3, 3, 0, 0}));
  EXPECT_EQ(env.shared.opens, 1);  // the connection stays open between counts
  expectStopsWithinOneStep(th, *env.clock, TTHShowUpdateBellButtonBadge::kTickMs);
}

// Stands for the viewer program. Starting it sets running, so the next cycle finds it open; a test
// clears running to play the user closing it.
struct InboxCalls {
  std::atomic<int> starts{0}, pushes{0};
  std::atomic<bool> running{false};
  TTHStartInboxViewerProgramAndSincronizeInvite::TDeps deps() {
    return {[this] { return running.load(); },
            [this] {
              ++starts;
              running = true;
            },
            [this] { ++pushes; }};
  }
};

TEST(InboxKeeper, StartsOncePerClickAndPushesTheList) {
  Env env;
  InboxCalls calls;
  TTHStartInboxViewerProgramAndSincronizeInvite th(calls.deps(), env.make());
  th.Start();
  ASSERT_TRUE(env.clock->RunTo(1000));
  EXPECT_EQ(calls.starts, 0);  // never without a click
  EXPECT_EQ(calls.pushes, 0);
  // A click sets both flags: one asks for the list to be pushed, the other allows a start.
  th._callmetorefreshlist = true;  // the bell
  th._allowStartInboxViewer = true;
  // This cycle only starts the viewer. The request for the list stays pending until a later cycle
  // finds the viewer running.
  ASSERT_TRUE(env.clock->RunTo(1250));
  EXPECT_EQ(calls.starts, 1);
  EXPECT_EQ(calls.pushes, 0);
  ASSERT_TRUE(env.clock->RunTo(1500));  // the next cycle pushes to the started viewer
  EXPECT_EQ(calls.starts, 1);
  EXPECT_EQ(calls.pushes, 1);
  // With the viewer open the same two flags lead to a push and no second start. The permission to
  // start must not be left over either, or closing the viewer below would bring it back.
  th._callmetorefreshlist = true;  // clicked while it runs
  th._allowStartInboxViewer = true;
  ASSERT_TRUE(env.clock->RunTo(2000));
  EXPECT_EQ(calls.starts, 1);
  EXPECT_EQ(calls.pushes, 2);
  calls.running = false;  // closed by the user; without a new click it stays closed
  ASSERT_TRUE(env.clock->RunTo(3000));
  EXPECT_EQ(calls.starts, 1);
  env.gui = false;
  th._callmetorefreshlist = true;
  th._allowStartInboxViewer = true;
  ASSERT_TRUE(env.clock->RunTo(4000));
  EXPECT_EQ(calls.starts, 1);  // no desktop: not touched
  EXPECT_EQ(calls.pushes, 2);
  expectStopsWithinOneStep(th, *env.clock, TTHStartInboxViewerProgramAndSincronizeInvite::kTickMs);
}

// Local time on today's date, because morning and afternoon are judged by the local hour and the
// stored day is compared with the real current date.
int64_t wallAt(int h, int m) {
  return QDateTime(QDate::currentDate(), QTime(h, m, 0)).toMSecsSinceEpoch();
}

// Probes and downloads are counted apart, so a test can tell a thread that did not ask the server
// from one that got no answer.
struct Downloads {
  std::atomic<int> probes{0}, downloads{0};
  std::atomic<bool> responds{true};
  std::atomic<bool> lastOp{false};
  TTHGetPromoNotifications::TDeps deps() {
    TTHGetPromoNotifications::TDeps d;
    d.ContentServerResponds = [this] {
      ++probes;
      return responds.load();
    };
    d.Download = [this](bool op) -> std::optional<std::shared_ptr<TMarketingMessagesList>> {
      ++downloads;
      lastOp = op;
      auto list = std::make_shared<TMarketingMessagesList>();
      auto m = std::make_unique<TMarketingMessages>();
      // The ID is the number of the download, so the global list shows which download filled it.
      m->id = QString::number(downloads.load());
      list->Add(std::move(m));
      return list;
    };
    return d;
  }
};

TEST(PromotionDownload, OnceInTheMorningAndOnceInTheAfternoon) {
  // One minute before noon, so that both halves of the day fit into a short run: 10000 is 11:59:10
  // and 60000 is 12:00:00.
  Env env(wallAt(11, 59));
  env.op = true;
  auto host = std::make_shared<FakeHost>();
  Downloads dl;
  // The list is global; clearing it here and at the end keeps the tests apart.
  GV_MarketingMessageList.set(nullptr);
  TTHGetPromoNotifications th(host, dl.deps(), env.make());
  th.Start();
  // The first check comes after a full step of 10 s, not at the start.
  ASSERT_TRUE(env.clock->RunTo(9999));
  EXPECT_EQ(dl.downloads, 0);
  ASSERT_TRUE(env.clock->RunTo(10000));
  EXPECT_EQ(dl.downloads, 1);
  EXPECT_TRUE(dl.lastOp);
  EXPECT_TRUE(host->morning);
  EXPECT_FALSE(host->afternoon);
  EXPECT_TRUE(GV_bMostUsageControl);
  ASSERT_TRUE(GV_MarketingMessageList.get());
  EXPECT_EQ(GV_MarketingMessageList.get()->Get(0)->id, QStringLiteral("1"));
  EXPECT_EQ(std::floor(host->dayCheck.load()), std::floor(DTF_FromQDateTime(QDateTime::currentDateTime())));
  // The morning flag holds off a second download in the steps up to 11:59:50.
  ASSERT_TRUE(env.clock->RunTo(50000));
  EXPECT_EQ(dl.downloads, 1);
  ASSERT_TRUE(env.clock->RunTo(60000));  // 12:00
  EXPECT_EQ(dl.downloads, 2);
  EXPECT_TRUE(host->afternoon);
  EXPECT_EQ(GV_MarketingMessageList.get()->Get(0)->id, QStringLiteral("2"));
  ASSERT_TRUE(env.clock->RunTo(300000));
  EXPECT_EQ(dl.downloads, 2);
  EXPECT_EQ(env.shared.opens, 1);  // the history is judged once
  expectStopsWithinOneStep(th, *env.clock, TTHGetPromoNotifications::kStepMs);
  GV_MarketingMessageList.set(nullptr);
}

TEST(PromotionDownload, NeitherOnAMostlyHostComputerNorWithoutTheServer) {
  {
    Env env(wallAt(9, 0));
    // With "H" the thread stops before the probe, and the morning flag stays unset as well.
    env.shared.usage = QStringLiteral("H");
    auto host = std::make_shared<FakeHost>();
    Downloads dl;
    TTHGetPromoNotifications th(host, dl.deps(), env.make());
    th.Start();
    ASSERT_TRUE(env.clock->RunTo(60000));
    EXPECT_EQ(dl.probes, 0);
    EXPECT_FALSE(host->morning);
    expectStopsWithinOneStep(th, *env.clock, TTHGetPromoNotifications::kStepMs);
  }
  Env env(wallAt(9, 0));
  auto host = std::make_shared<FakeHost>();
  Downloads dl;
  // The flag is set although nothing was downloaded, so a silent server is asked once and not
  // again at every step of this minute.
  dl.responds = false;
  TTHGetPromoNotifications th(host, dl.deps(), env.make());
  th.Start();
  ASSERT_TRUE(env.clock->RunTo(60000));
  EXPECT_EQ(dl.probes, 1);  // the half-day flag is spent all the same
  EXPECT_EQ(dl.downloads, 0);
  EXPECT_TRUE(host->morning);
  expectStopsWithinOneStep(th, *env.clock, TTHGetPromoNotifications::kStepMs);
}

// Each row is ID, receiver type, event code, start and end in days from now, and occurrences. A
// TDateTime counts in days, so -1 and 9 give a period of 10 days that began yesterday.
std::shared_ptr<TMarketingMessagesList> messages(
    const std::vector<std::tuple<const char*, int, const char*, double, double, int>>& rows, TDateTime now) {
  auto list = std::make_shared<TMarketingMessagesList>();
  for (const auto& [id, receiver, event, startDays, endDays, occ] : rows) {
    auto m = std::make_unique<TMarketingMessages>();
    m->id = QString::fromUtf8(id);
    m->url = QStringLiteral("https://content.example/") + m->id;
    m->receiver_type = receiver;
    m->event_code = QString::fromUtf8(event);
    m->dt_start_utc = now + startDays;
    m->dt_end_utc = now + endDays;
    m->occurrences = occ;
    list->Add(std::move(m));
  }
  return list;
}

// A showing history for one message: how often it was shown and when last.
CT_PMarketingMessagesShown counter(const char* id, int times, TDateTime last) {
  auto c = std::make_shared<MarketingMessageShown>();
  c->id = QString::fromUtf8(id);
  c->NumberTimesDisplayed = times;
  c->LastTimeShown = last;
  return c;
}

TEST(PromotionShow, ChoosesAtMostOneDueMessage) {
  Env env(wallAt(10, 0));
  // Taken from the virtual clock, since the thread measures periods and intervals by that clock
  // too.
  const TDateTime now = NT_LocalNow(*env.clock);
  struct Case {
    const char* name;
    bool op;
    std::vector<std::tuple<const char*, int, const char*, double, double, int>> rows;
    QList<CT_PMarketingMessagesShown> counters;
    const char* shown;
  };
  // Each message with -1 and 9 runs 10 days. With 3 occurrences the gap is 10 / 3, cut to 3 days:
  // a last showing 2.9 days ago is too recent, one 3 days ago is due. With 20 the division would
  // give 0, and the gap is one day. A NEWS message is passed over and b is chosen, but 0
  // occurrences ends the search although b is due. An empty last field means that nothing is
  // shown.
  const std::vector<Case> cases = {
      {"operators-only first, nobody signed in", false, {{"a", 1, "JOBS", -1, 9, 3}, {"b", 2, "JOBS", -1, 9, 3}}, {}, ""},
      {"for everybody", true, {{"b", 2, "JOBS", -1, 9, 3}}, {}, "b"},
      {"not JOBS is skipped", false, {{"a", 0, "NEWS", -1, 9, 3}, {"b", 0, "JOBS", -1, 9, 3}}, {}, "b"},
      {"outside its period", false, {{"a", 0, "JOBS", 1, 9, 3}, {"b", 0, "JOBS", -9, -1, 3}}, {}, ""},
      {"shown often enough", false, {{"a", 0, "JOBS", -1, 9, 3}}, {counter("a", 3, now - 5)}, ""},
      {"counter at 0 is due", false, {{"a", 0, "JOBS", -1, 9, 3}}, {counter("a", 0, now)}, "a"},
      {"3 over 10 days: 3 days apart, not yet", false, {{"a", 0, "JOBS", -1, 9, 3}}, {counter("a", 1, now - 2.9)}, ""},
      {"3 over 10 days: 3 days apart, due", false, {{"a", 0, "JOBS", -1, 9, 3}}, {counter("a", 1, now - 3)}, "a"},
      {"20 over 10 days: daily", false, {{"a", 0, "JOBS", -1, 9, 20}}, {counter("a", 5, now - 1)}, "a"},
      {"no occurrences ends the cycle", false, {{"a", 0, "JOBS", -1, 9, 0}, {"b", 0, "JOBS", -1, 9, 3}}, {}, ""},
  };
  for (const Case& c : cases) {
    env.op = c.op;
    env.shared.counters = c.counters;
    env.shared.updated.clear();
    auto host = std::make_shared<FakeHost>();
    // The thread is not started; the choice is called directly, so the cases need no virtual time
    // to pass.
    TTHShowPromoNotifications th(host, env.make());
    FakeStore store(env.shared);
    EXPECT_EQ(th.ShowMarketingMessageList(store, messages(c.rows, now)), QString::fromUtf8(c.shown)) << c.name;
    const bool any = !std::string(c.shown).empty();
    EXPECT_EQ(host->shown.size(), any ? 1 : 0) << c.name;
    // A showing has to be written back exactly once, and a case without one must leave the history
    // alone.
    EXPECT_EQ(env.shared.updated.size(), any ? 1 : 0) << c.name;
  }
  auto host = std::make_shared<FakeHost>();
  host->showAllowed = false;  // promotions off or the window hidden
  TTHShowPromoNotifications th(host, env.make());
  FakeStore store(env.shared);
  // The same message is due in the cases above, so only the host's refusal can make the result
  // empty.
  EXPECT_EQ(th.ShowMarketingMessageList(store, messages({{"a", 0, "JOBS", -1, 9, 3}}, now)), QString());
}

TEST(PromotionShow, FirstShowingAfterFifteenMinutesThenEveryFifteen) {
  Env env(wallAt(10, 0));
  const TDateTime now = NT_LocalNow(*env.clock);
  GV_MarketingMessageList.set(messages({{"a", 0, "JOBS", -1, 9, 20}}, now));
  auto host = std::make_shared<FakeHost>();
  TTHShowPromoNotifications th(host, env.make());
  th.Start();
  // One millisecond short of 15 minutes. The store is not opened yet, so the wait comes before any
  // access to the database.
  ASSERT_TRUE(env.clock->RunTo(899999));
  EXPECT_EQ(env.shared.opens, 0);
  EXPECT_TRUE(host->shown.isEmpty());
  ASSERT_TRUE(env.clock->RunTo(900000));
  EXPECT_EQ(env.shared.opens, 1);
  EXPECT_EQ(host->shown, QStringList{QStringLiteral("https://content.example/a")});
  // The store is opened anew for the second round, unlike the bell thread, which keeps one
  // connection.
  ASSERT_TRUE(env.clock->RunTo(1800000));
  EXPECT_EQ(env.shared.opens, 2);
  expectStopsWithinOneStep(th, *env.clock, TTHShowPromoNotifications::kStepMs);
  GV_MarketingMessageList.set(nullptr);
}

}  // namespace
