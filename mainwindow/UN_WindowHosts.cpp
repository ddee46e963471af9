// The adapters through which the main window's parts see the window (home page, status bar,
// close, desktop events, the roads, invitations, printing, service and update, accounts).

#include "UN_WindowHosts.h"

#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include "MainForm.h"
#include "MessageUnit.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_AccountPanel.h"
#include "UN_AccountsPart.h"
#include "UN_AddressBookPart.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HistoryPagePart.h"
#include "UN_HomePagePart.h"
#include "UN_HostVars.h"
#include "UN_IncomingRoadPart.h"
#include "UN_InvitationsPart.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormEngines.h"
#include "UN_NavigationPart.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingPart.h"
#include "UN_PagesParts.h"
#include "UN_PrintingPart.h"
#include "UN_RestThread.h"
#include "UN_SettingsPage.h"
#include "UN_ServicePart.h"
#include "UN_SignallingService.h"
#include "UN_SmallWindows.h"
#include "UN_StatusBarPart.h"
#include "UN_StringFunctions.h"
#include "UN_UpdatePart.h"
#include "UN_WakeOnLanPart.h"
#include "UN_WindowClosePart.h"
#include "UN_WindowEventsPart.h"
#include "UN_WindowThreads.h"

// Each part of the main window reaches the window through a small adapter that holds a reference
// to the form and turns the part's questions into calls on the form's fields, its services or a
// sibling part. Members such as home_, close_ and events_ are looked up when a call arrives, not
// when the adapter is built, so a sibling may be created later but must exist by the first call
// that needs it. Callbacks in services_ are optional and tested before use. Work for the main
// thread goes through the form's OnMain. The form must outlive its adapters, since they hold a
// plain reference.
int TWindowHosts::PeerCount(TPrimaryForm& Form) {
  if (Form.services_.PeerCount) return Form.services_.PeerCount();
  return Form.engines_ ? Form.engines_->PeerCount() : 0;
}

// The log line is written even when no wallpaper callback is set, so its presence in the log does
// not prove that the wallpaper was restored.
void TWindowHosts::ShowWallpaper(TPrimaryForm& Form) {
  GF_WriteLog(QStringLiteral("[TPrimaryForm.ShowWallpaper]"));
  if (Form.services_.ShowWallpaper) Form.services_.ShowWallpaper();
}

