/*
 * Runs the screen part of a session on the host: it starts, stops and restarts the capture, keeps
 * a cursor thread beside it, ties the black screen and the local input lock to one controller, and
 * carries out the screen words a controller sends. Monitor questions go to the monitor control,
 * which calls back into the part through the host object built here. Every start and stop advances
 * FGeneration, so a cursor thread can tell that its period is over. Stop, restart and privacy
 * changes run under FState.StreamLock and call one another with it held, so that lock has to be
 * recursive.
 */
#include "QXTCHostScreen.h"

#include "QXTCCursor.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCHostInput.h"
#include "QXTCThreads.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinLogon.h"
#include "UN_Guard.h"

using namespace corvane::platform;

namespace {

// Handed as the time limit to sends in this part, except those of the cursor thread while a
// connection is still opening, which pass -1.
constexpr int kSendTimeoutMs = 3000;

// A connection that has not connected yet and has not failed either.
bool ConnectionOpening(const TPeerRef& Peer) {
  // A missing peer does not count as opening, so the cursor thread's Send then uses the normal
  // time limit.
  if (!Peer) return false;
  const auto status = Peer->GetConnectionStatus();
  return status == TPeerConnectionStatus::pcNEW || status == TPeerConnectionStatus::pcCHECKING ||
         status == TPeerConnectionStatus::pcCONNECTING;
}

// The owner held for one call; without a Keep the owner is always there.
std::shared_ptr<void> HoldOwner(const std::function<std::shared_ptr<void>()>& Keep) {
  // A null result means that the owner is gone. This shared dummy gives a non-null result when
  // there is no Keep, so callers need just one test.
  static const auto always = std::make_shared<char>(0);
  return Keep ? Keep() : always;
}

}  // namespace

// The monitor list reads its provider through the part, so a later SetPlatform holds.
class TQXTCHostScreen::TProviderForward final : public MonitorProvider {
 public:
  explicit TProviderForward(TQXTCHostScreen& Owner) : FOwner(Owner) {}
  std::vector<MonitorDevice> monitors() override {
    // Takes a reference of its own for the call: if SetPlatform swaps the provider meanwhile, the
    // old one lives until the call returns.
    const auto p = FOwner.MonitorSource();
    return p ? p->monitors() : std::vector<MonitorDevice>{};
  }
  std::vector<DisplaySetting> settings(const QString& d) override {
    const auto p = FOwner.MonitorSource();
    return p ? p->settings(d) : std::vector<DisplaySetting>{};
  }
  bool testSetting(const QString& d, const DisplaySetting& s) override {
    const auto p = FOwner.MonitorSource();
    return p && p->testSetting(d, s);
  }
  bool applySetting(const QString& d, const DisplaySetting& s) override {
    const auto p = FOwner.MonitorSource();
    return p && p->applySetting(d, s);
  }
  bool setPower(bool on) override {
    const auto p = FOwner.MonitorSource();
    return p && p->setPower(on);
  }
  bool powerOn() override {
    const auto p = FOwner.MonitorSource();
    // Without a provider the power counts as on, while the other calls answer with an empty list
    // or false.
    return !p || p->powerOn();
  }

 private:
  TQXTCHostScreen& FOwner;
};

// ---- Set-up ------------------------------------------------------------------------------

TQXTCHostScreen::TQXTCHostScreen(ISessionPartContext& Context, TControls& Controls, TQXTCHostInput& Input,
                                 THostScreenState State, THostScreenEvents Events, THostScreenHooks Hooks)
    : FContext(Context),
      FControls(Controls),
      FInput(Input),
      FState(std::move(State)),
      FEvents(Events),
      FHooks(std::move(Hooks)) {
  // ActiveMonitor and AllowChangeResolution are handed over by address, not copied. What
  // StartStreaming stores is therefore visible through the pointer, and both objects must outlive
  // FMonitors.
  FMonitors = std::make_unique<TQXTCMonitorControl>(std::make_shared<TProviderForward>(*this), MakeMonitorHost(),
                                                    &FState.ActiveMonitor, &FState.AllowChangeResolution);
}

