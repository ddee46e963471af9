#pragma once
// The window's accounts part: the account panel on the home and settings pages with the
// program's answers to it, the account functions it uses, the two-factor switch's window
// operations, the promotion popup with the shadow behind it and the flags the promotion threads
// keep. What it needs of the window comes through IAccountsPartHost.

#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

class QStackedWidget;
class QWidget;
class TAccountPanel;
class TSettingsPage;
class TShadowForm;
struct TAccountWindowParts;
struct TMainFormServices;

// The window as the accounts part sees it.
class IAccountsPartHost {
 public:
  virtual ~IAccountsPartHost() = default;
  // The window (dialogs' parent), the pages the panel goes into and the page stack.
  virtual QWidget* Window() = 0;
  virtual QWidget* HomePage() = 0;
  virtual QWidget* OptionsPage() = 0;
  virtual QStackedWidget* Pages() = 0;
  virtual CT_TClientState ClientState() = 0;
  virtual void ShowThreadBar() = 0;
  virtual void HideThreadBar() = 0;
  virtual TSettingsPage* SettingsPage() = 0;
  virtual void SetAllSettingsFields(const QString& Caller) = 0;
  // Runs Fn on the main thread: at once there, else queued.
  virtual void RunOnMain(std::function<void()> Fn) = 0;
};

// What the promotion threads keep between their rounds (read and written from any thread).
struct TMarketingFlags {
  std::atomic<bool> Morning{false}, Afternoon{false};
  std::atomic<bool> AllowDownloadList{false};
  std::atomic<TDateTime> DayCheck{0};
};

class TAccountsPart {
 public:
  TAccountsPart(std::unique_ptr<IAccountsPartHost> Host, TMainFormServices& Services);
  ~TAccountsPart();

  // The login form on the home page, the account section in the settings.
  void BuildWidgets();
  TAccountPanel* Panel() const { return panel_; }
  void RiempiComboboxAccounts(bool bKeepSelected);
  // Any thread; done on the main thread.
  void ShowAccountVerification(const QString& result);
  void EnableDisableToggleEnable2FA(bool st);
  void EnableDisable2FASavedLogin(bool st);
  void ShowMarketingMessageForm(const QString& Url, bool modal);
  TMarketingFlags& Marketing() { return marketing_; }

 private:
  friend class TWindowAccountHooks;
  friend struct TAccountWindowParts;
  // The shadow that dims the window behind a promotion popup (made at the first popup).
  void ShowShadowForm();
  void CloseShadowForm();

  const std::unique_ptr<IAccountsPartHost> ownHost_;
  IAccountsPartHost& host_;
  TMainFormServices& services_;
  std::unique_ptr<TAccountWindowParts> parts_;
  TAccountPanel* panel_ = nullptr;
  // The page shown after a successful login (home or address book).
  QWidget* pageAfterLogin_ = nullptr;
  QPointer<TShadowForm> shadowForm_;
  TMarketingFlags marketing_;
};
