/*
 * Connects the account panel with the window, the settings and the program, and gives the
 * promotion threads their way to the window. The panel asks through its hooks, which pass the
 * requests on to the host, the services or global state; the account, two-factor and popup code
 * asks one shared parts object, which leads back to this part. Changes that may come from another
 * thread go through RunOnMain before they touch a widget. BuildWidgets creates the panel, and
 * until it has run the calls forwarded to the panel do nothing. The notification threads reach the
 * window through a weak reference, so their calls lapse once it is gone.
 */
#include "UN_AccountsPart.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QUrl>

#include <type_traits>

#include "Insert_NewAccount.h"
#include "Manage_MOAccounts.h"
#include "OtpCodeRequest.h"
#include "TwoFactorAuth.h"
#include "UN_AccountPanel.h"
#include "UN_AdvWebPopBrowser.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageMenu.h"
#include "UN_MainFormServices.h"
#include "UN_MasterAccountUtils.h"
#include "UN_PipeSenders.h"
#include "UN_ProcessFunctions.h"
#include "UN_Promotion.h"
#include "UN_SettingsPage.h"
#include "UN_SiblingPrograms.h"
#include "UN_SmallWindows.h"
#include "UN_TTHGetPromoNotifications.h"
#include "UN_TTHShowPromoNotifications.h"
#include "UN_TTHShowUpdateBellButtonBadge.h"
#include "UN_TTHStartInboxViewerProgramAndSincronizeInvite.h"
#include "UN_SignallingService.h"

// What the part keeps for its accounts besides the panel.
struct TAccountWindowParts : public IMasterAccountHost, public ITwoFactorHost, public IWebPopHost {
  TAccountWindowParts(TAccountsPart& Part, IAccountsPartHost& Host)
      : part(Part), host(Host), utils(*this, prompt), functions(utils) {}
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return host.ClientState(); }
  // Empty until BuildWidgets has stored the panel, which includes the time its own constructor
  // runs, because panel_ is assigned only after that returns.
  QString TempCurrentMA() const override { return part.Panel() ? part.Panel()->_tempCurrentMA : QString(); }
  // Goes through the part and not straight to the panel, so that a call from another thread is
  // moved to the main thread first.
  void EnableDisableToggleEnable2FA(bool st) override { part.EnableDisableToggleEnable2FA(st); }
  void EnableDisable2FASavedLogin(bool st) override { part.EnableDisable2FASavedLogin(st); }
  void ShowThreadBar() override { host.ShowThreadBar(); }
  void SetAdvWebPopBrowserShowing(bool value) override { _AdvWebPopBrowserShowing = value; }
  void CloseShadowForm() override { part.CloseShadowForm(); }

  // A promotion popup is showing: no second one opens.
  bool _AdvWebPopBrowserShowing = false;

  TAccountsPart& part;
  IAccountsPartHost& host;
  // The order of these three fields matters: utils is built from prompt and functions from utils,
  // and C++ initialises members in the order of their declaration.
  TOtpCodeDialogPrompt prompt;
  TMasterAccountUtils utils;
  TMasterAccountFunctions functions;
};

// What the account panel asks, answered by the window, the settings and the program.
class TWindowAccountHooks final : public TAccountPanelHooks {
 public:
  explicit TWindowAccountHooks(TAccountsPart& Part) : part_(Part), host_(Part.host_) {}