TQXTCHostScreen::~TQXTCHostScreen() {
  // The threads are moved out under FCursorLock but ended after it is released, so the wait for
  // them does not hold a lock that CursorThreadRunning and StartCursorThread also take.
  std::unique_ptr<TTHSendMouseCursorInfo> thread;
  std::vector<std::unique_ptr<TTHSendMouseCursorInfo>> retired;
  {
    std::lock_guard lock(FCursorLock);
    thread = std::move(FCursorThread);
    retired = std::move(FRetiredCursorThreads);
  }
  // All of them are told to end before the first wait, so they wind down side by side and not one
  // after another.
  if (thread) thread->killthread();
  for (const auto& t : retired) t->killthread();
  thread.reset();  // waits, or on its own thread lets it end on its own
  retired.clear();
}

void TQXTCHostScreen::Log(const QString& Msg, bool Error) { FContext.WriteLog(Msg, Error, false); }

void TQXTCHostScreen::Guarded(const char* Where, const std::function<void()>& Body) {
  UN_Guard(QString::fromLatin1(Where), Body, [this](const QString& line) { Log(line, true); });
}

bool TQXTCHostScreen::SendText(const QString& id, const QString& Text) {
  std::uint64_t dc = 0;
  // The time limit applies whatever the state of the connection, unlike in the cursor thread's
  // Send. What is left in dc is not used.
  return FContext.SecureSendPackToPeer(id, TPackType::PkT_TXT, Text, dc, false, QByteArray(), kSendTimeoutMs);
}

// Asks the hook anew each time and may return null, so callers keep the result in a local and test
// it before use.
std::shared_ptr<TWebRtcClientVcl> TQXTCHostScreen::Client() const {
  return FHooks.Client ? FHooks.Client() : nullptr;
}

// These callbacks capture the bare part, without the owner check used for the cursor thread, so
// they must not be called once the part is gone.
TMonitorHost TQXTCHostScreen::MakeMonitorHost() {
  TMonitorHost host;
  host.ChangeMonitor = [this](int n) {
    const auto c = Client();
    return c && c->ChangeMonitor(n);
  };
  host.ControllerIds = [this] {
    QStringList ids;
    for (const auto& c : FControls.ToArray()) ids << c->GetIdRemote();
    return ids;
  };
  host.HasPeer = [this](const QString& id) { return FContext.GetPeer(id) != nullptr; };
  host.SendText = [this](const QString& id, const QString& text) { return SendText(id, text); };
  host.WriteLog = [this](const QString& msg, bool error) { Log(msg, error); };
  host.OnActiveMonitorChange = [this](int n) { FEvents.ActiveMonitorChange.Raise(n); };
  host.OnScreenResolutionChange = [this](int n, const TQXTCScreenResolution& r) {
    FEvents.ScreenResolutionChange.Raise(n, r);
  };
  return host;
}

std::shared_ptr<MonitorProvider> TQXTCHostScreen::MonitorSource() {
  std::lock_guard lock(FLock);
  // Creation is tried once. If it yields nothing, later calls return null without trying again,
  // until SetPlatform resets the flag.
  if (!FMonitorProvider && !FMonitorsTried) {
    FMonitorsTried = true;
    FMonitorProvider = MonitorProvider::create();
  }
  return FMonitorProvider;
}

std::shared_ptr<CursorSource> TQXTCHostScreen::PointerSource() {
  std::lock_guard lock(FLock);
  // Follows the same rule as the monitor provider: one attempt, then whatever came of it.
  if (!FCursor && !FCursorTried) {
    FCursorTried = true;
    FCursor = CursorSource::create();
  }
  return FCursor;
}

void TQXTCHostScreen::SetPlatform(std::shared_ptr<corvane::platform::MonitorProvider> Monitors,
                                  std::shared_ptr<corvane::platform::CursorSource> Cursor) {
  std::lock_guard lock(FLock);
  FMonitorProvider = std::move(Monitors);
  // Passing null does not switch the provider off: the flag goes back to false, and the next
  // MonitorSource call creates the platform's own. The cursor below works the same way.
  FMonitorsTried = FMonitorProvider != nullptr;
  FCursor = std::move(Cursor);
  FCursorTried = FCursor != nullptr;
}

// ---- Streaming ---------------------------------------------------------------------------

bool TQXTCHostScreen::CursorThreadRunning() const {
  std::lock_guard lock(FCursorLock);
  // The generation matters because StopStreaming leaves the thread object in place. A thread
  // started as generation 4 no longer counts once a stop has moved FGeneration to 5, even if it
  // has not ended yet.
  return FCursorThread && !FCursorThread->IsTerminated() && FCursorThread->Generation() == FGeneration.load();
}

