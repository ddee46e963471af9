#pragma once
// Shared pieces of the process host's tests: a machine root with a main log that the test
// reads back, a fake sibling program on a real pipe connection, and a window that records
// the operations the pipe server calls.

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ProgramRun.h"
#include "LocalPipe.h"
#include "StandInMainForm.h"
#include "TempRoot.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

namespace corvane::test {

// Waits for a condition with a generous bound.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(5);
  }
  return true;
}

// Every program log of the running program on a machine root, joined.
inline QString programLogText(const QString& root) { return programLog(root); }

// A root of the test's own whose main log ("debug mode": every line) the test reads.
class LoggedRoot {
 public:
  LoggedRoot() {
    GV_DebugMode = true;
    GV_ProgramDataPath = root_.path() + QStringLiteral("/");
    GV_MainLog.set(std::make_shared<TTxtFileLog>(root_.path() + QStringLiteral("/main"), QStringLiteral(".log"), false));
  }
  ~LoggedRoot() { GV_MainLog.set(nullptr); }
  const TempRoot& root() const { return root_; }
  QString path() const { return root_.path(); }
  QString log() const {
    QFile f(root_.path() + QStringLiteral("/main.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool waitForLog(const QString& text, int timeoutMs = 20000) const {
    return waitFor([&] { return log().contains(text); }, timeoutMs);
  }

 private:
  TempRoot root_;
};

// A sibling program: connects to a pipe and keeps every line it receives.
class FakeSibling {
 public:
  // The reader ends before the lines it writes to go.
  ~FakeSibling() { client_.disconnect(); }
  bool connect(const QString& pipeName) {
    platform::PipeClient::Handlers h;
    h.onLine = [this](const QString& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
    return client_.connect(pipeName, 10000, h);
  }
  bool send(const QString& line) { return client_.sendLine(line, 5000); }
  bool announce(const char* clientType) {
    return send(QStringLiteral("{\"command\":\"WHOIAM\",\"clienttype\":\"%1\"}").arg(QString::fromLatin1(clientType)));
  }
  void disconnect() { client_.disconnect(); }
  QStringList lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QStringList(lines_.begin(), lines_.end());
  }
  bool waitForLines(int n, int timeoutMs = 20000) const {
    return waitFor([&] { return lines().size() >= n; }, timeoutMs);
  }

 private:
  platform::PipeClient client_;
  mutable std::mutex mutex_;
  std::vector<QString> lines_;
};

// The window as the pipe server sees it: records the operations it is asked for.
class RecordingForm : public TStandInMainForm {
 public:
  void Seted_IDTargetHost(const QString& id) override { record(QStringLiteral("Seted_IDTargetHost ") + id); }
  void ClickConnettiButton(QObject*) override { record(QStringLiteral("ClickConnettiButton")); }
  // The pending link as the window finds it when it is told to ask about it.
  void CheckAndGetAutomaticConnect() override {
    record(QStringLiteral("CheckAndGetAutomaticConnect ") + GV_AutoConnectID.get() + QLatin1Char(' ') +
           GV_AutoConnectPassword.get());
  }
  void BringAppToFront(bool first) override { record(QStringLiteral("BringAppToFront %1").arg(first)); }
  bool SecureSendPackToPeer(const QString& peer, TPackType, const QString& text, uint64_t&, bool, const QByteArray&,
                            int32_t timeout) override {
    record(QStringLiteral("SecureSendPackToPeer %1 %2 %3").arg(peer, text).arg(timeout));
    return true;
  }
  QStringList calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 protected:
  void record(const QString& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ << call;
  }

 private:
  mutable std::mutex mutex_;
  QStringList calls_;
};

}  // namespace corvane::test