  IAccountFunctions& Accounts() override { return part_.parts_->functions; }
  TDBUser* UserDB() override { return GV_UserDB.get(); }
  void ShowThreadBar() override { host_.ShowThreadBar(); }
  void HideThreadBar() override { host_.HideThreadBar(); }
  void UpdateLogin(bool NoAccount) override {
    // Without a signalling service the update is dropped; it is not kept for later.
    if (part_.services_.Signalling) part_.services_.Signalling->UpdateLogin(NoAccount);
  }
  void SaveAll() override {
    // With no settings page this does nothing, and the caller gets no sign that nothing was saved.
    if (TSettingsPage* settings = host_.SettingsPage()) settings->scGPCharGlyphButton_SaveAllSettingsClick();
  }
  void LoadRecordingSettings() override {
    if (TSettingsPage* settings = host_.SettingsPage()) settings->LoadRecordingSettings();
  }
  void LoadCustomProgramSettings() override {
    if (part_.services_.LoadCustomProgramSettings) part_.services_.LoadCustomProgramSettings();
  }
  void SetAllSettingsFields(const QString& Caller) override { host_.SetAllSettingsFields(Caller); }
  void ShowPageAfterLogin() override {
    if (part_.pageAfterLogin_ && host_.Pages()) host_.Pages()->setCurrentWidget(part_.pageAfterLogin_);
  }
  // True while the stack's current page is the options page; no sub-page is looked at, and a
  // missing stack gives false.
  bool AccountPageShown() override { return host_.Pages() && host_.Pages()->currentWidget() == host_.OptionsPage(); }
  void ShowTwoFactorDialog() override {
    TForm_TwoFactorAuth dlg(host_.Window(), *part_.parts_);
    dlg.exec();
  }
  void ShowAccountManager() override {
    // The panel itself is the dialog's IAccountFormsHost, so panel_ must be set, which holds once
    // BuildWidgets has returned. exec keeps the caller here until the dialog closes.
    TManageMOAccounts dlg(nullptr, *part_.panel_, part_.parts_->functions);
    dlg.exec();
  }
  void OpenLink(const QString& Url) override { QDesktopServices::openUrl(QUrl(Url)); }
  QString AdminAreaLanguage() override { return GV_AdminAreaLanguage; }

 private:
  TAccountsPart& part_;
  IAccountsPartHost& host_;
};

// host_ is bound to the object ownHost_ holds, since Host is empty after the move. ownHost_ must
// stay declared before host_ and parts_: it is then set first and destroyed last, so the
// references kept in parts_ stay valid for as long as parts_ exists.
TAccountsPart::TAccountsPart(std::unique_ptr<IAccountsPartHost> Host, TMainFormServices& Services)
    : ownHost_(std::move(Host)),
      host_(*ownHost_),
      services_(Services),
      parts_(std::make_unique<TAccountWindowParts>(*this, host_)) {}

TAccountsPart::~TAccountsPart() {
  // The shadow is a child of the window. If the window has already deleted it, the QPointer is
  // null and nothing is deleted twice.
  if (shadowForm_) delete shadowForm_.data();
}

void TAccountsPart::BuildWidgets() {
  panel_ = new TAccountPanel(host_.HomePage(), host_.OptionsPage(), std::make_unique<TWindowAccountHooks>(*this));
  pageAfterLogin_ = host_.HomePage();
}

// Runs on the calling thread, unlike the three operations after it, so it must be called on the
// main thread.
void TAccountsPart::RiempiComboboxAccounts(bool bKeepSelected) {
  if (panel_) panel_->RiempiComboboxAccounts(bKeepSelected);
}

void TAccountsPart::ShowAccountVerification(const QString& result) {
  // result is captured by value because a queued call runs after this method has returned. panel_
  // is tested inside the function, at the time the widget work is really done.
  host_.RunOnMain([this, result] {
    if (panel_) panel_->ShowAccountVerification(result);
  });
}

void TAccountsPart::EnableDisableToggleEnable2FA(bool st) {
  host_.RunOnMain([this, st] {
    if (panel_) panel_->EnableDisableToggleEnable2FA(st);
  });
}

void TAccountsPart::EnableDisable2FASavedLogin(bool st) {
  host_.RunOnMain([this, st] {
    if (panel_) panel_->EnableDisable2FASavedLogin(st);
  });
}

