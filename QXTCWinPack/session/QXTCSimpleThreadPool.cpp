#include "QXTCSimpleThreadPool.h"

#include "UN_GlobalFunctions.h"

TSimpleThreadPool::TSimpleThreadPool(TThreadProcedure AProc) : FProc(std::move(AProc)) {
  FThread = std::thread([this] { Execute(); });
}

TSimpleThreadPool::~TSimpleThreadPool() {
  {
    std::lock_guard lock(FLock);
    FTerminating = true;
  }
  FEvent.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSimpleThreadPool::Add(std::unique_ptr<TEventRequest> AData) {
  if (!AData) return;
  std::lock_guard lock(FLock);
  FQueue.push_back(std::move(AData));
  FEvent.notify_one();
}

bool TSimpleThreadPool::IsTerminating() const {
  std::lock_guard lock(FLock);
  return FTerminating;
}

void TSimpleThreadPool::Execute() {
  std::unique_lock lock(FLock);
  for (;;) {
    FEvent.wait(lock, [this] { return FTerminating || !FQueue.empty(); });
    // Drain everything, items added meanwhile included, before looking at the stop flag.
    while (!FQueue.empty()) {
      std::unique_ptr<TEventRequest> item = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      try {
        if (FProc) FProc(*item);
      } catch (const std::exception& e) {
        GF_WriteLog(QStringLiteral("[TSimpleThreadPool.Execute] EX ") + QString::fromUtf8(e.what()), true);
      } catch (...) {
        GF_WriteLog(QStringLiteral("[TSimpleThreadPool.Execute] EX unknown"), true);
      }
      item.reset();
      lock.lock();
    }
    if (FTerminating) return;
  }
}
