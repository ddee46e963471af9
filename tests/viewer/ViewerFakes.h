/*
 * Stands in for the viewer's surroundings and records what the viewer asks of them. The peer and
 * the engine append each accepted call to lists under a mutex, since the viewer may send from
 * another thread, and tests read those lists back after the sending is done. Switches on the fakes
 * make sends fail. The clock replaces real waiting: sleeping moves its time forward, and a gate
 * can hold sleepers so that a test can act while they are stopped. The file browser has no lock
 * and belongs to one thread.
 */
#pragma once
// Recording fakes for the viewer tests: a peer, a session engine, a clock and a file browser.

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "InterfaceStubs.h"
#include "QXTCViewerClock.h"
#include "QXTCViewerFiles.h"
#include "EventPump.h"

class FakePeer final : public StubPeer {
 public:
  explicit FakePeer(QString id = QStringLiteral("123456789")) : FId(std::move(id)) {}
  QString GetIdPeer() override { return FId; }
  TPeerConnectionStatus GetConnectionStatus() override { return Status.load(); }
  void SetConnectionStatus(TPeerConnectionStatus v) override { Status.store(v); }
  bool GetIsSession0() override { return Session0.load(); }
  int GetActiveMonitor() override { return ActiveMonitor.load(); }
  void SetActiveMonitor(int v) override { ActiveMonitor.store(v); }
  bool SendDataToPeer(const QString& data) override {
    std::lock_guard l(Lock);
    Texts.push_back(data);
    return true;
  }
  // Each call counts as an attempt, even a refused one. With RefuseFirst at 2, the first two calls
  // return false, the third is recorded, and DesktopAttempts is 3. RefuseDesktopEvents is looked
  // at first and doesn't use up RefuseFirst.
  bool SendDesktopEvent(const QByteArray& data) override {
    std::lock_guard l(Lock);
    ++DesktopAttempts;
    if (RefuseDesktopEvents) return false;
    if (RefuseFirst > 0) {
      --RefuseFirst;
      return false;
    }
    Events.push_back(QString::fromUtf8(data));
    Bytes.push_back(data);
    return true;
  }
  bool SendChatMessage(const QByteArray& data) override {
    std::lock_guard l(Lock);
    Chats.push_back(QString::fromUtf8(data));
    return true;
  }
  // Events and Bytes hold the same sends in two forms, so taking one empties the other; otherwise
  // the next take would return events already seen.
  std::vector<QString> TakeEvents() {
    std::lock_guard l(Lock);
    Bytes.clear();
    return std::exchange(Events, {});
  }
  // The events as they went on the wire.
  std::vector<QByteArray> TakeBytes() {
    std::lock_guard l(Lock);
    Events.clear();
    return std::exchange(Bytes, {});
  }
  std::vector<QString> TakeTexts() {
    std::lock_guard l(Lock);
    return std::exchange(Texts, {});
  }

  std::atomic<TPeerConnectionStatus> Status{TPeerConnectionStatus::pcCONNECTED};
  std::atomic<bool> Session0{false};
  std::atomic<int> ActiveMonitor{0};
  // Guards the lists, the refusal settings and the attempt count. The three atomics above can be
  // changed without it while the viewer runs.
  std::mutex Lock;
  bool RefuseDesktopEvents = false;
  int RefuseFirst = 0;  // refuses this many sends before it takes one
  int DesktopAttempts = 0;
  std::vector<QString> Events, Texts, Chats;
  std::vector<QByteArray> Bytes;

 private:
  QString FId;
};

struct SentPack {
  QString Peer;
  TPackType Type;
  QString Text;
  QByteArray Data;
};