void TAccountsPart::ShowShadowForm() {
  // The form is made once and reused. Should it be deleted meanwhile, the QPointer turns null and
  // the next popup builds another. The form is also the context object of the connection, so the
  // connection ends with it and the raw pointer in the lambda is not used afterwards.
  if (!shadowForm_) {
    shadowForm_ = new TShadowForm(host_.Window());
    // The application became active: the dimming shadow stays in front.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, shadowForm_.data(),
                     [shadow = shadowForm_.data()](Qt::ApplicationState st) {
                       if (st == Qt::ApplicationActive && shadow->isVisible()) shadow->raise();
                     });
  }
  shadowForm_->show();
}

void TAccountsPart::CloseShadowForm() {
  if (shadowForm_) shadowForm_->Chiudi();
}

void TAccountsPart::ShowMarketingMessageForm(const QString& Url, bool modal) {
  host_.RunOnMain([this, Url, modal] {
    // Tested on the main thread, where requests from several threads run one after another; a test
    // before RunOnMain could let two of them through. A request that finds a popup showing is
    // dropped, not queued.
    if (parts_->_AdvWebPopBrowserShowing) return;
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ShowMarketingMessageForm] START with url ") + Url);
    const QString url = PR_PromotionUrl(Url, GV_CurrentLanguageWebCode);
    // The shadow comes before the popup, so that the popup opens above the dimmed window.
    ShowShadowForm();
    TWebPopConfig cfg;
    cfg.ContentOrigin = QUrl(QStringLiteral("https://") + AP_ContentServerHost());
    cfg.DeviceGuid = GV_Device_GUID.get();
    cfg.IdRemote = GV_IDRemote.get();
    cfg.OpenInDesktop = [](const QUrl& link) {
      // The pipe bridge opens it in the interactive user's session; else this process does.
      return GF_OpenURL(link.toString(QUrl::FullyEncoded)) || QDesktopServices::openUrl(link);
    };
    // The parts object is the popup's host: through it come the showing flag tested above and the
    // call that closes the shadow.
    new TAdvWebPopBrowser(host_.Window(), url, modal, std::move(cfg), parts_.get());
  });
}

// ---------------------------------------------------------------------------------------
// The notification threads

namespace {

// The window's operations the threads use. Widget work is queued to the main thread by the
// window's own operations; the threads never wait for it.
class TWindowNotificationHost : public INotificationHost {
 public:
  explicit TWindowNotificationHost(IRemoteMainFormWeak Form) : form_(std::move(Form)) {}
  void ShowInvite(int32_t n) override { call([&](IRemoteMainForm& f) { f.ShowInvite(n); }); }
  bool GetAllowDownloadMarketingMessageList() override {
    return ask([](IRemoteMainForm& f) { return f.GetAllowDownloadMarketingMessageList(); });
  }
  bool GetMorningMarketingMessage() override { return ask([](IRemoteMainForm& f) { return f.GetMorningMarketingMessage(); }); }
  bool GetAfternoonMarketingMessage() override {
    return ask([](IRemoteMainForm& f) { return f.GetAfternoonMarketingMessage(); });
  }
  void SetMorningMarketingMessage(bool v) override { call([&](IRemoteMainForm& f) { f.SetMorningMarketingMessage(v); }); }
  void SetAfternoonMarketingMessage(bool v) override { call([&](IRemoteMainForm& f) { f.SetAfternoonMarketingMessage(v); }); }
  TDateTime GetDayCheckMarketingMessage() override {
    // A window that is gone gives day 0, the same value TMarketingFlags::DayCheck starts with.
    auto f = form_.lock();
    return f ? f->GetDayCheckMarketingMessage() : 0;
  }
  void SetDayCheckMarketingMessage(TDateTime v) override { call([&](IRemoteMainForm& f) { f.SetDayCheckMarketingMessage(v); }); }
  bool ShowMarketingMessage() override { return ask([](IRemoteMainForm& f) { return f.ShowMarketingMessage(); }); }
  void ShowMarketingMessageForm(const QString& url, bool modal) override {
    call([&](IRemoteMainForm& f) { f.ShowMarketingMessageForm(url, modal); });
  }

