// The adapters of the window's address book, pages and settings, and what the signalling
// connection tells the window.

#include "UN_WindowHosts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include "MainForm.h"
#include "MessageUnit.h"
#include "OtpCodeRequest.h"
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
#include "UN_MasterAccountUtils.h"
#include "UN_NavigationPart.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingPart.h"
#include "UN_OutgoingProgram.h"
#include "UN_PagesParts.h"
#include "UN_PasswordPrompts.h"
#include "UN_PrintingPart.h"
#include "UN_RestThread.h"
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

namespace {
// The address book, pages, settings page and signalling service are connected to the main window
// here, in two ways. Address book, pages and signalling get an adapter object with a plain
// reference to the form, so the form must outlive their calls. The settings page gets a structure
// of functions that watch the form through a QPointer and do nothing, or give a default answer,
// once it is gone. Signalling runs both ways through one object: the service reports changes to it
// and also asks it for dialogs, engine work and controller actions, which it passes to the
// window's parts.
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// ---------------------------------------------------------------------------------------
// The address book, answered through the window's interface

class TWindowAddressBookHost final : public IAddressBookHost {
 public:
  explicit TWindowAddressBookHost(TPrimaryForm& Form) : form_(Form) {}
  // The address book gives only id, password and hashed mark. The five arguments after them
  // (sender, file sharing, view only, clipboard, approval) are left empty.
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed) override {
    form_.ConnectToHost(HostId, Pwd, Hashed, QString(), QString(), QString(), QString(), QString());
  }
  void WakeOnLan(const QString& PublicIp, const QString& LanIp, const QString& IdComputer) override {
    form_.WakeOnLanAddBookCardClick(PublicIp, LanIp, IdComputer);
  }
  void SendToSocketServer(const QString& Msg) override { form_.SendToSocketServer(Msg); }
  // Without a signalling service the address book is told that the socket is connected, so the
  // lack of a service does not block it. The settings environment further down answers the
  // opposite way: there a missing service counts as disconnected.
  bool SocketConnected() override {
    TSignallingService* s = form_.Signalling();
    return !s || s->SocketConnected();
  }
  bool WindowShowing() override { return form_.IsVisible(); }
  // The calling thread is held until the request has run, so the result can be read from Thread
  // right after the call.
  bool RunRequest(TRestThread& Thread) override { return Thread.RunAndWait(); }
  // The account panel may not exist yet; the address book then gets an empty text and not a null
  // access.
  QString TempCurrentMA() override { return form_.AccountPanel() ? form_.AccountPanel()->_tempCurrentMA : QString(); }

 private:
  TPrimaryForm& form_;
};

std::unique_ptr<IAddressBookHost> TWindowHosts::AddressBook(TPrimaryForm& Form) {
  return std::make_unique<TWindowAddressBookHost>(Form);
}

// ---------------------------------------------------------------------------------------
// The pages, and the history list's menu

class TWindowPagesHost final : public IPagesHost {
 public:
  explicit TWindowPagesHost(TPrimaryForm& Form) : form_(Form) {}

