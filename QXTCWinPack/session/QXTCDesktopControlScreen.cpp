// The desktop control's screen and input: forwards to the host screen, host input and
// controller screen parts, and their wiring to the component.

#include "QXTCControllerScreen.h"
#include "QXTCDesktopControl.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCHostInput.h"
#include "QXTCHostScreen.h"

using namespace corvane::platform;

// ---- Wiring ------------------------------------------------------------------------------

void TQXTCDesktopControl::InitScreen() {
  // Wires the three screen parts and the event queue. The order matters: the host screen takes
  // *FHostInput, so the input part comes first, and FTDesktopEvent must already exist, as its
  // setters are called without a check. The hooks hold the component weakly, so a late call from a
  // part finds it gone and falls back to a neutral answer or does nothing.
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  THostInputHooks input;
  // Lets the input part use the host screen's coordinates without knowing that part. Without the
  // component the point comes back as it was: (10, 20) stays (10, 20). FHostScreen is created only
  // further down, so this hook must not be called before InitScreen is done.
  input.ToVirtualDesktop = [weak](int X, int Y) {
    const auto self = weak.lock();
    return self ? self->TranslateCoordinatesOnActiveMonitor(X, Y) : QPoint(X, Y);
  };
  input.InStreaming = [weak] {
    const auto self = weak.lock();
    return self && self->InStreaming();
  };
  input.DropPath = [weak](const QString& id) {
    if (const auto self = weak.lock()) self->DoOnPeerEvent(id, TPerrEvent::TPE_DropPath);
  };
  input.EndHeldInput = [weak](const QString& id) {
    // Checks the queue as well as the component, because either may be missing when the input part
    // calls.
    if (const auto self = weak.lock(); self && self->FTDesktopEvent) self->FTDesktopEvent->EndPeer(id);
  };
  input.EndSession = [weak](const QString& id) {
    if (const auto self = weak.lock()) self->ReqCloseCall(id);
  };
  input.WaitingPeers = [weak] {
    const auto self = weak.lock();
    // With no component or no queue the answer is an empty list, so the input part needs no
    // special case.
    return self && self->FTDesktopEvent ? self->FTDesktopEvent->WaitingPeers() : QStringList();
  };
  input.Clock = FClock;
  FHostInput = std::make_unique<TQXTCHostInput>(*this, FControls, std::move(input));

  THostScreenHooks hooks;
  // Hands out ownership, unlike the other hooks: as long as the caller keeps the returned pointer,
  // the component cannot be destroyed. A null result means it is already gone.
  hooks.Keep = [weak]() -> std::shared_ptr<void> { return weak.lock(); };
  hooks.Client = [weak] {
    const auto self = weak.lock();
    return self ? self->Client() : nullptr;
  };
  hooks.ReqCloseCall = [weak](const QString& id) {
    if (const auto self = weak.lock()) self->ReqCloseCall(id);
  };
  hooks.RemoveControl = [weak](const TControlRef& c) {
    if (const auto self = weak.lock()) self->DoOnRemoveControl(c);
  };
  // The work is moved on to the component's one-shots. If the component is gone, it is dropped and
  // never runs.
  hooks.RunApart = [weak](const QString& Name, std::function<void()> Work) {
    if (const auto self = weak.lock()) self->FOneShots.Start(Name, std::move(Work));
  };
  TControllerScreenHooks viewing;
  // Keep and RunApart are shared with the controller screen. They must be copied here, before
  // hooks is moved into the host screen below; after the move their content could not be relied
  // on.
  viewing.Keep = hooks.Keep;
  viewing.RunApart = hooks.RunApart;
  FHostScreen = std::make_unique<TQXTCHostScreen>(
      *this, FControls, *FHostInput,
      THostScreenState{FActiveMonitor, FAllowChangeResolution, FStopAllThread, FStreamLock, FClock},
      THostScreenEvents{OnActiveMonitorChange, OnScreenResolutionChange, OnStartStreaming, OnStopStreaming},
      std::move(hooks));

  viewing.HasTransport = [weak] {
    const auto self = weak.lock();
    return self && self->Client() != nullptr;
  };
  // Null stands both for a component that is gone and for whatever null getViewer itself returns,
  // so the controller screen cannot tell the two apart.
  viewing.Viewer = [weak](const QString& id) {
    const auto self = weak.lock();
    return self ? self->getViewer(id) : nullptr;
  };
  FControllerScreen = std::make_unique<TQXTCControllerScreen>(*this, std::move(viewing));

  // The desktop-event queue runs the host input's executor.
  FTDesktopEvent->SetExecutor([weak](const TEventRequest& r) {
    // The last leg of an input event: ClientWebRTCReceiveDesktopEvent puts it on the queue, and
    // the queue hands it to the input part here. The lock keeps the component, and with it
    // FHostInput, alive while the event runs.
    if (const auto self = weak.lock()) self->FHostInput->RunDesktopEvent(r);
  });
  FTDesktopEvent->SetArrived([weak](const QString& id) {
    if (const auto self = weak.lock()) self->FHostInput->EventArrived(id);
  });
  FTDesktopEvent->SetMayRun([weak](const QString& id) {
    // Without the component the answer is false, so no event is allowed to run on its behalf.
    const auto self = weak.lock();
    return self && self->MayRunDesktopEvent(id);
  });
  // After a control's end (or its controller's silence), on the queue's worker once the event in
  // hand returned: nothing that controller pressed stays held, and after the last one the
  // keyboard's mapping is as before.
  FTDesktopEvent->SetRelease([weak](const QString& id) {
    const auto self = weak.lock();
    if (!self) return;
    // Held input is let go first and the mapping is restored after it, so the release still
    // happens under the mapping that was in force.
    self->FHostInput->ReleaseHeldInput(id);
    // The mapping is shared by all controllers, so it stays while one is left: at a count of 1
    // nothing is restored, at 0 it is.
    if (self->FControls.Count() == 0) self->FHostInput->RestoreKeymap();
  });
}

