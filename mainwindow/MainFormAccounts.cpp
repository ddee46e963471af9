// The window's operator accounts: the account panel on the home and settings pages, the
// account functions it uses, the two-factor switch's window operations, and the four
// notification threads the window holds.

#include <QDesktopServices>
#include <QStackedWidget>
#include <QUrl>

#include <type_traits>

#include "Insert_NewAccount.h"
#include "MainForm.h"
#include "Manage_MOAccounts.h"
#include "OtpCodeRequest.h"
#include "TwoFactorAuth.h"
#include "UN_AccountPanel.h"
#include "UN_AdvWebPopBrowser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MasterAccountUtils.h"
#include "UN_PipeSenders.h"
#include "UN_SmallWindows.h"
#include "UN_ProcessFunctions.h"
#include "UN_SiblingPrograms.h"
#include "UN_LanguageMenu.h"
#include "UN_Promotion.h"
#include "UN_TTHGetPromoNotifications.h"
#include "UN_TTHShowPromoNotifications.h"
#include "UN_TTHShowUpdateBellButtonBadge.h"
#include "UN_TTHStartInboxViewerProgramAndSincronizeInvite.h"

// What the window keeps for its accounts besides the panel.
struct TAccountWindowParts : public IMasterAccountHost, public ITwoFactorHost, public IWebPopHost {
  explicit TAccountWindowParts(TPrimaryForm* Form) : form(Form), utils(*this, prompt), functions(utils) {}
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return form->GetClientStatus(); }
  QString TempCurrentMA() const override { return form->AccountPanel() ? form->AccountPanel()->_tempCurrentMA : QString(); }
  void EnableDisableToggleEnable2FA(bool st) override { form->EnableDisableToggleEnable2FA(st ? 1 : 0); }
  void EnableDisable2FASavedLogin(bool st) override { form->EnableDisable2FASavedLogin(st ? 1 : 0); }
  void ShowThreadBar() override { form->ShowThreadBar(); }
  void SetAdvWebPopBrowserShowing(bool value) override { _AdvWebPopBrowserShowing = value; }
  void CloseShadowForm() override {
    if (closeShadow) closeShadow();
  }

  // A promotion popup is showing: no second one opens.
  bool _AdvWebPopBrowserShowing = false;
  std::function<void()> closeShadow;

  TPrimaryForm* form;
  TOtpCodeDialogPrompt prompt;
  TMasterAccountUtils utils;
  TMasterAccountFunctions functions;
};

void TPrimaryForm::BuildAccountWidgets() {
  accountParts_ = std::make_shared<TAccountWindowParts>(this);
  TAccountPanelHooks h;
  h.Accounts = &accountParts_->functions;
  h.ShowThreadBar = [this] { ShowThreadBar(); };
  h.HideThreadBar = [this] { HideThreadBar(); };
  h.UpdateLogin = [this](bool noAccount) {
    if (services_.UpdateLogin) services_.UpdateLogin(noAccount);
  };
  h.LoadCustomProgramSettings = [this] {
    if (services_.LoadCustomProgramSettings) services_.LoadCustomProgramSettings();
  };
  h.ShowPageAfterLogin = [this] {
    if (PageAfterLogin && PGV_Main_) PGV_Main_->setCurrentWidget(PageAfterLogin);
  };
  h.AccountPageShown = [this] { return PGV_Main_ && PGV_Main_->currentWidget() == Page_Opzioni_; };
  h.ShowTwoFactorDialog = [this] {
    TForm_TwoFactorAuth dlg(this, *accountParts_);
    dlg.exec();
  };
  h.ShowAccountManager = [this] {
    TManageMOAccounts dlg(nullptr, *accountPanel_, accountParts_->functions);
    dlg.exec();
  };
  h.OpenLink = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  accountPanel_ = new TAccountPanel(Page_Home_, Page_Opzioni_, std::move(h));
  PageAfterLogin = Page_Home_;
}

void TPrimaryForm::RiempiComboboxAccounts(bool bKeepSelected) {
  if (accountPanel_) accountPanel_->RiempiComboboxAccounts(bKeepSelected);
}

void TPrimaryForm::ShowAccountVerification(const QString& result) {
  OnMain([this, result] {
    if (accountPanel_) accountPanel_->ShowAccountVerification(result);
  }, false);
}

void TPrimaryForm::EnableDisableToggleEnable2FA(int32_t st) {
  OnMain([this, st] {
    if (accountPanel_) accountPanel_->EnableDisableToggleEnable2FA(st != 0);
  }, false);
}

void TPrimaryForm::EnableDisable2FASavedLogin(int32_t st) {
  OnMain([this, st] {
    if (accountPanel_) accountPanel_->EnableDisable2FASavedLogin(st != 0);
  }, false);
}

void TPrimaryForm::ShowMarketingMessageForm(const QString& Url, bool modal) {
  OnMain([this, Url, modal] {
    if (!accountParts_ || accountParts_->_AdvWebPopBrowserShowing) return;
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ShowMarketingMessageForm] START with url ") + Url);
    const QString url = PR_PromotionUrl(Url, GV_CurrentLanguageWebCode);
    if (!shadowForm_) shadowForm_ = new TShadowForm(this);
    accountParts_->closeShadow = [this] {
      if (shadowForm_) shadowForm_->Chiudi();
    };
    shadowForm_->show();
    TWebPopConfig cfg;
    cfg.ContentOrigin = QUrl(QStringLiteral("https://") + AP_ContentServerHost());
    cfg.DeviceGuid = GV_Device_GUID.get();
    cfg.IdRemote = GV_IDRemote.get();
    cfg.OpenInDesktop = [](const QUrl& link) {
      // The pipe bridge opens it in the interactive user's session; else this process does.
      return GF_OpenURL(link.toString(QUrl::FullyEncoded)) || QDesktopServices::openUrl(link);
    };
    new TAdvWebPopBrowser(this, url, modal, std::move(cfg), accountParts_.get());
  }, false);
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
    if (auto p = form_.lock()) f(*p);
  }
  template <class F>
  bool ask(F&& f) {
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
  void Request() override {
    if constexpr (std::is_same_v<T, TTHStartInboxViewerProgramAndSincronizeInvite>) {
      thread_->_callmetorefreshlist = true;
      thread_->_allowStartInboxViewer = true;
    }
  }
  T& Thread() { return *thread_; }

 private:
  std::shared_ptr<INotificationHost> host_;
  std::unique_ptr<T> thread_;
};

}  // namespace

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