class FakeDesktopControl final : public StubDesktopControl {
 public:
  QString GetID() override { return QStringLiteral("987654321"); }
  QString GetPassword() override { return QStringLiteral("pw"); }
  bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG) override {
    std::lock_guard l(Lock);
    Resets.push_back(id);
    // Runs with Lock held, and std::mutex isn't recursive: a callback that calls ResetCount or
    // PackTexts would block itself.
    if (OnReset) OnReset();
    return true;
  }
  bool VideRecorderDLL_Loaded() override { return RecorderLoaded; }
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, std::uint64_t&, bool,
                            const QByteArray& msg_data, int) override {
    std::lock_guard l(Lock);
    // Recorded before SendOk is returned, so Packs also holds the packs whose sending was reported
    // as failed.
    Packs.push_back({idPeer, SendType, msg_txt, msg_data});
    return SendOk;
  }
  bool SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) override {
    std::lock_guard l(Lock);
    Simulated.push_back(idPeer + QLatin1Char(' ') + value + QLatin1Char(' ') + KeyboardLayout);
    return true;
  }
  void SendRotateScreen(const TPeerRef&) override { Device("rotate"); }
  void SendHomeToDevice(const TPeerRef&) override { Device("home"); }
  void Device(const char* w) {
    std::lock_guard l(Lock);
    DeviceCalls.push_back(QString::fromLatin1(w));
  }
  std::vector<QString> PackTexts() {
    std::lock_guard l(Lock);
    std::vector<QString> r;
    for (const auto& p : Packs) r.push_back(p.Text);
    return r;
  }
  size_t ResetCount() {
    std::lock_guard l(Lock);
    return Resets.size();
  }

  std::mutex Lock;
  std::vector<QString> Resets, Simulated, DeviceCalls;
  std::vector<SentPack> Packs;
  std::function<void()> OnReset;
  bool RecorderLoaded = false;
  bool SendOk = true;
};

// A clock that moves only when told; sleeping advances it. Closed, it holds every sleeper
// until it is opened (at most 10 s); it remembers the threads that slept.
class FakeClock final : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return Now.load(); }
  // Now counts on top of Local. With the starting value of 1000000 ms, which is 16 min 40 s, a
  // Local of 14:05:09 gives the UTC instant of 14:21:49 local time.
  std::int64_t utcMs() override { return Local.toMSecsSinceEpoch() + Now.load(); }
  void sleepMs(int ms) override {
    {
      std::unique_lock l(GateLock);
      // A thread that sleeps in a loop is named once, not on every turn.
      if (std::find(Sleepers.begin(), Sleepers.end(), std::this_thread::get_id()) == Sleepers.end())
        Sleepers.push_back(std::this_thread::get_id());
      ++Sleeping;
      // With the gate open the condition holds at once and there is no wait. The limit is in real
      // time, so a test that forgets Open doesn't hang for good.
      GateOpened.wait_for(l, std::chrono::seconds(10), [this] { return !Closed; });
      --Sleeping;
    }
    // Time moves only after the gate lets the thread through, so a held sleeper doesn't advance
    // the clock.
    Now.fetch_add(ms);
    std::this_thread::yield();
  }
  void Close() {
    std::lock_guard l(GateLock);
    Closed = true;
  }
  // Closed changes under the lock, so a sleeper between its check and its wait can't miss the
  // wake-up.
  void Open() {
    std::lock_guard l(GateLock);
    Closed = false;
    GateOpened.notify_all();
  }
  // Above zero only when threads are held at the gate: if it is open, the count goes up and down
  // within one hold of the lock.
  int SleepingNow() {
    std::lock_guard l(GateLock);
    return Sleeping;
  }
  bool SleptOn(std::thread::id id) {
    std::lock_guard l(GateLock);
    return std::find(Sleepers.begin(), Sleepers.end(), id) != Sleepers.end();
  }
  // Moves the time but wakes nobody; held sleepers still need Open.
  void Advance(std::int64_t ms) { Now.fetch_add(ms); }
  std::atomic<std::int64_t> Now{1000000};
  std::mutex GateLock;
  std::condition_variable GateOpened;
  bool Closed = false;
  int Sleeping = 0;
  std::vector<std::thread::id> Sleepers;
  QDateTime Local = QDateTime(QDate(2026, 12, 7), QTime(14, 5, 9));
};

class FakeFileBrowser final : public IViewerFileBrowser {
 public:
  // Keeps just the latest listing, whereas removals and added folders pile up over the test.
  void UpdateFileList(const QString& Folder, const QStringList& List) override {
    LastFolder = Folder;
    LastList = List;
  }
  void RemoveFile(const QString& nf) override { Removed << nf; }
  void RemoveFiles(const QStringList& List) override { Removed << List; }
  void AddDirToFileBrowser(const QString& nDir) override { Dirs << nDir; }
  QString LastFolder;
  QStringList LastList, Removed, Dirs;
};

// Runs the event loop until cond holds or timeoutMs pass.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  return corvane::test::pumpUntil(cond, timeoutMs);
}