  QString LastHostPwd(const QString& Id) override { return form_.GetLastHostPwd(Id); }
  // As in the address book, the connection options are left empty, but here the sender is passed
  // on, so the form can tell which page asked.
  void ConnectToHost(const QString& Id, const QString& Pwd, const QString& Hashed, const QString& Sender) override {
    form_.ConnectToHost(Id, Pwd, Hashed, Sender, QString(), QString(), QString(), QString());
  }
  // The id must be in the home box before the click, because the click handler receives only the
  // sender and no id. In the other order it would work with whatever the box held before.
  void ConnectFromHomeBox(const QString& Id) override {
    form_.Seted_IDTargetHost(Id);
    form_.ClickConnettiButton(&form_);
  }
  // Nothing is stored for an empty id or without a user database. The alias is filed under the id
  // without spaces, so "12 34" and "1234" share one entry.
  void SaveAlias(const QString& Id, const QString& Alias) override {
    if (Id.isEmpty() || !GV_UserDB) return;
    GV_UserDB->InsertAlias(SF_RemoveSpaces(Id), Alias);
  }
  void HistoryConnectClick(const QStringList& Row) override {
    // The size test comes first so that Row[9] is read only in a row of at least ten cells: one
    // with nine cells returns here without touching index 9. A tenth cell other than exactly "1"
    // also ends the click with no connection.
    if (Row.size() <= 9 || Row[9] != QLatin1String("1")) return;
    const QString id = Row[0];
    const QString pwd = form_.GetLastHostPwd(id);
    // A password found for this id is sent with the hashed mark "1", since it comes from the store
    // and was not typed. Without one the password stays empty and the mark is "0". The two must
    // change together, as the mark tells how the password is to be read.
    if (!pwd.isEmpty())
      form_.ConnectToHost(id, pwd, QStringLiteral("1"), QStringLiteral("TFRHistory"), QString(), QString(), QString(),
                          QString());
    else
      form_.ConnectToHost(id, QString(), QStringLiteral("0"), QStringLiteral("TFRHistory"), QString(), QString(),
                          QString(), QString());
  }
  QStringList OnlineAnswer() override { return form_.home_->IdList(); }
  // The old list is reset before the new one is set, so ids from an earlier answer are not mixed
  // with the present one.
  void StoreOnlineAnswer(const QStringList& Answer) override {
    form_.ResetIDList();
    form_.SetIdList(Answer);
  }
  void ShowThreadBar() override { form_.ShowThreadBar(); }
  void HideThreadBar() override { form_.status_->HideThreadBar(); }
  void SendToSocketServer(const QString& Text) override { form_.SendToSocketServer(Text); }
  // The flag is turned into "1" or "0" because the invitations part, which sends the request,
  // takes it as text.
  void SendWakeOnLanRequest(const QString& To, const QString& IdToWake, const QString& MacAddresses,
                            bool AnswerAsked) override {
    form_.invitationsPart_->SendWakeOnLanRequestToClient(To, IdToWake, MacAddresses,
                                                         AnswerAsked ? QStringLiteral("1") : QStringLiteral("0"));
  }
  bool IsConnectedController(const QString& Id) override { return form_.invitationsPart_->IsConnectedController(Id); }
  bool WindowVisible() override { return form_.visible_.load(); }
  QPushButton* ElevateButton() override { return form_.status_->ElevateButton(); }
  QLabel* AppTitle() override { return form_.scGPLabelLab_AppTitle_; }
  void OpenWebAdminArea() override {
    if (TAccountPanel* panel = form_.AccountPanel()) panel->OpenWebAdminArea();
  }
  void RebootProgram() override { form_.close_->RebootCorvaneRemote(); }
  void CheckForUpdate() override { form_.CheckForUpdate(); }
  // The clock is null while the window has no pages_. That includes the time in which the pages
  // object is being built, because it receives this host in its constructor; a part must therefore
  // ask for the clock later, or accept null.
  std::shared_ptr<corvane::platform::Clock> Clock() override { return form_.pages_ ? form_.pages_->Clock : nullptr; }

 private:
  TPrimaryForm& form_;
};

// Each part is given references to those before it: History uses WakeOnLan, and Navigation uses
// History. C++ initialises members in the order of their declaration in the class, not of this
// list, so the class must declare Host, WakeOnLan, History, Navigation in this order. Host_ is
// empty after the move, hence *Host in the later lines. Destruction runs in reverse, so no part
// outlives what it refers to.
TPagesParts::TPagesParts(std::unique_ptr<IPagesHost> Host_, const TPagesWidgets& Widgets)
    : Host(std::move(Host_)),
      WakeOnLan(std::make_unique<TWakeOnLanPart>(*Host)),
      History(std::make_unique<THistoryPagePart>(*Host, *WakeOnLan, Widgets)),
      Navigation(std::make_unique<TNavigationPart>(*Host, *History, Widgets)) {}

// Defined here because the unique_ptr members need the complete part types to delete them, and
// this file includes their headers.
TPagesParts::~TPagesParts() = default;

std::unique_ptr<IPagesHost> TWindowHosts::Pages(TPrimaryForm& Form) {
  return std::make_unique<TWindowPagesHost>(Form);
}

// ---------------------------------------------------------------------------------------
// The settings page