 private:
  template <class F>
  void call(F&& f) {
    // The locked pointer keeps the form alive during the call. When the form is gone the call is
    // skipped silently.
    if (auto p = form_.lock()) f(*p);
  }
  template <class F>
  bool ask(F&& f) {
    // A missing form answers false, so a thread asking whether it may download or show a promotion
    // is told no.
    auto p = form_.lock();
    return p && f(*p);
  }
  IRemoteMainFormWeak form_;
};

// One notification thread held by the window with the host object its thread reports to.
template <class T>
class THeldNotificationThread final : public IMainFormThread {
 public:
  THeldNotificationThread(std::shared_ptr<INotificationHost> Host, std::unique_ptr<T> Thread)
      : host_(std::move(Host)), thread_(std::move(Thread)) {}
  void Start() override { thread_->Start(); }
  void Stop() override { thread_->Stop(); }
  bool Finished() const override { return thread_->Finished(); }
  bool Join(int TimeoutMs) override { return thread_->Join(TimeoutMs); }
  // Only the inbox-viewer keeper reacts: both of its flags are raised, for the list and for the
  // viewer. For other thread types the constexpr branch is not compiled, so they need not have
  // these fields, and a request does nothing.
  void Request() override {
    if constexpr (std::is_same_v<T, TTHStartInboxViewerProgramAndSincronizeInvite>) {
      thread_->_callmetorefreshlist = true;
      thread_->_allowStartInboxViewer = true;
    }
  }
  T& Thread() { return *thread_; }

 private:
  // Declared before thread_, so the thread object is destroyed first and the holder's reference to
  // the host lasts longer than it.
  std::shared_ptr<INotificationHost> host_;
  std::unique_ptr<T> thread_;
};

}  // namespace

// Builds the thread without starting it; the caller does that with Start. The content host and
// version text are read once here, so a later change reaches only a thread created afterwards.
std::unique_ptr<IMainFormThread> AP_NotificationThread(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form) {
  auto host = std::make_shared<TWindowNotificationHost>(Form);
  switch (Kind) {
    case TMainFormThreadKind::ShowUpdateBellButtonBadge:
      return std::make_unique<THeldNotificationThread<TTHShowUpdateBellButtonBadge>>(
          host, std::make_unique<TTHShowUpdateBellButtonBadge>(host));
    case TMainFormThreadKind::ShowPromoNotifications:
      return std::make_unique<THeldNotificationThread<TTHShowPromoNotifications>>(
          host, std::make_unique<TTHShowPromoNotifications>(host));
    case TMainFormThreadKind::GetPromoNotifications:
      return std::make_unique<THeldNotificationThread<TTHGetPromoNotifications>>(
          host, std::make_unique<TTHGetPromoNotifications>(
                    host, TTHGetPromoNotifications::TDeps::Program(AP_ContentServerHost(), GV_VersionText.get())));
    case TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite: {
      TTHStartInboxViewerProgramAndSincronizeInvite::TDeps d;
      d.ViewerRunning = [] {
        // Loaded once, so the test and the lookup use the same value even if another thread stores
        // a new pid in between. Pid 0 means no viewer and gives false without a lookup; 4120 is
        // true only while that child process runs.
        const int32_t pid = GV_PID_InboxViewer.load();
        return pid != 0 && PF_IsChildProcessRunning(uint32_t(pid));
      };
      d.StartInboxViewer = [] {
        GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.Execute] GV_PID_InboxViewer OLD pid ") +
                    QString::number(GV_PID_InboxViewer.load()));
        // The keeper remembers the viewer it started, so that the next click finds it.
        GV_PID_InboxViewer.store(int32_t(GF_StartInboxViewer(GV_bIsSystemUser.load())));
      };
      d.SendInviteList = [] { GF_SendInviteToInboxViewer(); };
      return std::make_unique<THeldNotificationThread<TTHStartInboxViewerProgramAndSincronizeInvite>>(
          host, std::make_unique<TTHStartInboxViewerProgramAndSincronizeInvite>(std::move(d)));
    }
    default: return nullptr;
  }
}
