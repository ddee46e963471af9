/*
 * Gives the tests a clock they move by hand and a viewer that turns the calls it receives into
 * lines of text. A test lets the engine run, then drains that list and compares it. The list, the
 * peer and the file list share one mutex, while the status and the GUI flag are plain members
 * outside it.
 */
#pragma once
// Shared pieces of the session-engine tests: a clock that moves only when slept on, a
// recording viewer, and a wait that keeps the main thread's event loop running.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Clock.h"
#include "NullViewer.h"
#include "QXTCClass.h"
#include "QXTCInterfaces.h"
#include "EventPump.h"

namespace session_test {

// Time stands still until someone sleeps; every sleep is counted and moves time on.
class FakeClock final : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return now_.load(); }
  // Both clocks share one offset, so they move in step: after sleepMs(250) on a new clock,
  // steadyMs gives 250 and utcMs gives 1700000000250.
  std::int64_t utcMs() override { return 1'700'000'000'000LL + now_.load(); }
  void sleepMs(int ms) override {
    sleeps_.fetch_add(1);
    now_.fetch_add(ms);
  }
  // Moves time on without raising the sleep count, so a test can let a deadline pass and still
  // check how often the code slept.
  void advance(std::int64_t ms) { now_.fetch_add(ms); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<std::int64_t> now_{0};
  std::atomic<int> sleeps_{0};
};

// Waits up to Seconds for Condition while the main thread keeps dispatching.
inline bool WaitFor(const std::function<bool()>& Condition, int Seconds = 20) {
  return corvane::test::pumpUntil(Condition, Seconds * 1000);
}

// Needs a live QCoreApplication, because the instance pointer is dereferenced.
inline bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A viewer that records what the session engine asks of it.
class RecordingViewer final : public NullViewer {
 public:
  explicit RecordingViewer(QString id) : id_(std::move(id)) {}
  std::mutex lock;
  std::vector<std::string> calls;
  ViewerStatus status = ViewerStatus::Connected;
  bool rdpGui = false;

  void record(std::string s) {
    std::lock_guard l(lock);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> taken() {
    std::lock_guard l(lock);
    // The exchange leaves the list empty, so each call returns just the lines added since the last
    // one.
    return std::exchange(calls, {});
  }

  QString GetID() override { return id_; }
  void SetPeer(const TPeerRef& Value) override {
    {
      // The inner block frees the mutex before record() locks it again; std::mutex is not
      // recursive, so holding it across that call would deadlock.
      std::lock_guard l(lock);
      peer_ = Value;
    }
    record(Value ? "SetPeer" : "SetPeer(none)");
  }
  TPeerRef GetPeer() override {
    std::lock_guard l(lock);
    return peer_;
  }
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override {
    record("DisconnectedByTheHost " + ReasonName(Reason).toStdString());
    status = ViewerStatus::DisconnectedByHost;
  }
  void SetStatus(ViewerStatus Value) override {
    record("SetStatus " + std::to_string(int(Value)));
    status = Value;
  }
  void SetFileList(const QStringList& Value) override {
    {
      std::lock_guard l(lock);
      fileList = Value;
    }
    record("SetFileList " + std::to_string(Value.size()));
  }
  QStringList GetFileList() override {
    std::lock_guard l(lock);
    return fileList;
  }
  void RemovedFiles(const QStringList& Files) override {
    // Removing the files a and b is recorded as "RemovedFiles 2 a<b".
    record("RemovedFiles " + std::to_string(Files.size()) + " " + Files.join('<').toStdString());
  }
  void RemovedFile(const QString& Name) override { record("RemovedFile " + Name.toStdString()); }
  void AddDirectoryToFileBrowser(const QString& Name) override { record("AddDirectory " + Name.toStdString()); }
  void SendPathToForm(const QString& Path) override { record("DropPath " + Path.toStdString()); }
  QStringList fileList;
  // The viewer holds the control weakly and does not keep it alive, so this returns null once its
  // owners have dropped it.
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return desktopControl_.lock(); }
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override { desktopControl_ = Value; }
  ViewerStatus GetStatus() override { return status; }
  bool GetisRDPGUI() override { return rdpGui; }
  void SetisRDPGUI(bool Value) override {
    record(std::string("SetisRDPGUI ") + (Value ? "1" : "0"));
    rdpGui = Value;
  }

 private:
  QString id_;
  TPeerRef peer_;
  std::weak_ptr<IDesktopControl> desktopControl_;
};

}  // namespace session_test
