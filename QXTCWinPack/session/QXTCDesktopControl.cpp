/*
 * Runs one remote-control session component by joining its parts: transport, file transfer, secure
 * sender, event queue, host controls and controller link. Create builds it; SetClientWebRTC then
 * binds a transport, whose tagged messages and status changes reach the members through weak
 * pointers. Work about a controller of this host goes to the host controls part, work about a host
 * being viewed to the controller link. Separate locks guard the transport pointers, the texts, the
 * log file and the list of closing controllers. The destructor unbinds the transport and stops the
 * threads before it clears the parts they use.
 */
#include "QXTCDesktopControl.h"

#include <algorithm>

#include "QXTCChannelReceivers.h"
#include "QXTCChatPart.h"
#include "QXTCClipboardPart.h"

#include "QXTCDesktopEvents.h"
#include "QXTCControllerLink.h"
#include "QXTCControllerScreen.h"
#include "QXTCHostControls.h"
#include "QXTCHostInput.h"
#include "QXTCHostScreen.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringDecoder>
#include <QStringEncoder>

#include <chrono>
#include <string_view>
#include <thread>

#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCHostFiles.h"
#include "QXTCHostPrinting.h"
#include "QXTCPrintCodec.h"
#include "QXTCSecureSender.h"
#include "QXTCSessionWordsOut.h"
#include "QXTCUtils.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"

namespace {

// One row ties a program-wide reason, the session's own reason and the word sent between the two
// ends.
struct TCloseWord {
  CT_TReasonsToDisconnect Program;
  TReasonsToDisconnect Engine;
  const char* Word;
};
// Read in both directions: a host looks up Program to get Word, a controller looks up Word to get
// Engine. Both ends must agree on the words, so changing one breaks the exchange with a peer that
// still uses the old one.
constexpr TCloseWord kCloseWords[] = {
    {CT_TReasonsToDisconnect::toUpdate, TReasonsToDisconnect::toUpdate, "|CCloseTU|"},
    {CT_TReasonsToDisconnect::toRestart, TReasonsToDisconnect::toRestart, "|CCloseTR|"},
    {CT_TReasonsToDisconnect::toDisconnect, TReasonsToDisconnect::toDisconnect, "|CClose|"},
    {CT_TReasonsToDisconnect::toIstallService, TReasonsToDisconnect::toIstallService, "|CCloseIS|"},
    {CT_TReasonsToDisconnect::toChangeDisplaySettings, TReasonsToDisconnect::toChangeDisplaySettings, "|CCloseDS|"},
    {CT_TReasonsToDisconnect::toRestartSystem, TReasonsToDisconnect::toRestartSystem, "|CCloseRS|"},
};

QString BoolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

// A failure at one of the component's boundaries, as an error line of its log.
TGuardLog ErrorLine(TQXTCDesktopControl& Component) {
  // The lambda holds the component by reference, so it may be used only while the component lives.
  // Error is true, so the line is written without debug mode, provided the log is active.
  return [&Component](const QString& Line) { Component.WriteLog(Line, true, false); };
}

}  // namespace

// The host controls part's view of this component: the transport, the screen and the events.
class TQXTCDesktopControl::THostControlsHooks final : public IQXTCHostControlsHooks {
 public:
  // As a nested class it reaches private members such as FActiveMonitor. A plain reference is
  // enough because the component owns this object, and FHostControls, declared after it, is
  // destroyed before it.
  explicit THostControlsHooks(TQXTCDesktopControl& Owner) : FOwner(Owner) {}
  // Given weakly, so a holder does not keep the component alive by it. Once the component's
  // destructor runs, the pointer has already expired.
  std::weak_ptr<void> Owner() override { return std::weak_ptr<void>(FOwner.weak_from_this()); }
  bool HasTransport() override { return FOwner.Client() != nullptr; }
  bool CloseCall(const QString& id, bool Last) override {
    const auto c = FOwner.Client();
    return c && c->CloseCall(id, Last);
  }
  bool InStreaming() override { return FOwner.InStreaming(); }
  int ActiveMonitor() override { return FOwner.FActiveMonitor.load(); }
  void StartStreaming(int ActiveMonitor) override { FOwner.StartStreaming(ActiveMonitor); }
  void StopStreaming() override { FOwner.StopStreaming(); }
  void ScreenControlRemoved(const TControlRef& Control) override { FOwner.ScreenControlRemoved(Control); }
  void Added(const TControlRef& Control) override { FOwner.OnAddControl.Raise(Control); }
  bool RemovedWatched() override { return FOwner.OnDeleteControl.Assigned(); }
  void Removed(const TControlRef& Control) override { FOwner.OnDeleteControl.Raise(Control); }
  void StatusChanged(const QString& id, TPeerConnectionStatus Status) override {
    FOwner.OnPeerConnectionStatusChange.Raise(id, Status);
  }

