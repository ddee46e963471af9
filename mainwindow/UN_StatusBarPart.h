#pragma once
// The window's status bar part (the bottom area): the connection state with its line and bullet
// (stored by any thread, redrawn by the display thread or at once), the busy bar, and the button
// that asks to run as an administrator. What it needs of the window comes through
// IStatusBarHost.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

class QLabel;
class QObject;
class QPushButton;
class QVBoxLayout;
class QWidget;
class TWorkingThreadBar;

// The window as the status bar sees it.
class IStatusBarHost {
 public:
  virtual ~IStatusBarHost() = default;
  // The window (tasks for the main thread are dropped once it is gone).
  virtual QWidget* Window() = 0;
  virtual void Touched() = 0;
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
  virtual bool WindowVisible() = 0;
  // The tray icon's balloon and icon for a state.
  virtual void TrayState(const QString& Title, const QString& Text, int TrayIcon) = 0;
  virtual void UpdateIDAndPassword() = 0;
  // "Run as an administrator": the program restarts elevated (the service part's restart).
  virtual void RestartProgramToAdministrativeUser() = 0;
};

class TStatusBarPart {
 public:
  explicit TStatusBarPart(std::unique_ptr<IStatusBarHost> Host);
  ~TStatusBarPart();

  // The bottom area goes into Window's layout Root.
  void BuildWidgets(QWidget* Window, QVBoxLayout* Root);
  void TranslateTexts();
  // First show: the elevation button only for a user who is not an administrator.
  void ShowElevateButton(bool Show);

  // ---- Connection state ----
  // Stores a changed state and raises the redraw flag; nothing when unchanged.
  void updateAppState(CT_TClientState State);
  // The state at the window's creation (no redraw asked).
  void ResetState();
  CT_TClientState ClientStatus() const { return clientStatus_.load(); }
  bool GetUpdateStatus() const { return updateStatus_.load(); }
  bool GetUpdateLabelStatus() const { return updateLabelStatus_.load(); }
  void SetUpdateLabelStatus(bool Value) { updateLabelStatus_ = Value; }
  // Shows Status (any thread; the main thread does it, waited for within a bound).
  void SetFormStatus(CT_TClientState Status, bool OnlyLabel);
  // Redraws the state on the calling thread (after a language change, with a balloon).
  void UpdateStateLabel(bool ShowBalloon);
  // What keeps the signalling connection from being made, in the person's words (empty: none).
  void SetConnectionProblem(const QString& Text);
  // The result of a check of the engine library: Why is its reason when it is not usable.
  // Returns Usable.
  bool EngineChecked(bool Usable, QString Why);
  QString EngineProblem() const { return engineProblem_; }

  // ---- Busy bar ----
  void ShowThreadBar();
  void HideThreadBar();
  bool ThreadBarRunning() const;
  void StopThreadBar();

  void scGPButton_ElevateClick();
  // A confirmation over the window that fades out ("Options saved successfully" unless Text is
  // given).
  void ShowFadeMessage(const QString& Text = QString());

  QLabel* LabStatus() const { return LAB_Status_; }
  QLabel* ConnectionStatusBullet() const { return scGPCharImage_ConnectionStatus_; }
  QWidget* PnlThreadBar() const { return pnlThreadBar_; }
  QPushButton* ElevateButton() const { return scGPButton_Elevate_; }

 private:
  // The status line and bullet of a state (main thread).
  void ShowStateLine(CT_TClientState Status);

  const std::unique_ptr<IStatusBarHost> host_;
  QLabel* LAB_Status_ = nullptr;
  QLabel* scGPCharImage_ConnectionStatus_ = nullptr;
  QLabel* pnlProgressMsg_ = nullptr;
  QWidget* pnlThreadBar_ = nullptr;
  QPushButton* scGPButton_Elevate_ = nullptr;
  std::unique_ptr<TWorkingThreadBar> threadBar_;
  QString shownStatus_;
  QString engineProblem_;
  QString connectionProblem_;
  std::atomic<CT_TClientState> clientStatus_{CT_TClientState::Disconnected};
  std::atomic<bool> updateStatus_{false};
  std::atomic<uint64_t> statusChanges_{0};  // every change of clientStatus_
  std::atomic<bool> updateLabelStatus_{false};
};
