// TPrimaryForm: its accounts part (the account panel on the home and settings pages, the
// two-factor switch's window operations, the promotion popup), and what the part needs of the
// window.

#include <QStackedWidget>

#include "MainForm.h"
#include "UN_AccountPanel.h"
#include "UN_AccountsPart.h"
#include "UN_SmallWindows.h"

// The window as the accounts part sees it.
class TWindowAccountsHost final : public IAccountsPartHost {
 public:
  // Keeps a plain reference to the window, so the host must not be used after the window is gone.
  explicit TWindowAccountsHost(TPrimaryForm& Form) : f_(Form) {}

  // Handed out as a plain QWidget, so the part reaches the window itself only through this
  // interface.
  QWidget* Window() override { return &f_; }
  QWidget* HomePage() override { return f_.Page_Home_; }
  QWidget* OptionsPage() override { return f_.Page_Opzioni_; }
  QStackedWidget* Pages() override { return f_.PGV_Main_; }
  CT_TClientState ClientState() override { return f_.GetClientStatus(); }
  void ShowThreadBar() override { f_.ShowThreadBar(); }
  void HideThreadBar() override { f_.HideThreadBar(); }
  TSettingsPage* SettingsPage() override { return f_.settingsPage_; }
  void SetAllSettingsFields(const QString& Caller) override { f_.SetAllSettingsFields(Caller); }
  void ShowShadowForm() override {
    // The shadow form is made on the first call and kept in shadowForm_, so a second call shows
    // the same one again.
    if (!f_.shadowForm_) f_.shadowForm_ = new TShadowForm(&f_);
    f_.shadowForm_->show();
  }
  void CloseShadowForm() override {
    // A close with no earlier show finds no form and does nothing.
    if (f_.shadowForm_) f_.shadowForm_->Chiudi();
  }
  void RunOnMain(std::function<void()> Fn) override { f_.OnMain(std::move(Fn), false); }

 private:
  TPrimaryForm& f_;
};

// The part must exist before its widgets are built, and the panel is fetched only afterwards. The
// forwarders below use accountsPart_ without a null test, so this has to run before any of them.
void TPrimaryForm::BuildAccountWidgets() {
  accountsPart_ = std::make_shared<TAccountsPart>(std::make_unique<TWindowAccountsHost>(*this), services_);
  accountsPart_->BuildWidgets();
  accountPanel_ = accountsPart_->Panel();
}

void TPrimaryForm::RiempiComboboxAccounts(bool bKeepSelected) { accountsPart_->RiempiComboboxAccounts(bKeepSelected); }
void TPrimaryForm::ShowAccountVerification(const QString& result) { accountsPart_->ShowAccountVerification(result); }
// The switch state arrives as a number: 0 becomes false, any other value, 1 or 2 alike, becomes
// true.
void TPrimaryForm::EnableDisableToggleEnable2FA(int32_t st) { accountsPart_->EnableDisableToggleEnable2FA(st != 0); }
void TPrimaryForm::EnableDisable2FASavedLogin(int32_t st) { accountsPart_->EnableDisable2FASavedLogin(st != 0); }
void TPrimaryForm::ShowMarketingMessageForm(const QString& Url, bool modal) {
  accountsPart_->ShowMarketingMessageForm(Url, modal);
}