TSettingsEnv TWindowHosts::Settings(TPrimaryForm& Form) {
  // The environment starts from the program's general one, and the entries below replace those
  // that depend on this window. An entry not assigned here keeps what Program() gave it.
  TSettingsEnv env = TSettingsEnv::Program();
  // The functions are stored in the settings page and may be called after the window is destroyed.
  // A QPointer becomes null at that moment, which is why each function tests self before using it;
  // a plain pointer would be left dangling.
  QPointer<TPrimaryForm> self(&Form);
  env.DisconnectFromGateway = [self](CT_TReasonsToDisconnect r) { return self && self->DisconnectFromGateway(r); };
  // The exit goes through the form's any-thread entry, so the settings page may ask for it from a
  // worker thread too.
  env.ExitProcess = [self](int code) {
    if (self) self->ExitFromAnyThread(code);
  };
  env.ClientState = [self] { return self ? self->GetClientStatus() : CT_TClientState::Disconnected; };
  // The answer is true in three cases: the window is gone, it has no signalling service, or the
  // service's socket is not connected. Only a live, connected socket gives false.
  env.Disconnected = [self] { return !self || !(self->Signalling() && self->Signalling()->SocketConnected()); };
  env.RestartSocketConnection = [self] {
    if (self && self->Signalling()) self->Signalling()->RestartSocketConnection();
  };
  // The engines get the new password together with the present remote id, because SetIdentity
  // takes the two as a pair. The home page is refreshed even when there are no engines, so the
  // display does not depend on them.
  env.SetSessionPassword = [self](const QString& password) {
    if (!self) return;
    if (self->engines_) self->engines_->SetIdentity(GV_IDRemote.get(), password);
    self->home_->UpdateIDAndPassword();
  };
  // The running engines follow "Log mode" and "Allow change screen resolution" at once.
  env.SetEnginesDebug = [self](bool on) {
    if (!self || !self->engines_) return;
    // The two engines are tested separately, so when one is missing the other still follows the
    // switch.
    if (self->engines_->RTCDesktopControl) self->engines_->RTCDesktopControl->SetDebugOn(on);
    if (self->engines_->QXTCFileTrans) self->engines_->QXTCFileTrans->SetDebugOn(on);
  };
  env.SetAllowChangeResolution = [self](bool on) {
    if (self && self->engines_ && self->engines_->RTCDesktopControl)
      self->engines_->RTCDesktopControl->SetAllowChangeResolution(on);
  };
  // The login is not sent from here directly: the service is asked to do it when connected, so
  // this may be called while the socket is down.
  env.UpdateLogin = [self] {
    if (self && self->Signalling()) self->Signalling()->UpdateLoginWhenConnected();
  };
  env.TranslateWindow = [self] {
    if (self) self->TranslateTexts();
  };
  env.RedrawStateLabel = [self] {
    if (self) self->status_->UpdateStateLabel(false);
  };
  // Showing goes through the form and hiding straight to the status part. A caller that passes
  // true has to pass false later, on its error paths too, or the bar stays.
  env.Busy = [self](bool on) {
    if (!self) return;
    if (on) self->ShowThreadBar();
    else self->status_->HideThreadBar();
  };
  env.FadeMessage = [self](const QString& text) {
    if (self) self->status_->ShowFadeMessage(text);
  };
  env.WaitForCloseApp = [self](bool on) {
    if (self) self->close_->SetWaitForCloseApp(on);
  };
  // The service and the update check are the window's own.
  env.SendChangeModeToService = [self](bool on) { return self && self->SendChangeModeToService(on); };
  env.InstallaAvviaServizio = [self](bool ask, const QString& caller) {
    if (self) self->InstallaAvviaServizio(ask, caller);
  };
  env.StoppaDisinstallaServizio = [self](bool ask) {
    if (self) self->StoppaDisinstallaServizio(ask);
  };
  env.CheckForUpdate = [self] {
    if (self) self->CheckForUpdate();
  };
  return env;
}

// ---------------------------------------------------------------------------------------
// The signalling service: what it tells the window, and what it asks of the window's engines
// and parts

// What the operator-token renewal needs of the window; its one-time code is asked in the code
// dialog.
class TOutgoingAccountHost : public IMasterAccountHost, public TOtpCodeDialogPrompt {
 public:
  // The state comes as a function and not as a value, so each question gets the state of that
  // moment, and this class needs to know nothing of the window.
  explicit TOutgoingAccountHost(std::function<CT_TClientState()> State) : state_(std::move(State)) {}
  // This can be a constant because the object is built and owned by the window's own signalling
  // host.
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return state_(); }
  QString TempCurrentMA() const override { return QString(); }

 private:
  std::function<CT_TClientState()> state_;
};

