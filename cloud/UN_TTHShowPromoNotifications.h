#pragma once
// The promotion show: every 15 minutes it picks at most one due promotion of the published
// list, has the main window show it in the web popup and counts the showing.

#include "UN_NotificationThread.h"
#include "UN_RecordLists.h"

class TTHShowPromoNotifications : public TNotificationThread {
 public:
  static constexpr int kStepMs = 50;
  static constexpr int kPeriodMs = 900000;

  TTHShowPromoNotifications(std::weak_ptr<INotificationHost> MainForm, TNotificationEnv Env = TNotificationEnv::Program());
  ~TTHShowPromoNotifications() override;

  // One cycle's choice over List with the thread's database Db; the id shown, or "".
  QString ShowMarketingMessageList(INotificationStore& Db, const std::shared_ptr<TMarketingMessagesList>& List);

 protected:
  void Execute() override;

 private:
  std::weak_ptr<INotificationHost> _MainForm;
};