 private:
  TQXTCDesktopControl& FOwner;
};

// Example: toUpdate gives "|CCloseTU|". A reason without a row gives an empty string, and the
// caller must then send no word.
QString CloseWordForReason(CT_TReasonsToDisconnect Reason) {
  for (const auto& w : kCloseWords)
    if (w.Program == Reason) return QString::fromLatin1(w.Word);
  return QString();
}

// The whole text must be equal, so "|CCloseTU|" is not mistaken for "|CClose|", and a close word
// with anything added to it gives no reason.
std::optional<TReasonsToDisconnect> ReasonFromCloseWord(const QString& Text) {
  for (const auto& w : kCloseWords)
    if (Text == QLatin1String(w.Word)) return w.Engine;
  return std::nullopt;
}

// ---- Construction ------------------------------------------------------------------------

std::shared_ptr<TQXTCDesktopControl> TQXTCDesktopControl::Create(std::shared_ptr<corvane::platform::Clock> Clock) {
  // The event queue needs a weak pointer to the component, which exists only once make_shared has
  // finished; inside the constructor weak_from_this is still empty. FTDesktopEvent is therefore
  // null until this point, and DesktopEventQueue must not be called earlier.
  auto self = std::make_shared<TQXTCDesktopControl>(TPrivate{}, std::move(Clock));
  const std::weak_ptr<IDesktopControl> weak = self;
  self->FTDesktopEvent = std::make_unique<TTDesktopEvent>(weak);
  self->InitScreen();
  self->InitProtocol();
  return self;
}

