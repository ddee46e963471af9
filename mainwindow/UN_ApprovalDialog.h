#pragma once
// The dialog in which the local user allows or refuses a computer's request to control this
// one, with the three rights the session gets. It never closes itself on a press: the
// incoming road reads the answer and closes it (as it does after 30 s without one). Its Allow is
// guarded as every question a peer raises is (MU_GuardYes): Return refuses, and Allow counts
// only once the dialog has shown for a moment.

#include <QDialog>

#include <functional>

#include "UN_IncomingConnection.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TFMessageIncomingConnection : public QDialog {
  Q_OBJECT

 public:
  TFMessageIncomingConnection(const TApprovalRequest& Request, std::function<void(const TApprovalAnswer&)> OnAnswer,
                              QWidget* Parent = nullptr);

  // The presets, the requester and the outcome as the dialog holds them.
  bool _allowFileSharing = true;
  bool _allowOnlyVieving = false;
  bool _shareClipboard = true;
  bool _aborted = true;
  QString _idIncomingConnection, _pcNameIncomingConnection, _ipIncomingConnection;

  QPushButton* OkButton() const { return OkButton_; }
  QPushButton* RefuseButton() const { return btnAnnulla_; }
  QCheckBox* FileSharingSwitch() const { return fileSharing_; }
  QCheckBox* ClipboardSwitch() const { return clipboard_; }
  QCheckBox* RemoteControlSwitch() const { return remoteControl_; }
  QLabel* InfoLabel() const { return info_; }
  QLabel* AddressLabel() const { return info2_; }

 private:
  void answer(bool Allow);

  std::function<void(const TApprovalAnswer&)> onAnswer_;
  QCheckBox* fileSharing_ = nullptr;
  QCheckBox* clipboard_ = nullptr;
  QCheckBox* remoteControl_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* info2_ = nullptr;
  QPushButton* btnAnnulla_ = nullptr;
  QPushButton* OkButton_ = nullptr;
};