// A callback in the services wins over the engines, even when it answers 0; the engines are asked
// only when no callback is set. With neither of them the count is 0, so callers need no check of
// their own.
int TWindowHosts::ControllerCount(TPrimaryForm& Form) {
  if (Form.services_.ControllerCount) return Form.services_.ControllerCount();
  return Form.engines_ ? Form.engines_->ControllerCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Home page, status bar, close, desktop events

class TWindowHomeHost final : public IHomePageHost {
 public:
  explicit TWindowHomeHost(TPrimaryForm& Form) : f_(Form) {}
  void Touched() override { f_.Touched(); }
  // Fn arrives by value and is moved on, so whatever it captured is handed over without another
  // copy. Blocking is passed through unchanged, and the caller decides whether to wait.
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  // Without a signalling service the && stops at the first test and the answer is false, the same
  // answer as a renewal that did not succeed.
  bool RenewPassword() override { return f_.services_.Signalling && f_.services_.Signalling->RenewPassword(); }
  void TrayBalloon(const QString& Title, const QString& Text) override {
    if (f_.services_.TrayBalloon) f_.services_.TrayBalloon(Title, Text);
  }
  void ConnectClick() override { f_.BT_connettiClick(); }
  // pages_ is tested because the home page may ask before the pages exist or after they are gone;
  // the request is then dropped, not kept for later.
  void PagesInformationForShow() override {
    if (f_.pages_) f_.pages_->Navigation->InformationForShow();
  }

 private:
  TPrimaryForm& f_;
};

// The status bar part's view of the window. Two of its calls go on to siblings: the home page,
// which is used untested and must exist, and the service part, which may be missing.
class TWindowStatusHost final : public IStatusBarHost {
 public:
  explicit TWindowStatusHost(TPrimaryForm& Form) : f_(Form) {}
  QWidget* Window() override { return &f_; }
  void Touched() override { f_.Touched(); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  // The flag is read with load(), so the status bar can ask from a thread other than the one that
  // shows and hides the window, without touching the widget itself.
  bool WindowVisible() override { return f_.visible_.load(); }
  void TrayState(const QString& Title, const QString& Text, int TrayIcon) override {
    if (f_.services_.TrayStateRequest) f_.services_.TrayStateRequest(Title, Text, TrayIcon);
  }
  void UpdateIDAndPassword() override { f_.home_->UpdateIDAndPassword(); }
  void RestartProgramToAdministrativeUser() override {
    if (f_.servicePart_) f_.servicePart_->RestartProgramToAdministrativeUser();
  }

 private:
  TPrimaryForm& f_;
};

// The close part's view of the window. Threads are ended in two separate calls: StopThreads tells
// the window's threads and the other parts to stop, and JoinThreads waits for the window's
// threads. The stop has to come first, or the wait could be spent on threads that were never told
// to end.
class TWindowCloseHost final : public IWindowCloseHost {
 public:
  explicit TWindowCloseHost(TPrimaryForm& Form) : f_(Form) {}
  TMainFormServices& Services() override { return f_.services_; }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  void CloseWindow() override { f_.close(); }
  void HideWindow() override { f_.hide(); }
  void ShowWallpaper() override { TWindowHosts::ShowWallpaper(f_); }
  void BringAppToFront(bool FirstExecution) override { f_.BringAppToFront(FirstExecution); }
  int PeerCount() override { return TWindowHosts::PeerCount(f_); }
  // Seven kinds of window thread are stopped one by one, then the parts that run threads of their
  // own. A new thread kind or part needs its own call here, as nothing in this method finds it by
  // itself. The parts are used without a null test, so the incoming road, printing and address
  // book must still exist when closing begins.
  void StopThreads() override {
    f_.windowThreads_->Stop(TMainFormThreadKind::UdateLabelConnectionState);
    f_.windowThreads_->Stop(TMainFormThreadKind::ControlIfModulesIsActive);
    f_.windowThreads_->Stop(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite);
    f_.windowThreads_->Stop(TMainFormThreadKind::GetPromoNotifications);
    f_.windowThreads_->Stop(TMainFormThreadKind::ShowPromoNotifications);
    f_.windowThreads_->Stop(TMainFormThreadKind::ControlsAreConnected);
    f_.windowThreads_->Stop(TMainFormThreadKind::ShowUpdateBellButtonBadge);
    // ---- other parts stop their threads: each area adds its call below its own line ----
    // incoming road:
    f_.incomingRoad_->Stop();

    // remote printing:
    f_.printingPart_->Stop();

    // address book:
    f_.addressBook_->StopThreads();

    // pages:
    f_.StopPagesThreads();

    // ---- end of other parts ----
  }
  // The thread bar and the shutdown listener have their own stop calls and are not among the kinds
  // stopped in StopThreads, so they are ended here before the waiting starts. JoinShort comes
  // before JoinAll, which alone is given a limit.
  void JoinThreads() override {
    f_.status_->StopThreadBar();
    f_.windowThreads_->StopShutdownListener();
    f_.windowThreads_->JoinShort();
    f_.windowThreads_->JoinAll(3000);
  }

 private:
  TPrimaryForm& f_;
};

// The events part's view of the window. Session end goes to the close part through ExitProcess,
// and the number of controllers comes from the shared ControllerCount, so this part and others
// using that helper get their count by the same rule.
class TWindowEventsHost final : public IWindowEventsHost {
 public:
  explicit TWindowEventsHost(TPrimaryForm& Form) : f_(Form) {}
  QWidget* Window() override { return &f_; }
  TMainFormServices& Services() override { return f_.services_; }
  TMainFormEngines* Engines() override { return f_.Engines(); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  void Touched() override { f_.Touched(); }
  int ControllerCount() override { return TWindowHosts::ControllerCount(f_); }
  void ExitProcess(int Code) override { f_.close_->ExitProcess(Code); }

 private:
  TPrimaryForm& f_;
};

// The caller owns the returned adapter through the interface type, which keeps the concrete class
// private to this source file. The other unique_ptr factories here work the same way.
std::unique_ptr<IHomePageHost> TWindowHosts::Home(TPrimaryForm& Form) {
  return std::make_unique<TWindowHomeHost>(Form);
}
std::unique_ptr<IStatusBarHost> TWindowHosts::Status(TPrimaryForm& Form) {
  return std::make_unique<TWindowStatusHost>(Form);
}
std::unique_ptr<IWindowCloseHost> TWindowHosts::Close(TPrimaryForm& Form) {
  return std::make_unique<TWindowCloseHost>(Form);
}
std::unique_ptr<IWindowEventsHost> TWindowHosts::Events(TPrimaryForm& Form) {
  return std::make_unique<TWindowEventsHost>(Form);
}

// ---------------------------------------------------------------------------------------
// The outgoing road: the home page, the signalling connection and the main-thread hops

class TOutgoingWindowLink final : public IOutgoingWindow {
 public:
  // Unlike the window reference kept here, what Form() gives out is a weak pointer, meant for
  // holders that may live longer than the window.
  explicit TOutgoingWindowLink(TPrimaryForm& Form) : form_(Form) {}
  QWidget* Window() override { return &form_; }
  // lock() makes a temporary strong pointer that is turned into a weak one of the interface type
  // and released on return, so the window's life is not prolonged. If no shared_ptr owns the
  // window any more, the result is an empty weak pointer, and the receiver must lock and test it
  // before use.
  std::weak_ptr<IRemoteMainForm> Form() override { return form_.weak_from_this().lock(); }
  QLineEdit* IdBox() override { return form_.home_->EdIDTargetHost(); }
  QLineEdit* PasswordBox() override { return form_.home_->PasswordEditHomeConnect(); }
  void HomeNotice(const QString& Text, bool Error) override { form_.home_->HomeNotice(Text, Error); }
  void ResetConnectBoxes() override { form_.home_->ResetConnectBoxes(); }
  void Touched() override { form_.Touched(); }
  void OnMain(std::function<void()> Fn, bool Blocking) override { form_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& form_;
};

std::unique_ptr<IOutgoingWindow> TWindowHosts::Outgoing(TPrimaryForm& Form) {
  return std::make_unique<TOutgoingWindowLink>(Form);
}

// ---------------------------------------------------------------------------------------
// The incoming road

class TWindowIncomingHost final : public IIncomingRoadHost {
 public:
  explicit TWindowIncomingHost(TPrimaryForm& Form) : form_(Form) {}
  QWidget* Window() override { return &form_; }
  QWidget* HomePage() override { return form_.Page_Home_; }
  IRemoteMainFormWeak MainForm() override { return form_.weak_from_this(); }
  TMainFormEngines* Engines() override { return form_.Engines(); }
  // The road object belongs to the signalling service; this is only its address. It is null
  // without a service, and must not be kept beyond the life of the service it came from.
  TIncomingConnection* Road() override {
    return form_.services_.Signalling ? &form_.services_.Signalling->Incoming() : nullptr;
  }
  // The returned function holds its own shared_ptr to the service and nothing of this adapter or
  // the window, so it may be stored and called after both are gone. The service stays alive as
  // long as a copy of the function does. Without a service the function is empty, and calling an
  // empty std::function throws, so the receiver must test it first.
  std::function<void(const QString&)> SignallingWriter() override {
    std::shared_ptr<TSignallingService> signalling = form_.services_.Signalling;
    if (!signalling) return {};
    return [signalling](const QString& Text) { signalling->SendToSocketServer(Text); };
  }
  void BringToFront() override { form_.BringAppToFront(false); }
  void ShowWallpaper() override { TWindowHosts::ShowWallpaper(form_); }
  // Locking and the monitor list are answered by the events part, so events_ must exist before the
  // incoming road handles its first request. Why is filled in by that part.
  bool LockWorkStation(QString& Why) override { return form_.events_->LockWorkStation(Why); }
  QList<TMainFormMonitor> Monitors() override { return form_.events_->Monitors(); }
  void UpdateDisplaySettings() override {
    if (form_.services_.UpdateDisplaySettings) form_.services_.UpdateDisplaySettings();
  }
  void RebootProgram() override { form_.close_->RebootCorvaneRemote(); }
  void RebootPCinSafeMode() override { form_.RebootPCinSafeMode(); }
  void WidgetsTouched() override { form_.Touched(); }

 private:
  TPrimaryForm& form_;
};

// The host has to be made first because the road is given a reference to it. Both are kept in the
// window as shared pointers, and the host must not be replaced or released while the road is still
// in use.
void TWindowHosts::CreateIncomingRoad(TPrimaryForm& Form) {
  Form.incomingHost_ = std::make_shared<TWindowIncomingHost>(Form);
  Form.incomingRoad_ = std::make_shared<TIncomingRoadPart>(*Form.incomingHost_);
}

// ---------------------------------------------------------------------------------------
// Invitations

class TWindowInvitationsHost final : public IInvitationsPartHost {
 public:
  explicit TWindowInvitationsHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* Window() override { return &f_; }
  QWidget* HomePage() override { return f_.Page_Home_; }
  QLineEdit* IdBox() override { return f_.home_->EdIDTargetHost(); }
  // The switch is skipped when there is no history page. Otherwise the page has to be a member of
  // PGV_Main_, because a QStackedWidget can only make current a widget it contains.
  void ShowHistoryPage() override {
    if (f_.Page_Cronologia_) f_.PGV_Main_->setCurrentWidget(f_.Page_Cronologia_);
  }
  // The request names the same thread kind that the close host stops in StopThreads. The function
  // passed along only writes a log line and does not start the viewer itself; the true forces that
  // line into the log.
  void RequestInboxViewer() override {
    f_.windowThreads_->Request(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite, [] {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_BadgeInviteClick] can start "
                                 "THStartInboxViewerProgramAndSincronizeInvite "),
                  true);
    });
  }
  void SendToSocketServer(const QString& Text) override { f_.SendToSocketServer(Text); }
  void HomeNotice(const QString& Text, bool Error) override { f_.home_->HomeNotice(Text, Error); }
  // The request's fields are spread over eight positional arguments. They are passed as text, so
  // two swapped ones would still compile; the order here has to follow the form's ConnectToHost
  // exactly.
  void ConnectToHost(const TConnectRequest& r) override {
    f_.ConnectToHost(r.HostId, r.Pwd, r.Hashed_password, r.sender, r.AllowFileSharing, r.AllowOnlyVieving,
                     r.ShareClipboard, r.NeedApprovation);
  }
  // Missing engines or a missing desktop control mean that nobody is connected, so the answer is
  // false. Spaces are taken out of the id before the lookup: "12 34" is searched as "1234", which
  // lets an id in its displayed, grouped form match.
  bool IsConnectedController(const QString& Id) override {
    TMainFormEngines* engines = f_.Engines();
    if (!engines || !engines->RTCDesktopControl) return false;
    return engines->RTCDesktopControl->GetControls().IsControl(SF_RemoveSpaces(Id));
  }
  // Controllers are dropped by the incoming road, not by the engines directly, so the disconnect
  // takes the same path as one that starts in that part. The reason is passed on unchanged.
  void DisconnectControl(const QString& Id, CT_TReasonsToDisconnect Reason) override {
    f_.incomingRoad_->DisconnectControl(Id, Reason);
  }
  bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) override { return f_.DisconnectFromGateway(Reason); }
  void ClosePipeBridge() override {
    if (f_.services_.ClosePipeBridge) f_.services_.ClosePipeBridge();
  }
  void ExitProcess(int Code) override { f_.close_->ExitProcess(Code); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& f_;
};

std::unique_ptr<IInvitationsPartHost> TWindowHosts::Invitations(TPrimaryForm& Form) {
  return std::make_unique<TWindowInvitationsHost>(Form);
}

// ---------------------------------------------------------------------------------------
// Remote printing

class TWindowPrintingHost final : public IPrintingPartHost {
 public:
  // Pages and OptionsPage hand out the window's own widgets; the printing part may use them but
  // does not own them, since they belong to the window's widget tree.
  explicit TWindowPrintingHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* Window() override { return &f_; }
  QWidget* OptionsPage() override { return f_.Page_Opzioni_; }
  QStackedWidget* Pages() override { return f_.PGV_Main_; }
  TMainFormEngines* Engines() override { return f_.Engines(); }
  void BringAppToFront(bool FirstExecution) override { f_.BringAppToFront(FirstExecution); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& f_;
};

std::unique_ptr<IPrintingPartHost> TWindowHosts::Printing(TPrimaryForm& Form) {
  return std::make_unique<TWindowPrintingHost>(Form);
}

// ---------------------------------------------------------------------------------------
// Service and update

class TWindowServiceHost final : public IServicePartHost, public IUpdatePartHost {
 public:
  // One class serves both the service part and the update part: a method declared alike in both
  // interfaces is answered by a single override, so a change to it reaches both parts.
  explicit TWindowServiceHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* HomePage() override { return f_.Page_Home_; }
  QWidget* ServiceSwitchAnchor() override { return f_.home_->IdTargetHostLabel(); }
  QWidget* DialogParent() override { return &f_; }
  // This can be null, as the accounts adapter's test of the same field shows, so the receiver must
  // check it before use.
  TSettingsPage* SettingsPage() override { return f_.settingsPage_; }
  void Touched() override { f_.Touched(); }
  void ShowThreadBar() override { f_.ShowThreadBar(); }
  void HideThreadBar() override { f_.status_->HideThreadBar(); }
  bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) override { return f_.DisconnectFromGateway(Reason); }
  void AppTerminate() override { f_.close_->AppTerminate(); }
  void SetAppInForeground(uint64_t ProcHandle) override { f_.SetAppInForeground(ProcHandle); }
  void BringAppToFront(bool FirstExecution) override { f_.BringAppToFront(FirstExecution); }
  void ResetOperatorInfo() override { f_.ResetOperatorInfo(); }
  void ExitProcess(int Code) override { f_.close_->ExitProcess(Code); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  // repaint() draws at once, whereas update() would only queue the drawing. That matters when long
  // work follows on the main thread and the event loop does not run meanwhile. It must be called
  // on the main thread.
  void RepaintNow() override { f_.repaint(); }
  void ShowOptionsPage() override { f_.PGV_Main_->setCurrentWidget(f_.Page_Opzioni_); }

 private:
  TPrimaryForm& f_;
};

std::unique_ptr<IServicePartHost> TWindowHosts::Service(TPrimaryForm& Form) {
  return std::make_unique<TWindowServiceHost>(Form);
}
// This makes a second object of the class used for the service part. The only state is the window
// reference, so the two objects cannot drift apart.
std::unique_ptr<IUpdatePartHost> TWindowHosts::Update(TPrimaryForm& Form) {
  return std::make_unique<TWindowServiceHost>(Form);
}

// ---------------------------------------------------------------------------------------
// Accounts

class TWindowAccountsHost final : public IAccountsPartHost {
 public:
  explicit TWindowAccountsHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* Window() override { return &f_; }
  QWidget* HomePage() override { return f_.Page_Home_; }
  QWidget* OptionsPage() override { return f_.Page_Opzioni_; }
  QStackedWidget* Pages() override { return f_.PGV_Main_; }
  // The state is asked from the window at each call and not kept here, so the accounts part should
  // ask again after waiting for something.
  CT_TClientState ClientState() override { return f_.GetClientStatus(); }
  void ShowThreadBar() override { f_.ShowThreadBar(); }
  void HideThreadBar() override { f_.status_->HideThreadBar(); }
  TSettingsPage* SettingsPage() override { return f_.settingsPage_; }
  // A missing settings page makes this a silent no-op; Caller only travels along to the page.
  void SetAllSettingsFields(const QString& Caller) override {
    if (f_.settingsPage_) f_.settingsPage_->SetAllSettingsFields(Caller);
  }
  // This interface has no Blocking choice: false is fixed, so the accounts part must not count on
  // Fn having run when the call returns. Anything Fn needs has to be captured by value or be known
  // to live long enough.
  void RunOnMain(std::function<void()> Fn) override { f_.OnMain(std::move(Fn), false); }

 private:
  TPrimaryForm& f_;
};

std::unique_ptr<IAccountsPartHost> TWindowHosts::Accounts(TPrimaryForm& Form) {
  return std::make_unique<TWindowAccountsHost>(Form);
}

