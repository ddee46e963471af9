// The window's side of its pages and its settings area: the parts are built with the widgets
// and reach the window through TWindowPagesHost; the handlers and interface members below
// hand over to them.

#include <QPointer>
#include <QLabel>

#include "MainForm.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_AccountPanel.h"
#include "UN_HistoryPagePart.h"
#include "UN_MainFormEngines.h"
#include "UN_NavigationPart.h"
#include "UN_PagesParts.h"
#include "UN_SettingsPage.h"
#include "UN_SignallingProgram.h"
#include "UN_WakeOnLanPart.h"

// What the pages ask of the window.
class TWindowPagesHost : public IPagesHost {
 public:
  explicit TWindowPagesHost(TPrimaryForm& Form) : form_(Form) {}

  QString LastHostPwd(const QString& Id) override { return form_.GetLastHostPwd(Id); }
  void ConnectToHost(const QString& Id, const QString& Pwd, const QString& Hashed, const QString& Sender) override {
    form_.ConnectToHost(Id, Pwd, Hashed, Sender, QString(), QString(), QString(), QString());
  }
  void ConnectFromHomeBox(const QString& Id) override {
    form_.Seted_IDTargetHost(Id);
    form_.ClickConnettiButton(&form_);
  }
  void SaveAlias(const QString& Id, const QString& Alias) override { form_.SaveAlias(Id, Alias); }
  void HistoryConnectClick(const QStringList& Row) override { form_.HistoryConnectClick(Row); }
  void HistorySetAliasClick(const QStringList& Row) override { form_.HistorySetAliasClick(Row); }
  void HistoryRemoveClick(const QStringList& Row) override { form_.HistoryRemoveClick(Row); }
  QStringList OnlineAnswer() override {
    std::lock_guard<std::mutex> lock(form_.idListMutex_);
    return form_.IDLIst_ ? *form_.IDLIst_ : QStringList();
  }
  void StoreOnlineAnswer(const QStringList& Answer) override {
    form_.ResetIDList();
    form_.SetIdList(Answer);
  }
  void ShowThreadBar() override { form_.ShowThreadBar(); }
  void HideThreadBar() override { form_.HideThreadBar(); }
  void SendToSocketServer(const QString& Text) override { form_.SendToSocketServer(Text); }
  bool IsConnectedController(const QString& Id) override { return form_.IsConnectedController(Id); }
  bool WindowVisible() override { return form_.visible_.load(); }
  QPushButton* ElevateButton() override { return form_.scGPButton_Elevate_; }
  QLabel* AppTitle() override { return form_.scGPLabelLab_AppTitle_; }
  void OpenWebAdminArea() override {
    if (form_.accountPanel_) form_.accountPanel_->OpenWebAdminArea();
  }
  void RebootProgram() override { form_.RebootCorvaneRemote(); }
  void CheckForUpdate() override { form_.CheckForUpdate(); }
  std::shared_ptr<corvane::platform::Clock> Clock() override { return form_.pages_ ? form_.pages_->Clock : nullptr; }

 private:
  TPrimaryForm& form_;
};

TPagesParts::TPagesParts(std::unique_ptr<IPagesHost> Host_, const TPagesWidgets& Widgets)
    : Host(std::move(Host_)),
      WakeOnLan(std::make_unique<TWakeOnLanPart>(*Host)),
      History(std::make_unique<THistoryPagePart>(*Host, *WakeOnLan, Widgets)),
      Navigation(std::make_unique<TNavigationPart>(*Host, *History, Widgets)) {}

TPagesParts::~TPagesParts() = default;

void TPrimaryForm::BuildPagesContent() {
  TPagesWidgets w;
  w.Window = this;
  w.Main = PGV_Main_;
  w.Home = Page_Home_;
  w.AddressBook = Page_Rubrica_;
  w.History = Page_Cronologia_;
  w.Settings = Page_Opzioni_;
  w.ControlActions = Page_ControlActions_;
  w.HomeNotice = scGPLabel_WrongIdFormat_;
  w.LoginBox = accountPanel_ ? accountPanel_->LoginBox : nullptr;
  w.SettingsPage = settingsPage_;
  w.AboutUpdate = aboutUpdate_;
  pages_ = std::make_shared<TPagesParts>(std::make_unique<TWindowPagesHost>(*this), w);
}

void TPrimaryForm::StopPagesThreads() {
  if (!pages_) return;
  pages_->History->Stop();
  pages_->WakeOnLan->Stop();
}

void TPrimaryForm::PagesInformationForShow() {
  if (pages_) pages_->Navigation->InformationForShow();
}

// ---------------------------------------------------------------------------------------
// The pages' handlers and interface members

