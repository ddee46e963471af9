#pragma once
// The window's home page part: this computer's ID and password with their two buttons, the boxes
// of the computer to connect to and the line under them, the "@" alias shortcut and the list of
// online IDs the server answered. What it needs of the window comes through IHomePageHost.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

#include "UN_RemoteUtils.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The window as the home page sees it.
class IHomePageHost {
 public:
  virtual ~IHomePageHost() = default;
  // Widgets are written on the calling thread (the main thread).
  virtual void Touched() = 0;
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
  // Asks the server for a new password; false when it was not sent.
  virtual bool RenewPassword() = 0;
  virtual void TrayBalloon(const QString& Title, const QString& Text) = 0;
  // CONNECT.
  virtual void ConnectClick() = 0;
  // The pages' part of the information set for showing.
  virtual void PagesInformationForShow() = 0;
};

class THomePagePart {
 public:
  explicit THomePagePart(std::unique_ptr<IHomePageHost> Host);
  ~THomePagePart();

  // The ID, the password and the connect boxes go into Page (whose layout other parts add to).
  void BuildWidgets(QWidget* Page);
  // A rebranded build trims the page (at creation, with rebranding data only); a receive-only one
  // hides MaxButton too.
  void Rebrand(QWidget* MaxButton);
  void TranslateTexts();

  // ---- ID and password ----
  void UpdateIDAndPassword();
  void RefreshPswdClick();
  void CopyIdClick();
  // The identity logged and shown, then the pages' part (any thread; done on the main thread).
  void SetFormInormationforShow();

  // ---- The connect boxes ----
  // Prompts, colours and the message line as at rest.
  void ResetConnectBoxes();
  // One line under the boxes for what a control has to say.
  void HomeNotice(const QString& Text, bool Error);
  void Seted_IDTargetHost(const QString& id);
  void ClickConnettiButton();
  // The "@" key: asks for an alias and connects to its ID.
  void AskAliasAndConnect();

  // ---- The server's answer of online IDs ----
  void ResetIDList();
  void SetIdList(const QStringList& Value);
  QStringList IdList();

  // ---- Widgets (tests and the other parts read them) ----
  QLabel* LabelID() const { return lblIDRemote_; }
  QLabel* LabelPassword() const { return lblPassword_; }
  QLineEdit* EdIDTargetHost() const { return ed_IDTargetHost_; }
  QLineEdit* PasswordEditHomeConnect() const { return scGPPasswordEdit_HomeConnect_; }
  QLabel* HomeNoticeLabel() const { return scGPLabel_WrongIdFormat_; }
  QLabel* IdTargetHostLabel() const { return lblIDTargetHost_; }
  QPushButton* CopyIdButton() const { return scGPCharGlyphButton_CopyID_; }
  QPushButton* RefreshPasswordButton() const { return scGPCharGlyphButton_RefreshPswd_; }
  QPushButton* ConnectButton() const { return btnConnect_; }
  // Buttons counted for the options bar of the page (a rebranded build counts fewer).
  int OptionsBarButtons() const { return optionsBarButtons_; }

 private:
  const std::unique_ptr<IHomePageHost> host_;
  QLabel* lblYourID_ = nullptr;
  QLabel* lblIDRemote_ = nullptr;
  QLabel* lblPasswordTitle_ = nullptr;
  QLabel* lblPassword_ = nullptr;
  QPushButton* scGPCharGlyphButton_RefreshPswd_ = nullptr;
  QPushButton* scGPCharGlyphButton_CopyID_ = nullptr;
  QLabel* lblIDTargetHost_ = nullptr;
  QLineEdit* ed_IDTargetHost_ = nullptr;
  QLabel* lblPasswordHomeConnect_ = nullptr;
  QLineEdit* scGPPasswordEdit_HomeConnect_ = nullptr;
  QPushButton* btnConnect_ = nullptr;
  QLabel* scGPLabel_WrongIdFormat_ = nullptr;
  int optionsBarButtons_ = 6;
  std::mutex idListMutex_;
  std::unique_ptr<QStringList> IDLIst_;
};