// Component is empty on return in both outcomes. False means that the time ran out while something
// else still held the object, so its destructor may yet run later. An empty pointer counts as
// ended.
bool TQXTCDesktopControl::Release(std::shared_ptr<TQXTCDesktopControl>& Component, int TimeoutMs) {
  if (!Component) return true;
  // The flag is shared and not part of the object's own memory, so it can still be read after the
  // component is gone.
  const auto ended = Component->FEnd.Ended;
  // Its threads stop at their next look and wait for the main thread no more.
  Component->FStopAllThread.store(true);
  Component->FMainThread.Abandon();
  // This may be the last reference, in which case the destructor runs right here and the loop
  // below ends at once.
  Component.reset();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!ended->load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // On the main thread the event loop must go on turning, or work queued for this thread would
    // stand still while it waits.
    if (IsMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TQXTCDesktopControl::TQXTCDesktopControl(TPrivate, std::shared_ptr<corvane::platform::Clock> Clock)
    : FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()), FVersion(UT_GetAppVersion()) {
  // The sender gets a function and not a pointer, so it asks for the current transport and follows
  // a later SetClientWebRTC. Capturing this is enough because the component owns the part.
  FSecureSender = std::make_unique<TQXTCSecureSender>(
      *this, FClock, [this] { return Client(); },
      [this](const QString& idPeer, const QByteArray& List) { RememberSharedClipboardFiles(idPeer, List); });
  FHostFiles = MakeHostFiles();
  FHostPrinting = MakeHostPrinting();

  const TQXTCPeerStatusEvent statusChanged = [this](const QString& id, TPeerConnectionStatus Status) {
    OnPeerConnectionStatusChange.Raise(id, Status);
  };
  TQXTCControllerLinkHooks link;
  link.HasTransport = [this] { return Client() != nullptr; };
  link.HasCall = [this](const QString& id) {
    const auto c = Client();
    return c && c->ContainPeer(id);
  };
  link.CloseCall = [this](const QString& id) {
    const auto c = Client();
    return c && c->CloseCall(id, false);
  };
  // weak_from_this is called when the hook runs, not when it is made, since here in the
  // constructor it would give an empty pointer.
  link.Attach = [this](const std::shared_ptr<IWinViewer>& Viewer) { Viewer->SetDesktopControl(weak_from_this()); };
  link.StatusChanged = statusChanged;
  FControllerLink = std::make_unique<TQXTCControllerLink>(*this, std::move(link));

  FHostControlsHooks = std::make_unique<THostControlsHooks>(*this);
  // The part works on the component's own registry, stream lock, one-shot threads and main-thread
  // caller. They are declared before FHostControls, so they outlive it; keep that order in the
  // class.
  FHostControls = std::make_unique<TQXTCHostControls>(*this, FControls, FStreamLock, FOneShots, FMainThread, FClock,
                                                      *FHostControlsHooks);
}

// The order matters: first nothing new may arrive, then the running threads end, then the parts
// they use are cleared. Waits for the main thread are given up at the start, as this may itself be
// the main thread.
TQXTCDesktopControl::~TQXTCDesktopControl() {
  FStopAllThread.store(true);
  // Nothing waits for the main thread from here on.
  FMainThread.Abandon();
  std::shared_ptr<IFileTransfer> transfer;
  std::shared_ptr<TWebRtcClientVcl> client;
  {
    // Both pointers are moved out under the lock and used after it, so the calls below do not run
    // with FClientLock held. From here on Client() returns null, and code still running takes its
    // path for a missing transport.
    std::lock_guard lock(FClientLock);
    transfer = std::move(FFileTransfer);
    client = std::move(FClientWebRTC);
  }
  // Others may hold the transfer longer than this component lives, so its link back is cleared.
  if (transfer) transfer->SetDesktopControl({});
  if (client) UnbindClient(client);
  // The host's own keyboard and mouse are given back.
  UnHookInputControl();
  // No new item can arrive: stop the queues and the one-shot threads.
  FTDesktopEvent.reset();
  // One-shot threads may still be working on the host controls or the viewers, so they are joined
  // before those are cleared.
  FOneShots.JoinAll();
  FHostPrinting->Join();
  FHostControls->DisconnectAll();
  FControllerLink->Clear();
  // The flag is set only after a successful Initialize, and exchange clears it in the same step,
  // so Finalize runs at most once and not for a library that failed to load.
  if (FVideRecorderDLLLoaded.exchange(false) && FRecorderBinding.Finalize) FRecorderBinding.Finalize();
  // The log goes last because the steps above may still write to it. The lock is released at the
  // end of this body, before the mutex itself is destroyed.
  std::lock_guard lock(FLogLock);
  FLogControl.reset();
}

// ---- Settings ----------------------------------------------------------------------------

std::shared_ptr<TWebRtcClientVcl> TQXTCDesktopControl::Client() const {
  // The caller gets its own reference, so the transport stays alive during the call even if
  // another thread replaces it meanwhile. Take it once per operation and test it for null.
  std::lock_guard lock(FClientLock);
  return FClientWebRTC;
}

// A null Value detaches the current transport and leaves the component without one.
void TQXTCDesktopControl::SetClientWebRTC(const std::shared_ptr<TWebRtcClientVcl>& Value) {
  UN_Guard(
      QStringLiteral("SetClientWebRTC"),
      [&] {
        std::shared_ptr<TWebRtcClientVcl> previous;
        {
          // Only the swap happens under the lock. Binding and unbinding call into the transport,
          // and a handler that asked for Client() on this non-recursive mutex would otherwise
          // block.
          std::lock_guard lock(FClientLock);
          previous = FClientWebRTC;
          FClientWebRTC = Value;
        }
        // Setting the same transport again skips the unbinding and just sets its handlers anew.
        if (previous && previous != Value) UnbindClient(previous);
        if (Value) BindClient(Value);
      },
      ErrorLine(*this));
}

namespace {
// The tags of the message families the session reads (QXTCChannelReceivers.h).
constexpr char kSessionTags[] = "0123456789C";
}  // namespace

// The handlers hold the component weakly, so the transport does not keep it alive. A tag added
// here must also be added to kSessionTags, or UnbindClient would leave its receiver in place.
void TQXTCDesktopControl::BindClient(const std::shared_ptr<TWebRtcClientVcl>& c) {
  using namespace corvane::session;
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  // A handler that calls Member of this component while it lives.
  const auto to = [weak](auto Member) {
    // The locked pointer keeps the component alive until the member returns; a message that
    // arrives after its end is dropped. If the other owners let go during the call, the destructor
    // runs on this transport thread.
    return [weak, Member](const TPeerSender& s, const auto&... a) {
      if (const auto self = weak.lock()) ((*self).*Member)(s, a...);
    };
  };
  c->OnRenderFrame.Set([weak](TWebRtcClientVcl* s, bool l, bool y, int r, const QString& id, int w, int h) {
    if (const auto self = weak.lock()) self->ClientWebRTCRenderFrame(s, l, y, r, id, w, h);
  });
  c->OnStatusChanged.Set([weak](const TPeerSender& s, TWebrtcState st) {
    if (const auto self = weak.lock()) self->ClientWebRTCOnStatusChanged(s, st);
  });
  c->SetReceiver('0', TextReceiver(to(&TQXTCDesktopControl::ClientWebRTCReceiveData)));
  c->SetReceiver('1', to(&TQXTCDesktopControl::ClientWebRTCReceiveDataByte));
  c->SetReceiver('2', FileListReceiver({to(&TQXTCDesktopControl::ClientWebRTCReceiveFilesList),
                                        to(&TQXTCDesktopControl::ClientWebRTCReceiveFilesDeleted),
                                        to(&TQXTCDesktopControl::ClientWebRTCReceiveFilesToDelete),
                                        to(&TQXTCDesktopControl::ClientWebRTCReceiveFilesToSend)}));
  c->SetReceiver('3', to(&TQXTCDesktopControl::ClientWebRTCReceiveDesktopEvent));
  c->SetReceiver('4', ClipboardReceiver(to(&TQXTCDesktopControl::ClientWebRTCReceiveClipBoard)));
  // Both clipboard tags, '4' and 'C', end in the same member, so ClientWebRTCReceiveClipBoard need
  // not know which form arrived.
  c->SetReceiver('C', ClipboardPieceReceiver(to(&TQXTCDesktopControl::ClientWebRTCReceiveClipBoard)));
  c->SetReceiver('5', to(&TQXTCDesktopControl::ClientWebRTCReceiveChatMessage));
  c->SetReceiver('6', to(&TQXTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon));
  c->SetReceiver('7', FileListOOReceiver(to(&TQXTCDesktopControl::ClientWebRTCReceiveFilesListFOO)));
  c->SetReceiver('9', to(&TQXTCDesktopControl::ClientWebRTCReceiveClipboardHDROP));
  // Printing: its chunks, and their length for a chunk that a peer's SCTP cut into pieces.
  c->SetReceiver('8', PrintChunkReceiver(to(&TQXTCDesktopControl::ClientWebRTCReceiveFileToPrint)));
  c->SetLengthReader('8', &corvane::protocol::PrintChunkMessageLength);
}

void TQXTCDesktopControl::UnbindClient(const std::shared_ptr<TWebRtcClientVcl>& c) {
  c->OnRenderFrame.Set(nullptr);
  c->OnStatusChanged.Set(nullptr);
  c->OnGetStats.Set(nullptr);
  // The string_view leaves out the terminating zero. A loop over the array itself would visit 12
  // characters instead of 11 and also clear the receiver of tag 0.
  for (const char tag : std::string_view(kSessionTags)) c->SetReceiver(std::uint8_t(tag), nullptr);
  c->SetLengthReader('8', nullptr);
}

// Null is ignored, so a transfer can be replaced but not taken away through this call.
void TQXTCDesktopControl::SetFileTransfer(const std::shared_ptr<IFileTransfer>& Value) {
  if (!Value) return;
  UN_Guard(
      QStringLiteral("SetFileTransfer"),
      [&] {
        {
          std::lock_guard lock(FClientLock);
          FFileTransfer = Value;
        }
        // Called after the lock is released, so a transfer that calls back into getFileTransfer
        // does not block on FClientLock. It gets weak pointers, which avoids a cycle of owners.
        Value->SetDesktopControl(weak_from_this());
        Value->SetSecureSender(std::weak_ptr<ISecureSender>(weak_from_this()));
      },
      ErrorLine(*this));
}

void TQXTCDesktopControl::SetLogPath(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FLogPath = Value;
}

QString TQXTCDesktopControl::LogPath() const {
  // The copy is made under the lock, so a setter on another thread cannot change the text while it
  // is being read. The other text accessors work the same way.
  std::lock_guard lock(FTextLock);
  return FLogPath;
}

void TQXTCDesktopControl::SetLogActive(bool Value) {
  FLogActive.store(Value);
  // The path is copied first, so FTextLock is not held while FLogLock is taken.
  const QString path = LogPath();
  if (!path.isEmpty()) {
    std::lock_guard lock(FLogLock);
    // The file is opened once, at the first call with a path, even when Value is false; a later
    // path does not move it. The name is appended without a separator, so the path must end in
    // one: "/tmp/log/" gives "/tmp/log/QXTC_DControl", while "/tmp/log" gives
    // "/tmp/logQXTC_DControl".
    if (!FLogControl)
      FLogControl =
          std::make_unique<TTxtFileLog>(path + QStringLiteral("QXTC_DControl"), QStringLiteral(".log"), true);
  }
  if (const auto transfer = getFileTransfer()) {
    transfer->SetLogPath(path);
    transfer->SetLogActive(Value);
    transfer->SetDebugOn(FDebugOn.load());
  }
}

void TQXTCDesktopControl::WriteLog(const QString& msg, bool Error, bool WriteHovewer) {
  // An inactive log drops everything. An active one takes errors and forced lines, and the rest
  // only in debug mode, so a call with false, false shows nothing until debug is on. The guard
  // below is not given ErrorLine, because that would call WriteLog again for a failure of
  // WriteLog.
  if (!FLogActive.load() || !(FDebugOn.load() || Error || WriteHovewer)) return;
  // A failing log file goes to the program log.
  UN_Guard(QStringLiteral("TQXTCDesktopControl.WriteLog"), [&] {
    std::lock_guard lock(FLogLock);
    if (FLogControl) FLogControl->Log(msg);
  });
}

void TQXTCDesktopControl::LogEx(const QString& Origin, const std::exception& e) {
  WriteLog(Origin + QString::fromUtf8(e.what()), true, false);
}

void TQXTCDesktopControl::SetID(const QString& idRemote) {
  std::lock_guard lock(FTextLock);
  FID = idRemote;
}

QString TQXTCDesktopControl::GetID() {
  std::lock_guard lock(FTextLock);
  return FID;
}

void TQXTCDesktopControl::SetPassword(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FPassword = Value;
}

QString TQXTCDesktopControl::GetPassword() {
  std::lock_guard lock(FTextLock);
  return FPassword;
}

void TQXTCDesktopControl::SetDesktopPath(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FDesktopPath = Value;
}

QString TQXTCDesktopControl::DesktopPath() const {
  std::lock_guard lock(FTextLock);
  return FDesktopPath;
}

QString TQXTCDesktopControl::IDControlLastAction() const {
  std::lock_guard lock(FTextLock);
  return FIDControlLastAction;
}

void TQXTCDesktopControl::SetRecorderBinding(TRecorderBinding Binding) { FRecorderBinding = std::move(Binding); }

// SetRecorderBinding must come first. Without a binding, or when Initialize fails, the reason is
// logged as an error and the loaded flag is not set.
void TQXTCDesktopControl::SetVideoRecorderDLLPath(const QString& Path) {
  QString error;
  if (!FRecorderBinding.Initialize) {
    error = QStringLiteral("no recorder binding");
  } else if (FRecorderBinding.Initialize(Path, error)) {
    FVideRecorderDLLLoaded.store(true);
    return;
  }
  WriteLog(QStringLiteral("[TQXTCDesktopControl.SetVideoRecorderDLLPath] Error InitializeWrapper in ") + Path +
               QStringLiteral(" : ") + error,
           true, false);
}

bool TQXTCDesktopControl::InStreaming() const {
  const auto c = Client();
  return c && c->InStreaming();
}

// ---- Accessors ---------------------------------------------------------------------------

std::shared_ptr<TWebRtcClientVcl> TQXTCDesktopControl::GetClientWebRTC() { return Client(); }

std::shared_ptr<IFileTransfer> TQXTCDesktopControl::getFileTransfer() {
  std::lock_guard lock(FClientLock);
  return FFileTransfer;
}

// Gives 0 without a transport, so 0 does not prove that one is there with no peers.
int TQXTCDesktopControl::GetCountPeers() {
  int count = 0;
  UN_Guard(
      QStringLiteral("GetCountPeers"),
      [&] {
        if (const auto c = Client()) count = c->CountPeer();
      },
      ErrorLine(*this));
  return count;
}

TPeerRef TQXTCDesktopControl::GetPeer(const QString& id) {
  const auto c = Client();
  if (!c) return nullptr;
  std::shared_ptr<IPeer> peer;
  if (!c->GetPeer(id, peer)) return nullptr;
  // The transport hands out the interface; a peer of another class becomes null here. Callers
  // therefore see null for a missing transport, an unknown id and a foreign peer type alike.
  return std::dynamic_pointer_cast<TPeer>(peer);
}

bool TQXTCDesktopControl::PeerAcceptJSON(const QString& idPeer) {
  const auto p = GetPeer(idPeer);
  return p && p->GetAllowJSONFileTransfer();
}

void TQXTCDesktopControl::GetStats(const QString& id) {
  if (const auto c = Client()) c->GetStats(id);
}

// ---- Sessions and peers ------------------------------------------------------------------

void TQXTCDesktopControl::Connect() {
  // No call is opened here. Connect sets the flag and clears the controller link; calls come
  // through AddPeer.
  WriteLog(QStringLiteral("[TQXTCDesktopControl.Connect] "), false, false);
  FConnected.store(true);
  FControllerLink->Clear();
}

// On the main thread RemoveAllControls only starts a thread, so controllers may still be leaving
// when this returns.
void TQXTCDesktopControl::Disconnect() {
  FConnected.store(false);
  RemoveAllControls();
  RemoveAllViewers(false);
}

// Returns null when there is no transport or the guarded work fails. isControl means that the peer
// will control this host; otherwise no controller is registered and only the transport's peer is
// made.
TPeerRef TQXTCDesktopControl::AddPeer(const QString& id, int endpoint, bool isControl, int AtiveMonitor,
                                      const TPeerValues& PeerValues, bool ForceCGICapture) {
  TPeerRef result;
  UN_Guard(
      QStringLiteral("AddPeer"),
      [&] {
        WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer]  ClientWebRTC.AddPeer id: %1 endpoint: %2 isControl:%3 ")
                     .arg(id)
                     .arg(endpoint)
                     .arg(BoolText(isControl)),
                 false, false);
        const auto c = Client();
        if (!c) {
          WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] ClientWebRTC NILL"), false, false);
          return;
        }
        if (isControl) {
          // The capture mode and the monitor are set before the controller is registered, because
          // registering can start streaming, and the host controls read FActiveMonitor through
          // their hooks.
          c->SetForceCGICapture(ForceCGICapture);
          FActiveMonitor.store(AtiveMonitor);
          FHostControls->AddPeerControl(id, PeerValues, ForceCGICapture);
        } else {
          WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] ") + id, false, false);
        }
        // The peer is made after the registration, so a status change it raises at once already
        // finds its controller in FControls.
        result = c->AddPeer(id, endpoint, isControl, PeerValues);
        WriteLog(QStringLiteral(" [TQXTCDesktopControl.AddPeer] AddPeer done"), false, false);
      },
      ErrorLine(*this));
  return result;
}