std::shared_ptr<InputInjector> TQXTCDesktopControl::ScreenInjector() { return FHostInput->Injector(); }

// Splits the four platform objects between two parts: monitors and cursor go to the host screen,
// the injector and the input lock to the host input. They are taken by value and moved on. Both
// parts must exist, so InitScreen comes first.
void TQXTCDesktopControl::SetScreenPlatform(std::shared_ptr<InputInjector> Injector,
                                            std::shared_ptr<MonitorProvider> Monitors,
                                            std::shared_ptr<CursorSource> Cursor,
                                            std::shared_ptr<LocalInputLock> InputLock) {
  FHostScreen->SetPlatform(std::move(Monitors), std::move(Cursor));
  FHostInput->SetPlatform(std::move(Injector), std::move(InputLock));
}

// ---- Host screen -------------------------------------------------------------------------

bool TQXTCDesktopControl::CursorThreadRunning() const { return FHostScreen->CursorThreadRunning(); }
void TQXTCDesktopControl::StartStreaming(int ActiveMonitor) { FHostScreen->StartStreaming(ActiveMonitor); }
void TQXTCDesktopControl::StopStreaming() { FHostScreen->StopStreaming(); }
void TQXTCDesktopControl::LoadMonitorsInfo() { FHostScreen->LoadMonitorsInfo(); }
std::vector<QXTCMonitor> TQXTCDesktopControl::GetMonitorInfo() { return FHostScreen->GetMonitorInfo(); }
void TQXTCDesktopControl::ChangeActiveMonitor(int NumMonitor, bool Force) {
  FHostScreen->ChangeActiveMonitor(NumMonitor, Force);
}
void TQXTCDesktopControl::SendMonitorsUpdate(int ActiveMonitor) { FHostScreen->SendMonitorsUpdate(ActiveMonitor); }
void TQXTCDesktopControl::SendChangeResolution(int width, int heigth) {
  FHostScreen->SendChangeResolution(width, heigth);
}
void TQXTCDesktopControl::SendMonitorResolutions(const QString& idPeer) { FHostScreen->SendMonitorResolutions(idPeer); }
// ScreenResolution is a reference that is not const, so the part can write to the caller's object;
// read it again after the call.
bool TQXTCDesktopControl::ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) {
  return FHostScreen->ChangeDisplayMode(numon, idSetting, ScreenResolution);
}
// Also reached from the input part through the ToVirtualDesktop hook, so a change here moves
// injected input too, not just what direct callers get.
QPoint TQXTCDesktopControl::TranslateCoordinatesOnActiveMonitor(int X, int Y) {
  return FHostScreen->TranslateCoordinatesOnActiveMonitor(X, Y);
}
void TQXTCDesktopControl::SetLocalMonitorPower(bool Off) { FHostScreen->SetLocalMonitorPower(Off); }
void TQXTCDesktopControl::PowerOffPeerMonitor(const QString& id, bool Off) { FHostScreen->PowerOffPeerMonitor(id, Off); }
// FromControl and FromHost are neighbouring bools, so keep their order when changing a call.
bool TQXTCDesktopControl::HandleScreenText(const TPeerRef& Sender, bool FromControl, bool FromHost,
                                           const QString& Data) {
  return FHostScreen->HandleScreenText(Sender, FromControl, FromHost, Data);
}

