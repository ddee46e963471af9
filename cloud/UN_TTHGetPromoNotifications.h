#pragma once
// The promotion download: every 10 seconds, on a computer mostly used to control others
// (judged once per run from the local history), the promotion list is downloaded at most once
// in the morning and once in the afternoon. A new list replaces the published one whole.

#include <optional>

#include "UN_NotificationThread.h"
#include "UN_RecordLists.h"

// The local history says that this computer mostly controls others.
extern std::atomic<bool> GV_bMostUsageControl;

class TTHGetPromoNotifications : public TNotificationThread {
 public:
  static constexpr int kStepMs = 50;
  static constexpr int kPeriodMs = 10000;

  struct TDeps {
    // Probes the content server's root page over HTTPS.
    std::function<bool()> ContentServerResponds;
    // Downloads the list (l = 1 with an operator signed in); nullopt when the request failed,
    // a null list when the server has no message.
    std::function<std::optional<std::shared_ptr<TMarketingMessagesList>>(bool OperatorLoggedIn)> Download;
    // The program's: NF_IsConnToInternetAndSiteRespond on ContentServer and a REST client with
    // the version text.
    static TDeps Program(const QString& ContentServer, const QString& VersionText);
  };

  TTHGetPromoNotifications(std::weak_ptr<INotificationHost> MainForm, TDeps Deps,
                           TNotificationEnv Env = TNotificationEnv::Program());
  ~TTHGetPromoNotifications() override;

  // One download (its half-day flag is spent before the server is tried).
  void GetMarketingMessageList();

 protected:
  void Execute() override;

 private:
  std::weak_ptr<INotificationHost> _mainForm;
  TDeps deps_;
};