void TQXTCDesktopControl::AddControl(const TControlRef& ControlConnected) { FHostControls->AddControl(ControlConnected); }

void TQXTCDesktopControl::DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) {
  FHostControls->DoOnRemoveControl(ControlRemoved);
}

void TQXTCDesktopControl::RemoveAllControls() { FHostControls->RemoveAllControls(); }

void TQXTCDesktopControl::ReqCloseCall(const QString& id) {
  // What the controller still sends or has waiting reaches the desktop no more.
  if (TControlRef control; FTDesktopEvent && FControls.TryGetControl(id, control) && control) {
    {
      // The block ends the lock before EndPeer, so an event asking MayRunDesktopEvent meanwhile is
      // not held up. The mark is set first, so an event that arrives between the two steps is
      // already refused.
      std::lock_guard lock(FClosingLock);
      // Entries of controllers that no longer exist are dropped at the next close, which keeps the
      // list short without a separate clean-up.
      std::erase_if(FClosing, [](const std::weak_ptr<IControlPC>& c) { return c.expired(); });
      FClosing.push_back(control);
    }
    FTDesktopEvent->EndPeer(id);
  }
  // Also reached for an id that is not registered; the host controls part decides what that means.
  FHostControls->ReqCloseCall(id);
}

// False for an id that is unknown, disconnected or being closed. Events already queued must pass
// this test too, since they can outlast the request to close.
bool TQXTCDesktopControl::MayRunDesktopEvent(const QString& id) {
  TControlRef control;
  if (!FControls.TryGetControl(id, control) || !control || control->GetDisconnected()) return false;
  std::lock_guard lock(FClosingLock);
  // The object is compared, not the id. If controller "A" is closing and a new one registers as
  // "A", the new one's events run while the old entry stays in the list.
  return std::none_of(FClosing.begin(), FClosing.end(),
                      [&](const std::weak_ptr<IControlPC>& c) { return c.lock() == control; });
}