// ---- Frames ------------------------------------------------------------------------------

// The local preview of this host's stream is the host screen's; a host's frame is the
// controller screen's.
void TQXTCDesktopControl::ClientWebRTCRenderFrame(TWebRtcClientVcl*, bool Local, bool, int, const QString& id,
                                                  int width, int height) {
  // The flag alone picks the part. The peer id and the size matter only for a remote frame; the
  // local preview gets neither.
  if (Local)
    FHostScreen->LocalPreviewFrame();
  else
    FControllerScreen->RemoteFrame(id, width, height);
}

// ---- Controller screen -------------------------------------------------------------------

void TQXTCDesktopControl::RenderFrame(const QString& id, int width, int height) {
  FControllerScreen->RenderFrame(id, width, height);
}
// The last bool has no name and is not passed on, so its value has no effect. Position is a
// reference the part may change.
void TQXTCDesktopControl::SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position,
                                        bool IsGUIActive, bool AltKeyboard, bool CapsLockActive, bool) {
  FControllerScreen->SetCursorView(idPeer, CType, Position, IsGUIActive, AltKeyboard, CapsLockActive);
}
void TQXTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& Sender, const QByteArray& Pack) {
  FControllerScreen->ReceiveCustomScreenIcon(Sender, Pack);
}
void TQXTCDesktopControl::SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) {
  FControllerScreen->SetScreenResolutions(idPeer, ScreenResolutions);
}
void TQXTCDesktopControl::ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) {
  FControllerScreen->ViewerOnChangeMonitorResolution(idPeer, Width, Height);
}

// ---- Host input --------------------------------------------------------------------------

void TQXTCDesktopControl::ScreenControlRemoved(const TControlRef& Control) {
  // What it holds is let go on the worker, once the event in hand returned; the others' stays.
  if (Control && FTDesktopEvent) FTDesktopEvent->EndPeer(Control->GetIdRemote());
  // Runs for a null Control too, unlike the EndPeer call above. EndPeer only asks for the release,
  // which the SetRelease callback from InitScreen carries out later on the worker, so input may
  // still be held when this line runs.
  FHostScreen->ControlLeft(Control);
}
bool TQXTCDesktopControl::SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) {
  return FHostInput->SendSimulateInput(idPeer, value, KeyboardLayout);
}
void TQXTCDesktopControl::HookInputControl() { FHostInput->HookInputControl(); }
void TQXTCDesktopControl::UnHookInputControl() { FHostInput->UnHookInputControl(); }
bool TQXTCDesktopControl::LockLocalInput() const { return FHostInput->LockLocalInput(); }
// The state lives in the input part and not in the component, so setter and getter must both go
// through FHostInput to agree.
void TQXTCDesktopControl::SetLockLocalInput(bool Value) { FHostInput->SetLockLocalInput(Value); }
bool TQXTCDesktopControl::PrivactMode() const { return FHostInput->PrivactMode(); }
