#include "QXTCSimpleThreadPool.h"

#include "UN_GlobalFunctions.h"

TSimpleThreadPool::TSimpleThreadPool(TThreadProcedure AProc) : FState(std::make_shared<TState>()) {
  FState->Proc = std::move(AProc);
  FThread = std::thread([state = FState] { Execute(*state); });
}

TSimpleThreadPool::~TSimpleThreadPool() {
  const bool ownWorker = FThread.get_id() == std::this_thread::get_id();
  {
    std::lock_guard lock(FState->Lock);
    FState->Terminating = true;
    // On its own worker the owner is going away: nothing more may run against it.
    if (ownWorker) FState->Queue.clear();
  }
  FState->Event.notify_all();
  if (ownWorker)
    FThread.detach();
  else if (FThread.joinable())
    FThread.join();
}

void TSimpleThreadPool::Add(std::unique_ptr<TEventRequest> AData) {
  if (!AData) return;
  std::lock_guard lock(FState->Lock);
  FState->Queue.push_back(std::move(AData));
  FState->Event.notify_one();
}

bool TSimpleThreadPool::IsTerminating() const {
  std::lock_guard lock(FState->Lock);
  return FState->Terminating;
}

void TSimpleThreadPool::Execute(TState& State) {
  std::unique_lock lock(State.Lock);
  for (;;) {
    State.Event.wait(lock, [&State] { return State.Terminating || !State.Queue.empty(); });
    // Drain everything, items added meanwhile included, before looking at the stop flag.
    while (!State.Queue.empty()) {
      std::unique_ptr<TEventRequest> item = std::move(State.Queue.front());
      State.Queue.pop_front();
      lock.unlock();
      try {
        if (State.Proc) State.Proc(*item);
      } catch (const std::exception& e) {
        GF_WriteLog(QStringLiteral("[TSimpleThreadPool.Execute] EX ") + QString::fromUtf8(e.what()), true);
      } catch (...) {
        GF_WriteLog(QStringLiteral("[TSimpleThreadPool.Execute] EX unknown"), true);
      }
      item.reset();
      lock.lock();
    }
    if (State.Terminating) return;
  }
}