void TQXTCDesktopControl::RestartStreaming() {
  UN_Guard(QStringLiteral("RestartStreaming"), [this] { FHostScreen->RestartStreaming(); }, ErrorLine(*this));
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::CloseViewerCall(const QString& id, bool SendCloseMSG) {
  return FControllerLink->CloseViewerCall(id, SendCloseMSG);
}

bool TQXTCDesktopControl::ResetCalltoReconnect(const QString& id, bool SendClosingMSG) {
  return FControllerLink->ResetCalltoReconnect(id, SendClosingMSG);
}

// Reason is of the session's own type, the one ReasonFromCloseWord returns, not the program-wide
// one that CloseWordForReason takes.
void TQXTCDesktopControl::HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) {
  FControllerLink->HostCloseConnection(idPeer, Reason);
}

// A state change goes to the part of the peer's role: a controller of this host, or a host
// this computer controls.
void TQXTCDesktopControl::ClientWebRTCOnStatusChanged(const TPeerRef& Sender, TWebrtcState state) {
  // A null Sender takes the controller link's path, so that part must cope with it.
  if (Sender && Sender->GetPeerType() == TPeerType::TPType_Control) {
    // The host controls see the new state before a failed call is closed. They may remove the
    // controller while doing so, which is why it is looked up again afterwards.
    FHostControls->PeerStatusChanged(Sender, state);
    // A controller whose connection failed (the transport itself gave up on it) has left without
    // its close word: its session ends as at that word, whether or not it is ever asked whether
    // it is there. A far side that is only silent for a while leaves its connection as it is.
    const QString id = Sender->GetIdPeer();
    // Only FAILED for a controller still registered and not yet disconnected ends the session, so
    // a call that has already ended is not closed a second time.
    if (TControlRef control; state == TWebrtcState::FAILED && FControls.TryGetControl(id, control) && control &&
                             !control->GetDisconnected()) {
      WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] the connection of ") + id +
                   QStringLiteral(" failed: its session ends"),
               false, false);
      ReqCloseCall(id);
    }
  } else
    FControllerLink->PeerStatusChanged(Sender, state);
}

