#pragma once
// TForm_InviteToSession: invites remote computers by their nine-digit IDs to connect to this
// one, with a validity, a note and the permissions the invitation grants. The main window
// sends each invitation (ISessionInviteSender); one invitation goes out per ID, and IDs whose
// invitation could not be sent are named to the user.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>

#include <functional>

#include "UN_CustomTypes.h"
#include "UN_FormFrame.h"

// What the dialog needs of the main window.
class ISessionInviteSender {
 public:
  virtual ~ISessionInviteSender() = default;
  virtual bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                   const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                   bool ShareClipboard, bool NeedApprovation) = 0;
};

// One entry of the validity list.
struct TInviteDuration {
  CT_TimeUnit Units;
  int64_t Value;
};

class TForm_InviteToSession : public TFramedDialog {
  Q_OBJECT
 public:
  TForm_InviteToSession(QWidget* PWindow, ISessionInviteSender& pf);

  // The permissions the invitation grants; set by the main window before showing, taken
  // from the switches when sending.
  bool AllowFileSharing = false;
  bool AllowOnlyVieving = false;
  bool ShareClipboard = false;
  bool NeedApprovation = false;

  QLineEdit* scGPEdit_ToClientID;
  QComboBox* scGPComboBox_Validity;
  QPlainTextEdit* scGPMemo_InvitationNote;
  QCheckBox* scGPToggleSwitch_allowFileSharing;
  QCheckBox* scCheckBox_AllowRemoteControl;
  QCheckBox* scGPToggleSwitch_ShareClipboard;
  QCheckBox* scGPToggleSwitch_requireConfirmInConn;
  QPushButton* btnAnnulla;
  QPushButton* btnSendInvite;

  // The ten validity entries, in list order.
  static const std::vector<TInviteDuration>& Durations();
  // Send is offered exactly when every comma-separated part is a valid ID.
  void ValidateInviteIds();
  void btnSendInviteClick();

  static constexpr int kMaxNote = 250;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  ISessionInviteSender& fmain_;
};