void TPrimaryForm::scGPCharGlyphButton_UpdateHistoryClick() { pages_->History->scGPCharGlyphButton_UpdateHistoryClick(); }
void TPrimaryForm::scGPToggleSwitch_ListCronoChangeState() { pages_->History->scGPToggleSwitch_ListCronoChangeState(); }
void TPrimaryForm::RemoveHostFromHistory(const QString& id, const QString& name) {
  if (pages_) pages_->History->RemoveHostFromHistory(id, name);
}
void TPrimaryForm::PopulateChrono() {
  if (pages_) pages_->History->PopulateChrono();
}
void TPrimaryForm::wakeonlan(QObject*, const QString& macaddresses, bool showmessages) {
  if (pages_) pages_->WakeOnLan->wakeonlan(macaddresses, showmessages);
}
void TPrimaryForm::WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                             const QString& idtowol) {
  if (pages_) pages_->WakeOnLan->WakeOnLanAddBookCardClick(ipaddress_public, ipaddress_lan, idtowol);
}
void TPrimaryForm::ReceiveWolFromPeer(const QString& From, const TSignalJson& Payload) {
  if (pages_) pages_->WakeOnLan->ReceiveWolFromPeer(From, Payload);
}
bool TPrimaryForm::ShowMarketingMessage() { return pages_ && pages_->Navigation->ShowMarketingMessage(); }
void TPrimaryForm::PGV_MainChangePage() { pages_->Navigation->PGV_MainChangePage(); }
void TPrimaryForm::scGPCharGlyphButton_aboutClick() { pages_->Navigation->scGPCharGlyphButton_aboutClick(); }
void TPrimaryForm::scGPButton_ExportLogsClick() { pages_->Navigation->scGPButton_ExportLogsClick(); }
void TPrimaryForm::scGPCharGlyphButton_PrivacyPolicyClick() { pages_->Navigation->scGPCharGlyphButton_PrivacyPolicyClick(); }
void TPrimaryForm::scGPCharGlyphButton_EULAClick() { pages_->Navigation->scGPCharGlyphButton_EULAClick(); }
void TPrimaryForm::scGPCharGlyphButton_ReceiveSupportClick() { pages_->Navigation->scGPCharGlyphButton_ReceiveSupportClick(); }
void TPrimaryForm::DT_CAFromChange() { pages_->Navigation->DT_CAFromChange(); }
void TPrimaryForm::DT_CAFromDateChange() { pages_->Navigation->DT_CAFromDateChange(); }
void TPrimaryForm::DT_CAToDateChange() { pages_->Navigation->DT_CAToDateChange(); }

// ---------------------------------------------------------------------------------------
// The settings area

void TPrimaryForm::BuildSettingsPage() {
  TSettingsEnv env = TSettingsEnv::Program();
  QPointer<TPrimaryForm> self(this);
  env.DisconnectFromGateway = [self](CT_TReasonsToDisconnect r) { return self && self->DisconnectFromGateway(r); };
  env.ExitProcess = [self](int code) {
    if (self) self->ExitFromAnyThread(code);
  };
  env.ClientState = [self] { return self ? self->GetClientStatus() : CT_TClientState::Disconnected; };
  env.Disconnected = [self] { return !self || !(self->services_.SocketConnected && self->services_.SocketConnected()); };
  env.RestartSocketConnection = [self] {
    if (self && self->services_.RestartSocketConnection) self->services_.RestartSocketConnection();
  };
  env.SetSessionPassword = [self](const QString& password) {
    if (!self) return;
    if (self->engines_) self->engines_->SetIdentity(GV_IDRemote.get(), password);
    self->UpdateIDAndPassword();
  };
  // The running engines follow "Log mode" and "Allow change screen resolution" at once.
  env.SetEnginesDebug = [self](bool on) {
    if (!self || !self->engines_) return;
    if (self->engines_->RTCDesktopControl) self->engines_->RTCDesktopControl->SetDebugOn(on);
    if (self->engines_->QXTCFileTrans) self->engines_->QXTCFileTrans->SetDebugOn(on);
  };
  env.SetAllowChangeResolution = [self](bool on) {
    if (self && self->engines_ && self->engines_->RTCDesktopControl)
      self->engines_->RTCDesktopControl->SetAllowChangeResolution(on);
  };
  env.UpdateLogin = [] { SignallingUpdateLogin(); };
  env.TranslateWindow = [self] {
    if (self) self->TranslateTexts();
  };
  env.RedrawStateLabel = [self] {
    if (self) self->UpdateStateLabel(false);
  };
  env.Busy = [self](bool on) {
    if (!self) return;
    if (on) self->ShowThreadBar();
    else self->HideThreadBar();
  };
  env.FadeMessage = [self](const QString& text) {
    if (self) self->ShowFadeMessage(text);
  };
  env.WaitForCloseApp = [self](bool on) {
    if (self) self->SetWaitForCloseApp(on);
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
  settingsPage_ = new TSettingsPage(Page_Opzioni_, PGV_Main_, Page_Home_, std::move(env));
}

void TPrimaryForm::SettingsFormCreate() { settingsPage_->FormCreate(); }

void TPrimaryForm::SetAllSettingsFields(const QString& prov) {
  if (settingsPage_) settingsPage_->SetAllSettingsFields(prov);
}

void TPrimaryForm::LoadCustomProgramSettings() {
  if (settingsPage_) settingsPage_->LoadCustomProgramSettings();
}