// ---- Secure sending and liveness ---------------------------------------------------------

bool TQXTCDesktopControl::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                               std::uint64_t& datachannel, bool CreateDataChannel,
                                               const QByteArray& msg_data, int MSTimeOut) {
  return FSecureSender->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                             MSTimeOut);
}

bool TQXTCDesktopControl::DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) {
  return FSecureSender->DataChannelQueueLimit(DataChannel, Limit);
}

std::int64_t TQXTCDesktopControl::DataChannelBufferedAmount(std::uint64_t DataChannel) {
  return FSecureSender->DataChannelBufferedAmount(DataChannel);
}

bool TQXTCDesktopControl::SendContactToControl(const QString& idControl) {
  return FHostControls->SendContactToControl(idControl);
}

bool TQXTCDesktopControl::ResponceContactToHost(const QString& idHost) {
  return FControllerLink->ResponceContactToHost(idHost);
}

void TQXTCDesktopControl::SetControlAlive(const QString& idPeer) { FHostControls->SetControlAlive(idPeer); }

void TQXTCDesktopControl::SetGUIState(const QString& idPeer, bool isOn) { FControllerLink->SetGUIState(idPeer, isOn); }

// ---- Receiving: the connection words -----------------------------------------------------

// ---- Events raised for others ------------------------------------------------------------

