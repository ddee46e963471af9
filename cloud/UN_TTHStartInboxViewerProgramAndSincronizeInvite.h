#pragma once
// The inbox-viewer keeper: after a click on the bell it starts the inbox viewer once when it
// does not run, and pushes the invitation list to the running viewer. Checks every 250 ms.

#include "UN_NotificationThread.h"

class TTHStartInboxViewerProgramAndSincronizeInvite : public TNotificationThread {
 public:
  static constexpr int kTickMs = 20;
  static constexpr int kPeriodMs = 250;

  struct TDeps {
    // The viewer's process id is known and the process lives.
    std::function<bool()> ViewerRunning;
    // Logs the old id and starts the viewer (GF_StartInboxViewer).
    std::function<void()> StartInboxViewer;
    // Pushes the unread, unexpired invitations (GF_SendInviteToInboxViewer).
    std::function<void()> SendInviteList;
  };

  TTHStartInboxViewerProgramAndSincronizeInvite(TDeps Deps, TNotificationEnv Env = TNotificationEnv::Program());
  ~TTHStartInboxViewerProgramAndSincronizeInvite() override;

  // Set together by the bell: start the viewer when needed, push the list.
  std::atomic<bool> _allowStartInboxViewer{false};
  std::atomic<bool> _callmetorefreshlist{false};

 protected:
  void Execute() override;

 private:
  TDeps deps_;
};