// One object is both the service's observer, told about changes, and its worker, asked to act.
// That lets news and requests use the same window reference and account helpers.
class TWindowSignallingHost final : public ISignallingObserver, public ISignallingWindowWork {
 public:
  // account_ must be declared before utils_, because utils_ is built with two references to the
  // same object: as account host and as prompt for the one-time code. The lambda reads
  // Form.status_ only when it is called, so the status part must exist by then, not necessarily
  // now.
  explicit TWindowSignallingHost(TPrimaryForm& Form)
      : form_(Form),
        account_(std::make_unique<TOutgoingAccountHost>([&Form] { return Form.status_->ClientStatus(); })),
        utils_(std::make_unique<TMasterAccountUtils>(*account_, *account_)),
        inProgress_(OC_InProgressDialog(&Form)) {}

  void StateChanged(CT_TClientState State) override { form_.status_->updateAppState(State); }
  void ConnectionProblem(const QString& Text) override { form_.SetConnectionProblem(Text); }
  void IdentityChanged() override { form_.home_->UpdateIDAndPassword(); }
  // The settings page's account display: the stored accounts again, the current one selected.
  void AccountDisplayChanged() override {
    TAccountPanel* panel = form_.AccountPanel();
    if (!panel) return;
    // The panel is refreshed on the main thread, since it is a widget and the notice may come from
    // elsewhere. The lambda holds a raw pointer, so the QPointer is passed beside it as the guard
    // for the panel's life.
    UN_RunOnMainThread(QPointer<QObject>(panel), QStringLiteral("[TPrimaryForm.ClientMessage] account display"),
                       [panel] { panel->RiempiComboboxAccounts(true); });
  }
  void AccountVerification(const QString& Check) override { form_.ShowAccountVerification(Check); }
  void AddressBooksChanged() override { form_.populateScrollBoxAddressBookRelation(); }