void TQXTCHostScreen::StartStreaming(int ActiveMonitor) {
  // Must be cleared before the cursor thread is created, since GetStopAllThread would otherwise
  // tell the new thread to stop at once.
  FState.StopAllThread.store(false);
  FState.ActiveMonitor.store(ActiveMonitor);
  // The new number is kept in a local and handed to the thread, so a stop that comes in between
  // leaves the thread with an outdated number and not with the current one.
  const std::uint64_t generation = ++FGeneration;
  if (const auto c = Client()) c->StartStreaming();
  StartCursorThread(generation);
  FInput.HookInputControl();
  FEvents.StartStreaming.Raise(ActiveMonitor);
}

// Every callback first holds the owner: the thread may outlive the part when the owner's last
// holder lets go on the thread itself.
TCursorThreadHost TQXTCHostScreen::MakeCursorThreadHost() {
  // Copied into the lambdas below, so they can ask whether the owner still lives without touching
  // a member of the part.
  const auto keep = FHooks.Keep;
  TCursorThreadHost host;
  host.Keep = [keep] { return HoldOwner(keep); };
  host.Controls = [this, keep]() -> TControls* { return HoldOwner(keep) ? &FControls : nullptr; };
  host.HasClient = [this, keep] { return HoldOwner(keep) && Client() != nullptr; };
  host.HasPeer = [this, keep](const QString& id) { return HoldOwner(keep) && FContext.GetPeer(id) != nullptr; };
  host.IsOpening = [this, keep](const QString& id) {
    return HoldOwner(keep) && ConnectionOpening(FContext.GetPeer(id));
  };
  // While the connection opens one attempt per pass: the thread tries again on its next pass.
  host.Send = [this, keep](const QString& id, TPackType type, const QString& text, const QByteArray& data) {
    if (!HoldOwner(keep)) return false;
    std::uint64_t dc = 0;
    const int timeOut = ConnectionOpening(FContext.GetPeer(id)) ? -1 : kSendTimeoutMs;
    return FContext.SecureSendPackToPeer(id, type, text, dc, false, data, timeOut);
  };
  host.ReqCloseCall = [this, keep](const QString& id) {
    if (HoldOwner(keep) && FHooks.ReqCloseCall) FHooks.ReqCloseCall(id);
  };
  host.DoOnRemoveControl = [this, keep](const TControlRef& c) {
    if (HoldOwner(keep) && FHooks.RemoveControl) FHooks.RemoveControl(c);
  };
  host.WatchHeldInput = [this, keep] {
    if (HoldOwner(keep)) FInput.WatchHeldInput();
  };
  host.StopStreaming = [this, keep] {
    if (HoldOwner(keep)) StopStreaming();
  };
  // An owner that is gone reads as a request to stop, so the thread does not go on without it.
  host.GetStopAllThread = [this, keep] { return !HoldOwner(keep) || FState.StopAllThread.load(); };
  host.PointOnActiveMonitor = [this, keep](QPoint p) {
    // Subtracts where the active monitor's own (0, 0) lies on the desktop. If that is (1920, 0), a
    // pointer at (2000, 100) becomes (80, 100) on the monitor.
    return HoldOwner(keep) ? p - TranslateCoordinatesOnActiveMonitor(0, 0) : p;
  };
  host.GetGUIStatus = [](bool& shell) { return GetGUIStatus(shell); };
  // The injector is fetched once, when the host object is built, and kept by the callback, so this
  // one needs no owner check. Without an injector the state is 0.
  host.CapsLockState = [injector = FInput.Injector()] { return injector ? injector->keyState(20) : std::int16_t(0); };
  host.WriteLog = [this, keep](const QString& msg, bool error) {
    if (HoldOwner(keep)) Log(msg, error);
  };
  host.AttachThreadToInputDesktop = [] { AttachThreadToInputDesktop(); };
  host.IsCurrentGeneration = [this, keep](std::uint64_t g) { return HoldOwner(keep) && FGeneration.load() == g; };
  return host;
}