void TQXTCDesktopControl::DoOnPeerEvent(const QString& idPerr, TPerrEvent PeerEvent) {
  UN_Guard(
      QStringLiteral("DoOnPeerEvent"),
      [&] {
        // Without a handler nothing happens, not even the click. Without an injector only the
        // click is left out, and the event is still raised.
        if (!OnPeerEvent.Assigned()) return;
        // One left click where the pointer stands, then the event.
        if (const auto injector = ScreenInjector()) DE_MouseClick(*injector, 0, 0, 0);
        OnPeerEvent.Raise(idPerr, PeerEvent);
      },
      ErrorLine(*this));
}

// The guard keeps an exception thrown by the application's handler from reaching the thread that
// delivered the message; it becomes an error line in the log.
void TQXTCDesktopControl::DoOnReceiveCMDAppMessage(const QString& idPeer, const QString& MSG) {
  UN_Guard(
      QStringLiteral("DoOnReceiveCMDAppMessage"), [&] { OnReceiveCMDAppMessage.Raise(idPeer, MSG); },
      ErrorLine(*this));
}

// ---- Viewers -----------------------------------------------------------------------------

bool TQXTCDesktopControl::AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer) {
  // The viewer registry belongs to the controller link. The viewer members here just forward to
  // it, so its rules have to be changed there.
  return FControllerLink->AddDViewer(id, DViewer);
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::getViewer(const QString& id) { return FControllerLink->getViewer(id); }

std::shared_ptr<IWinViewer> TQXTCDesktopControl::IViewer(const QString& id) { return getViewer(id); }

int TQXTCDesktopControl::getViewersCount() { return FControllerLink->getViewersCount(); }

std::shared_ptr<IWinViewer> TQXTCDesktopControl::RemoveViewer(const QString& id) {
  return FControllerLink->RemoveViewer(id);
}

// Disconnect passes false for FreeViewers; the flag goes unchanged to the controller link, which
// acts on it.
void TQXTCDesktopControl::RemoveAllViewers(bool FreeViewers) { FControllerLink->RemoveAllViewers(FreeViewers); }

