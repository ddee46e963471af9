/*
 * Runs the two periodic jobs of a render panel, each on its own thread: one turns pointer movement
 * into a moving flag, the other turns a frame counter into a rate. A constructor launches the
 * thread, whose loop polls about every 50 ms and runs Step once its stopwatch has passed the
 * period. A loop ends on StopExecution or on a status that closes the session. Both reach the
 * panel through IRenderPanel, so the panel must outlive them.
 */
#include "QXTCRenderPanelThreads.h"

TRenderPanelThread::TRenderPanelThread(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock)
    : _pannel(pannel), FClock(std::move(Clock)) {}

TRenderPanelThread::~TRenderPanelThread() {
  StopExecution();
  Join();
}

TGuardLog TRenderPanelThread::PanelLog() {
  return [this](const QString& Line) { _pannel->WriteLog(Line, true); };
}

// Called from the derived constructors, because Execute is still pure virtual while the base is
// being built.
void TRenderPanelThread::Launch() {
  FThread.Start(QStringLiteral("TRenderPanelThread"), [this] { Execute(); }, PanelLog());
}

void TRenderPanelThread::Join() { FThread.Join(); }

// Passing states such as Connecting or Freezed are not listed, so the threads survive a
// reconnection.
bool TRenderPanelThread::EndsPanelThreads(ViewerStatus s) {
  return s == ViewerStatus::Disconnected || s == ViewerStatus::DisconnectedByHost ||
         s == ViewerStatus::AutoConnectionFailed;
}

TTHControlMouseMoving::TTHControlMouseMoving(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock)
    : TRenderPanelThread(pannel, std::move(Clock)) {
  Launch();
}

TTHControlMouseMoving::~TTHControlMouseMoving() {
  // Joining here, before the base destructor does, keeps Execute from running on an object whose
  // derived part is gone.
  StopExecution();
  Join();
}

void TTHControlMouseMoving::Step(IRenderPanel* pannel) {
  if (pannel->GetActive() && pannel->GetStatus() == ViewerStatus::Connected) {
    // Moving takes the value gathered since the last step, then the mark is cleared; one period
    // without movement therefore turns Moving off.
    pannel->SetMouseMoving(pannel->GetMouseMoved());
    pannel->SetMouseMoved(false);
  } else {
    pannel->SetMouseMoved(false);
    pannel->SetMouseMoving(false);
  }
}

void TTHControlMouseMoving::Execute() {
  TStopwatch sw(FClock);
  sw.Start();
  _pannel->WriteLog(QStringLiteral("[TTHControlMouseMoving] START"), false);
  while (_isRunning.load()) {
    if (_pannel == nullptr || EndsPanelThreads(_pannel->GetStatus())) break;
    FClock->sleepMs(50);
    if (!sw.IsRunning()) {
      sw.Start();
      continue;
    }
    if (sw.ElapsedMilliseconds() < 350) continue;
    sw.Reset();
    // A failed step is logged and the next one follows.
    UN_Guard(QStringLiteral("TTHControlMouseMoving"), [this] { Step(_pannel); }, PanelLog());
    sw.Start();
  }
  sw.Stop();
  _pannel->WriteLog(QStringLiteral("[TTHControlMouseMoving] END"), false);
}

TTHCalculateStats::TTHCalculateStats(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock)
    : TRenderPanelThread(pannel, std::move(Clock)) {
  Launch();
}

TTHCalculateStats::~TTHCalculateStats() {
  StopExecution();
  Join();
}

void TTHCalculateStats::Step(IRenderPanel* pannel) {
  pannel->SetFPSFrame(pannel->GetFPSFrameCounter());
  pannel->SetFPSFrameCounter(0);
}

void TTHCalculateStats::Execute() {
  TStopwatch sw(FClock);
  sw.Start();
  _pannel->WriteLog(QStringLiteral("[TTHCalculateStats] Start"), false);
  while (_isRunning.load()) {
    if (_pannel == nullptr) break;
    bool ended = false;
    // A failed step is logged and the next one follows.
    UN_Guard(QStringLiteral("TTHCalculateStats"), [&] {
      if ((ended = EndsPanelThreads(_pannel->GetStatus()))) return;
      // The window closes at 1000 ms or at the first poll after it; 30 frames counted by then
      // become an FPSFrame of 30.
      if (sw.ElapsedMilliseconds() > 999) {
        sw.Reset();
        Step(_pannel);
        sw.Start();
      }
      FClock->sleepMs(50);
    }, PanelLog());
    if (ended) break;
  }
  sw.Stop();
  _pannel->WriteLog(QStringLiteral("[TTHCalculateStats] END"), false);
}