void TQXTCHostScreen::StartCursorThread(std::uint64_t Generation) {
  // The source and the callbacks are made before FCursorLock is taken, so FLock, which
  // PointerSource needs, is not taken inside it.
  const auto cursor = PointerSource();
  TCursorThreadHost host = MakeCursorThreadHost();
  std::lock_guard lock(FCursorLock);
  if (FCursorThread) {
    if (!FCursorThread->IsTerminated()) FCursorThread->killthread();
    Log(QStringLiteral("[StartStreaming] nil thread send mouse cursor "));
    // Set aside and not waited for: a restart arrives here holding StreamLock, and the old thread
    // may itself be waiting for that lock in its StopStreaming callback.
    FRetiredCursorThreads.push_back(std::move(FCursorThread));
  }
  // Threads of earlier periods that have ended are joined here; the rest when the part goes.
  auto& retired = FRetiredCursorThreads;
  for (auto it = retired.begin(); it != retired.end();) {
    if ((*it)->IsTerminated()) {
      (*it)->Join();
      it = retired.erase(it);
    } else {
      ++it;
    }
  }
  Log(QStringLiteral("[StartStreaming] send mouse thread create "));
  FCursorThread = std::make_unique<TTHSendMouseCursorInfo>(cursor, std::move(host), Generation);
}

void TQXTCHostScreen::StopStreaming() { StopStreaming(false); }

