#include "QXTCSimpleThreadPool.h"

TSimpleThreadPool::TSimpleThreadPool(TThreadProcedure AProc)
    : FProc(std::make_shared<const TThreadProcedure>(std::move(AProc))),
      FQueue(QStringLiteral("TSimpleThreadPool.Execute")) {}

// The queue handles what is still queued and joins its worker; on its own worker it drops
// the queued items instead.
TSimpleThreadPool::~TSimpleThreadPool() = default;

void TSimpleThreadPool::Add(std::unique_ptr<TEventRequest> AData) {
  if (!AData) return;
  FQueue.Post([proc = FProc, item = std::shared_ptr<TEventRequest>(std::move(AData))] {
    if (*proc) (*proc)(*item);
  });
}

bool TSimpleThreadPool::IsTerminating() const { return FQueue.Closed(); }