  // The outgoing road's prompts: the home page, the dialogs over the window, the cursor.
  bool RenewOperatorToken() override { return utils_->MAF_CheckTokenRenewal(); }
  QString IdBoxText() override {
    QLineEdit* box = form_.home_->EdIDTargetHost();
    return box ? box->text() : QString();
  }
  // The password is trimmed while the id box's text is returned as it stands: " ab " becomes "ab"
  // here, so blanks picked up by copying do not count. A missing box gives an empty text.
  QString PasswordBoxText() override {
    QLineEdit* box = form_.home_->PasswordEditHomeConnect();
    return box ? box->text().trimmed() : QString();
  }
  void ClearPasswordBox() override {
    if (QLineEdit* box = form_.home_->PasswordEditHomeConnect()) box->clear();
  }
  // The error flag is fixed to true, so the texts the signalling service puts on the home page
  // appear as errors.
  void HomeLabel(const QString& Text) override { form_.home_->HomeNotice(Text, true); }
  // exec() runs its own event loop, so other events, server messages among them, can be handled
  // while the dialog is open. Its result is not looked at: after a cancel the caller gets whatever
  // _pwd holds then.
  QString AskHostPassword() override {
    TFRM_REQUEST_PASSWORD dialog(&form_);
    dialog.exec();
    return dialog._pwd;
  }
  // The host demands a one-time code: asked in the code dialog, with the hint of a refused one.
  bool AskOtpCode(bool InvalidBefore, QString& Code) override {
    return OTP_AskCode(&form_, InvalidBefore, Code, TAuthType::atDevice);
  }
  // The log gets the text translated and filled in, while the message window gets the text and its
  // values separately. A positive CloseAfterMs also turns on self-closing: 5000 passes true and
  // 5000, 0 passes false and the window waits for the user.
  void Warning(const QString& Text, const QStringList& Values, int CloseAfterMs) override {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnectToHost] ") + LF_TradStrParams(Text, Values));
    MU_ShowMessageForm(MK_Warning, QStringLiteral("Warning"), Text, Values, CloseAfterMs > 0, CloseAfterMs);
  }
  void RunInProgress(const QString& Id, const std::function<bool()>& Poll, const std::function<void()>& Abort) override {
    inProgress_(Id, Poll, Abort);
  }
  // Qt keeps override cursors on a stack, so each call with true needs one with false. Two calls
  // with true and one with false would leave the wait cursor showing.
  void Cursor(bool Busy) override {
    if (Busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  }

  bool EngineUsable() override { return form_.EngineUsable(); }
  bool SessionConnected() override { return form_.engines_ && form_.engines_->SessionConnected(); }
  int SessionPeers() override { return TWindowHosts::PeerCount(form_); }
  // The identity is set before the test for a running session, so an already connected session
  // also gets the new id and temporary password. Only then is a connection started, and never a
  // second one on top of a live session. Without engines the request is dropped.
  void ConnectSession(const QString& Id) override {
    if (!form_.engines_) return;
    form_.engines_->SetIdentity(Id, GV_TemporaryPassword.get());
    if (form_.engines_->SessionConnected()) return;
    log(QStringLiteral("[TPrimaryForm.ClientMessage]: RTCDesktopControl Connect"));
    form_.engines_->ConnectSession();
  }
  void DisconnectSession() override {
    if (form_.engines_) form_.engines_->DisconnectSession();
  }
  // The callback is optional; when it is not set, the request passes without effect and the
  // service is not told.
  void CloseAllControlConnections(CT_TReasonsToDisconnect Reason) override {
    if (form_.services_.CloseAllControlConnections) form_.services_.CloseAllControlConnections(Reason);
  }
  void DeactivateWebRtcClient() override {
    if (form_.services_.DeactivateWebRtcClient) form_.services_.DeactivateWebRtcClient();
  }
  // Every controller connected now hears that the address book From dropped this computer,
  // one after the other.
  // The words wait for channels that are not open yet: they go once the server's message has
  // been handled.
  void TellControllersRemovedFromBook(const QString& From) override {
    // The word is framed by bars: for From "123" it reads "|CREMAB|123|". The receiver splits at
    // the bars, so the closing one belongs to the format.
    form_.incomingRoad_->SendWordToControllersLater(QStringLiteral("|CREMAB|") + From + QLatin1Char('|'),
                                                    QStringLiteral("[TPrimaryForm.ClientMessage] remfrombook"));
  }
  // The settings page's switch (read on the main thread, where the server's replies arrive).
  bool UseMasterAccountSwitch() override {
    // The panel and the switch are tested in turn; if either is missing, the master account counts
    // as not in use.
    TAccountPanel* panel = form_.AccountPanel();
    return panel && panel->scGPToggleSwitch_UseMasterAccount && panel->scGPToggleSwitch_UseMasterAccount->isChecked();
  }
  bool ControlUpdate(QString& Link) override { return form_.UnattendedControlUpdate(Link); }
  bool RunAutoUpdate() override { return form_.RunAutoUpdate(true); }
  bool LaunchAutoUpdater() override { return form_.LaunchAutoUpdater(); }
  bool StoppaDisinstallaServizio(bool AskUser) override { return form_.StoppaDisinstallaServizio(AskUser); }
  bool IsConnectedController(const QString& Id) override { return form_.invitationsPart_->IsConnectedController(Id); }

  // The incoming road's engines, dialog and controllers are the incoming part's.
  IIncomingEngine* IncomingEngine() override { return &form_.incomingRoad_->Engine(); }
  void ShowApproval(const TApprovalRequest& Request) override { form_.incomingRoad_->ShowApproval(Request); }
  void CloseApproval(const QString& Id) override { form_.incomingRoad_->CloseApproval(Id); }
  void BringToFront() override { form_.BringAppToFront(false); }
  // The session is taken once into a local, so the test and the lookup use the same one. The id is
  // searched exactly as given, without the removal of spaces that the invitations adapter does, so
  // the caller must pass it in the compact form.
  bool IsController(const QString& Id) override {
    const auto session = form_.incomingRoad_->Session();
    return session && session->GetControls().IsControl(Id);
  }
  // A peer's "conerr": the close word may wait for its channel, so it goes after the message.
  void DisconnectControl(const QString& Id) override {
    // The reason is fixed, since the peer's message carries only an id for this call.
    form_.incomingRoad_->DisconnectControlLater(Id, CT_TReasonsToDisconnect::toDisconnect);
  }

 private:
  TPrimaryForm& form_;
  // Members are destroyed in reverse order, so utils_ goes before account_, to which it holds
  // references. Swapping these two declarations would break both construction and destruction.
  std::unique_ptr<TOutgoingAccountHost> account_;
  std::unique_ptr<TMasterAccountUtils> utils_;
  std::function<void(const QString&, const std::function<bool()>&, const std::function<void()>&)> inProgress_;
};

// Without a signalling service no host is made. Otherwise the host is stored in the window before
// Attach, because the service receives plain references and the object must stay alive as long as
// it may be called. The same object is passed twice, once for each interface. The status, home,
// invitations and incoming parts must exist before the first notice that needs them.
void TWindowHosts::AttachSignalling(TPrimaryForm& Form) {
  if (!Form.services_.Signalling) return;
  Form.signallingHost_ = std::make_shared<TWindowSignallingHost>(Form);
  Form.services_.Signalling->Attach(*Form.signallingHost_, *Form.signallingHost_);
}
