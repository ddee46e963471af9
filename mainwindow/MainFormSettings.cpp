// The settings area of the main window: created with the window below its "settings" line.
#include <QStackedWidget>
#include <QTimer>

#include "MainForm.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageMenu.h"
#include "UN_MainFormVars.h"
#include "UN_NetFunctions.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_SignallingProgram.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_ControlTypeSession.h"
#include "UN_MainFormEngines.h"
#include "UN_ServiceControl.h"
#include "UN_SettingsPage.h"
#include "UserActivity.h"

// Fills the callbacks that work without a window: the service queries, the pipe, the proxies, the
// sibling programs and the language. BuildSettingsPage starts from this result and adds the
// callbacks that need TPrimaryForm, so the two sets together make up the environment the page
// receives.
TSettingsEnv TSettingsEnv::Program() {
  TSettingsEnv e;
  e.ServiceInstalled = [] { return ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")); };
  e.ServiceRunning = [] { return ServiceIsRunning(QString(), QStringLiteral("CorvaneService")); };
  // A remote session is one that logind marks as remote.
  e.RemoteSession = [] { return GF_OwnSessionIsRemote(); };
  e.ClosePipe = [] { GF_ClosePipeApp(); };
  // The result tells whether GF_GetProxyInfo supplied a proxy; on false the port keeps the
  // caller's value. On true the port comes from the pipe server, or is 0 when there is no server
  // object. The pointer is fetched once, so the null test and the read of _ProxyPort concern the
  // same object.
  e.BridgeProxy = [](QString& host, int& port) {
    if (!GF_GetProxyInfo(host)) return false;
    auto server = PipeServer.get();
    port = server ? server->_ProxyPort.load() : 0;
    return true;
  };
  e.SystemProxy = [](QString& host, int& port) { return NF_GetSystemProxy(host, port); };
  e.DebugToSiblings = [](bool on) {
    GF_PipeDebugMODE(on);
    GF_SendDebugModeToFileViewer(on);
  };
  e.ShareClipboardToFileViewer = [](bool share) { GF_SendShareClipboardToFileViewer(share); };
  e.LanguageToSiblings = [](const QString& name) { LM_SendLanguageToSiblings(name); };
  return e;
}

void SimulateUserActivity() { corvane::platform::simulateUserActivity(); }

// Page_Opzioni_, PGV_Main_ and Page_Home_ must exist before this call, because they are handed to
// the new page. The fields are filled later, by SettingsFormCreate.
void TPrimaryForm::BuildSettingsPage() {
  TSettingsEnv env = TSettingsEnv::Program();
  // The callbacks are kept beyond this call, so they hold a QPointer instead of a bare this: it
  // turns null when the window is destroyed, and the lambdas that use the window test it first.
  QPointer<TPrimaryForm> self(this);
  env.DisconnectFromGateway = [self](CT_TReasonsToDisconnect r) { return self && self->DisconnectFromGateway(r); };
  env.ExitProcess = [self](int code) {
    if (self) self->ExitFromAnyThread(code);
  };
  env.ClientState = [self] { return self ? self->GetClientStatus() : CT_TClientState::Disconnected; };
  // A destroyed window or an unset SocketConnected service counts as disconnected; the answer is
  // false only when the service itself reports a connection.
  env.Disconnected = [self] { return !self || !(self->services_.SocketConnected && self->services_.SocketConnected()); };
  env.RestartSocketConnection = [self] {
    if (self && self->services_.RestartSocketConnection) self->services_.RestartSocketConnection();
  };
  env.SetSessionPassword = [self](const QString& password) {
    if (!self) return;
    // SetIdentity takes the ID and the password together, so the current ID is passed along
    // unchanged. The display is refreshed even when there are no engines yet.
    if (self->engines_) self->engines_->SetIdentity(GV_IDRemote.get(), password);
    self->UpdateIDAndPassword();
  };
  // The running engines follow "Log mode" and "Allow change screen resolution" at once.
  env.SetEnginesDebug = [self](bool on) {
    if (!self || !self->engines_) return;
    // The two engines are tested separately, so that a missing one does not keep the other from
    // getting the switch.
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
  // The environment is moved into the page. A callback assigned to env after this point would not
  // reach it.
  settingsPage_ = new TSettingsPage(Page_Opzioni_, PGV_Main_, Page_Home_, std::move(env));
}

// The work is queued with a zero timer and runs from the event loop after the current call has
// returned. With this as the timer's context, it is dropped if the window is destroyed first.
void TPrimaryForm::SettingsFormCreate() {
  // Once the start has chosen the language.
  QTimer::singleShot(0, this, [this] {
    if (!settingsPage_) return;
    // The fields are set last, so that the fill works with the menu, the texts and the settings
    // the three calls before it left.
    settingsPage_->CreateLangMenu();
    settingsPage_->TranslateTexts();
    LoadCustomProgramSettings();
    SetAllSettingsFields(QStringLiteral("FormShow"));
  });
}

// Does nothing until BuildSettingsPage has created the page, so an early call is harmless. prov is
// passed on as the name of the calling place, such as "FormShow".
void TPrimaryForm::SetAllSettingsFields(const QString& prov) {
  if (settingsPage_) settingsPage_->SetAllSettingsFields(prov);
}

void TPrimaryForm::LoadCustomProgramSettings() {
  if (settingsPage_) settingsPage_->LoadCustomProgramSettings();
}
