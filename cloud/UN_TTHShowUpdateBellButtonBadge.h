#pragma once
// The bell badge: counts the unread, unexpired invitations of the user database and shows the
// number on the main window's bell, at once when the desktop and the database are ready and
// every 10 seconds after that.

#include "UN_NotificationThread.h"

class TTHShowUpdateBellButtonBadge : public TNotificationThread {
 public:
  static constexpr int kTickMs = 20;
  static constexpr int kPeriodMs = 10000;

  TTHShowUpdateBellButtonBadge(std::weak_ptr<INotificationHost> MainForm, TNotificationEnv Env = TNotificationEnv::Program());
  ~TTHShowUpdateBellButtonBadge() override;

  // Period between two counts in milliseconds: 0 until the first count.
  int PeriodMs() const { return _sleepSecs.load(); }

 protected:
  void Execute() override;

 private:
  std::weak_ptr<INotificationHost> _mainform;
  std::atomic<int> _sleepSecs{0};
};
