#pragma once
// Time of the viewer: a replaceable clock that drives supervision, the panel threads, the
// recording thread and the retries of desktop events, and a stopwatch read from it.

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <mutex>

class IViewerClock {
 public:
  virtual ~IViewerClock() = default;
  // Milliseconds of a monotonic clock.
  virtual std::int64_t NowMs() = 0;
  // Waits ms milliseconds (a fake clock advances itself instead).
  virtual void SleepMs(int ms) = 0;
  // Local wall time, for log lines and file names.
  virtual QDateTime LocalNow() = 0;
};

class TSystemViewerClock final : public IViewerClock {
 public:
  std::int64_t NowMs() override;
  void SleepMs(int ms) override;
  QDateTime LocalNow() override;
};

std::shared_ptr<IViewerClock> DefaultViewerClock();

// A stopwatch on a viewer clock; safe to use from several threads.
class TStopwatch {
 public:
  explicit TStopwatch(std::shared_ptr<IViewerClock> Clock = DefaultViewerClock());
  void Start();    // resumes; the elapsed time adds up
  void Stop();     // pauses
  void Reset();    // stops and clears
  void Restart();  // clears and starts
  bool IsRunning() const;
  std::int64_t ElapsedMilliseconds() const;
  void SetClock(std::shared_ptr<IViewerClock> Clock);

 private:
  mutable std::mutex FLock;
  std::shared_ptr<IViewerClock> FClock;
  bool FRunning = false;
  std::int64_t FStartedAt = 0;
  std::int64_t FAccumulated = 0;
};
