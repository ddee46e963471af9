#pragma once
// The window's update part: the About page's version check and its two buttons, the download and
// unpacking of the update, the updater's start, and the version check and run of the unattended
// update that the server and the controllers order. What it needs of the window comes through
// IUpdatePartHost.

#include <QString>

#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

class QPushButton;
class QWidget;
class TAboutUpdatePanel;

// The window as the update part sees it.
class IUpdatePartHost {
 public:
  virtual ~IUpdatePartHost() = default;
  // Redraws the window at once (the long steps run on the main thread).
  virtual void RepaintNow() = 0;
  // Shows the page the About panel is on.
  virtual void ShowOptionsPage() = 0;
  virtual bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) = 0;
};

class TUpdatePart {
 public:
  explicit TUpdatePart(std::unique_ptr<IUpdatePartHost> Host);

  // The About panel goes into OptionsPage (before its last item), the hidden "Update" button into
  // Window.
  void BuildWidgets(QWidget* OptionsPage, QWidget* Window);
  void CheckForUpdate();
  void scGPButton_DoUpdateClick();
  void scGPButton_UpdateClick();
  bool RunAutoUpdate(bool Silent);
  bool LaunchAutoUpdater();
  // True with the link of a version that is not older than the running one.
  bool UnattendedControlUpdate(QString& Link);
  // Version check, silent download and unpacking, the temporary password kept, the server left, the
  // caller's clean-up, the updater; stops at the first failed step (logged).
  bool RunUnattendedUpdate(const std::function<void()>& CallerCleanUp);

  TAboutUpdatePanel* AboutUpdatePanel() const { return panel_; }
  QPushButton* DoUpdateButton() const { return doUpdate_; }

 private:
  const std::unique_ptr<IUpdatePartHost> ownHost_;
  IUpdatePartHost& host_;
  TAboutUpdatePanel* panel_ = nullptr;
  QPushButton* doUpdate_ = nullptr;
  QString link_, newVersion_, destFile_, sha256_;
  bool updateError_ = false;
};