// KeepPrivacy is for a restart: FPrivacy, the local input lock and the keymap then stay as they
// are, so RestartStreaming can put the black screen back afterwards.
void TQXTCHostScreen::StopStreaming(bool KeepPrivacy) {
  std::lock_guard stream(FState.StreamLock);
  Log(QStringLiteral("[StopStreaming] start"));
  // The flag alone would not be enough. The next StartStreaming clears it, and an old thread that
  // had not looked at it yet would carry on; the advanced generation still tells that thread its
  // period is over.
  FState.StopAllThread.store(true);
  ++FGeneration;
  if (!KeepPrivacy) {
    // The black screen goes with the capture below.
    {
      std::lock_guard lock(FPrivacyLock);
      FPrivacy = {};
    }
    FInput.SetLockLocalInput(false);
  }
  // Done on a restart too, unlike the unlocking above and the keymap below.
  FInput.ReleaseHeldInput();
  // The keys bound for characters go with the last session; a restart keeps them.
  if (!KeepPrivacy) FInput.RestoreKeymap();
  Log(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming"));
  if (const auto c = Client(); c && c->InStreaming()) c->StopStreaming();
  Log(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming done"));
  // Raised even when the client was not streaming, so a handler must cope with a stop that follows
  // another stop.
  if (FEvents.StopStreaming.Assigned()) {
    Log(QStringLiteral("[StopStreaming]  OnStopStreaming"));
    FEvents.StopStreaming.Raise(FState.ActiveMonitor.load());
  }
}

void TQXTCHostScreen::RestartStreaming() {
  // Held across the stop, the pause and the new start, so a PrivacyOn, PrivacyOff or ControlLeft
  // from another thread waits until the black screen has been dealt with.
  std::lock_guard stream(FState.StreamLock);
  StopStreaming(true);
  FState.Clock->sleepMs(50);
  // StopStreaming leaves ActiveMonitor untouched, so the capture resumes on the same monitor.
  StartStreaming(FState.ActiveMonitor.load());
  // The black screen went with the old capture: the new one gets it again. The local input
  // stayed held.
  TPrivacy privacy;
  {
    std::lock_guard lock(FPrivacyLock);
    // Copied so that FPrivacyLock is not held during the call to the client.
    privacy = FPrivacy;
  }
  // An empty owner means that privacy is off.
  if (privacy.Owner.isEmpty()) return;
  Log(QStringLiteral("[RestartStreaming] ActivateBlackScreen again for ") + privacy.Owner);
  if (const auto c = Client()) c->ActivateBlackScreen(privacy.Message, privacy.Title);
}

// ---- Privacy -----------------------------------------------------------------------------

void TQXTCHostScreen::PrivacyOn(const QString& Owner, const QString& Message, const QString& Title) {
  // Taken before the check below. Provided a controller is off the list before ControlLeft runs
  // for it, either the check sees that it has left, or ControlLeft waits here and then finds it as
  // the owner.
  std::lock_guard stream(FState.StreamLock);
  // A controller that has left by now sets nothing that would outlive it.
  if (!FControls.IsControl(Owner)) {
    Log(QStringLiteral("[ClientWebRTCReceiveData] ActivateBlackScreen refused: not a controller ") + Owner);
    return;
  }
  {
    std::lock_guard lock(FPrivacyLock);
    // There is one slot, and the latest request takes it. If A turns privacy on and then B does, A
    // leaving changes nothing, and privacy ends when B leaves.
    FPrivacy = {Owner, Message, Title};
  }
  Log(QStringLiteral("[ClientWebRTCReceiveData] ActivateBlackScreen"));
  if (const auto c = Client()) c->ActivateBlackScreen(Message, Title);
  Log(QStringLiteral("[ClientWebRTCReceiveData] SetLockLocalInput(True)"));
  FInput.SetLockLocalInput(true);
}

// Ends privacy whoever the owner is; ControlLeft compares the owner before it calls this.
void TQXTCHostScreen::PrivacyOff() {
  std::lock_guard stream(FState.StreamLock);
  {
    std::lock_guard lock(FPrivacyLock);
    // Without this the next RestartStreaming would still find an owner and bring the black screen
    // back.
    FPrivacy = {};
  }
  Log(QStringLiteral("[ClientWebRTCReceiveData] DeActivateBlackScreen"));
  if (const auto c = Client()) c->DeActivateBlackScreen();
  Log(QStringLiteral("[ClientWebRTCReceiveData] SetLockLocalInput(False)"));
  FInput.SetLockLocalInput(false);
}

void TQXTCHostScreen::ControlLeft(const TControlRef& Control) {
  if (!Control) return;
  const QString id = Control->GetIdRemote();
  std::lock_guard stream(FState.StreamLock);
  // The empty id is ruled out first because it would equal the empty owner that stands for no
  // privacy. StreamLock keeps the owner from changing between this comparison and PrivacyOff.
  if (id.isEmpty() || PrivacyOwner() != id) return;
  Log(QStringLiteral("[DoOnRemoveControl] privacy ends with its controller ") + id);
  PrivacyOff();
}

QString TQXTCHostScreen::PrivacyOwner() const {
  std::lock_guard lock(FPrivacyLock);
  return FPrivacy.Owner;
}

// ---- Monitors ----------------------------------------------------------------------------

void TQXTCHostScreen::LoadMonitorsInfo() { FMonitors->LoadMonitorsInfo(); }
std::vector<QXTCMonitor> TQXTCHostScreen::GetMonitorInfo() { return FMonitors->GetMonitorInfo(); }
void TQXTCHostScreen::ChangeActiveMonitor(int NumMonitor, bool Force) { FMonitors->ChangeActiveMonitor(NumMonitor, Force); }
void TQXTCHostScreen::SendMonitorsUpdate(int ActiveMonitor) { FMonitors->SendMonitorsUpdate(ActiveMonitor); }
void TQXTCHostScreen::SendChangeResolution(int width, int heigth) { FMonitors->SendChangeResolution(width, heigth); }
void TQXTCHostScreen::SendMonitorResolutions(const QString& idPeer) { FMonitors->SendMonitorResolutions(idPeer); }
bool TQXTCHostScreen::ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) {
  return FMonitors->ChangeDisplayMode(numon, idSetting, ScreenResolution);
}
QPoint TQXTCHostScreen::TranslateCoordinatesOnActiveMonitor(int X, int Y) {
  // The list is loaded on first use. While it stays empty, for example without a provider, each
  // call tries to load it again.
  if (FMonitors->MonitorsSnapshot()->empty()) FMonitors->LoadMonitorsInfo();
  return FMonitors->TranslateCoordinatesOnActiveMonitor(X, Y);
}
void TQXTCHostScreen::SetLocalMonitorPower(bool Off) { FMonitors->SetLocalMonitorPower(Off); }

void TQXTCHostScreen::PowerOffPeerMonitor(const QString& id, bool Off) {
  const auto peer = FContext.GetPeer(id);
  if (!peer) return;
  // The counterpart of the words HandleScreenText takes: at the receiving end they lead to
  // SetLocalMonitorPower with true for off and false for on.
  peer->SendDataToPeer(Off ? QStringLiteral("|PowerOFFMon|") : QStringLiteral("|PowerONMon|"));
}

// ---- Words of the screen -----------------------------------------------------------------

void TQXTCHostScreen::ChangeVideoQuality(const QString& id, const QString& Request) {
  // An unknown quality is logged and changes nothing, neither the constraints nor what other
  // controllers see.
  const auto quality = VideoQualityFromRequest(Request);
  if (!quality) {
    Log(QStringLiteral("[ChangeVideoQuality] unknown quality ") + Request);
    return;
  }
  const auto params = GV_VideoQualitySettings.GetVideoParameters(*quality);
  const auto client = Client();
  std::shared_ptr<IPeer> peer;
  if (!client || !client->GetPeer(id, peer) || !peer) return;
  // Starts from the client's present constraints, so fields not set below keep their values.
  TVideoConstraints vc = client->VideoConstraints();
  vc.MinFramerate = params.MinFramerate;
  vc.MaxFramerate = params.MaxFramerate;
  vc.StartBitRate = params.StartBitRate;
  vc.MaxBitRate = params.MaxBitRate;
  vc.MinBitRate = params.MinBitRate;
  client->SetVideoConstraints(vc);
  client->ChangeFPS(params.MaxFramerate);
  // On failure the method ends here, so the other controllers are not told of a quality the stream
  // did not take.
  if (!client->ChangeVideoQuality(peer, vc)) {
    Log(QStringLiteral("[ChangeVideoQuality] Error"), true);
    return;
  }
  // With fewer than two controllers there is no one but the asker to tell.
  if (FControls.Count() < 2) return;
  // The other controllers see the quality the stream now has.
  const QString msg = QStringLiteral("|CHQUALITY|") + VideoQualityName(*quality) + QLatin1Char('|');
  for (const auto& c : FControls.ToArray()) {
    const QString other = c->GetIdRemote();
    // Leaves out the asker and any controller that has no peer at the moment.
    if (other == id || !FContext.GetPeer(other)) continue;
    SendText(other, msg);
    Log(QStringLiteral("[SendChangeVideoQuality] : ") + msg + QStringLiteral(" TO ") + other);
  }
}

void TQXTCHostScreen::AnswerScreenRequest(const QString& id) {
  // The answer is built by the monitor control, so its list is filled first if it is still empty.
  if (FMonitors->MonitorsSnapshot()->empty()) FMonitors->LoadMonitorsInfo();
  SendText(id, FMonitors->InfoScreenText(IsRemoteSession()));
}

bool TQXTCHostScreen::HandleScreenText(const TPeerRef& Sender, bool FromControl, bool, const QString& Data) {
  // Words are taken from controllers only. False, here and for an unknown word, tells the caller
  // that the text was not handled.
  if (!Sender || !FromControl) return false;
  const QString id = Sender->GetIdPeer();
  // The words begin with a bar, so the first field is empty and the word is field 1:
  // "|PowerOFFMon|" gives "", "PowerOFFMon" and "". A field that is absent reads as an empty
  // string through value() and does not fail.
  const QStringList f = Data.split(QLatin1Char('|'));
  const QString word = f.value(1);
  if (word == QLatin1String("CVQuality")) {
    ChangeVideoQuality(id, f.value(2));
  } else if (word == QLatin1String("ChangeActiveMonitor")) {
    FMonitors->HandleChangeActiveMonitor(f.value(2));
  } else if (word == QLatin1String("RMonRes")) {
    FMonitors->HandleRMonRes(id);
  } else if (word == QLatin1String("CHSRes")) {
    FMonitors->HandleCHSRes(f);
  } else if (word == QLatin1String("PowerOFFMon") || word == QLatin1String("PowerONMon")) {
    SetLocalMonitorPower(word == QLatin1String("PowerOFFMon"));
  } else if (word == QLatin1String("UAreFreezed")) {
    // Runs on the calling thread, which therefore also waits through the pause between stop and
    // start.
    RestartStreaming();
  } else if (Data == MakeReqScreenCmd()) {
    AnswerScreenRequest(id);
  } else {
    return false;
  }
  return true;
}

// ---- The local preview -------------------------------------------------------------------

void TQXTCHostScreen::LocalPreviewFrame() {
  // When the work is handed to another thread, this call returns at once and that thread enters
  // LocalPreviewFrame again, this time going on to the body below.
  if (RunApartFromMainThread(
          FHooks.RunApart, FHooks.Keep, QStringLiteral("RenderFrameThread"), [this] { LocalPreviewFrame(); },
          [this](const QString& line) { Log(line, true); }))
    return;
  Guarded("ClientWebRTCRenderFrame", [&] {
    // Comes after the hand-over, so it acts on the thread that does the work.
    AttachThreadToInputDesktop();
    // Passes the black screen state the client reports on to the input part; without a client
    // nothing is reported.
    if (const auto c = Client()) FInput.PrivacyModeSeen(c->GetBlackScreenStatus());
  });
}
