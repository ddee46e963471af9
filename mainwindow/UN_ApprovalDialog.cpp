/*
 * Shows who is asking to connect and turns the user's press into a single TApprovalAnswer. The
 * constructor copies the request into the public members, builds the widgets from those copies and
 * wires both buttons to answer(). On Allow, answer() reads the three check boxes back into the
 * same members, so these hold the presets before the press and the granted rights after it. The
 * result leaves through the onAnswer_ callback; this code neither hides nor deletes the dialog.
 */
#include "UN_ApprovalDialog.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

TFMessageIncomingConnection::TFMessageIncomingConnection(const TApprovalRequest& Request,
                                                         std::function<void(const TApprovalAnswer&)> OnAnswer,
                                                         QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      _allowFileSharing(Request.AllowFileSharing),
      _allowOnlyVieving(Request.AllowOnlyViewing),
      _shareClipboard(Request.ShareClipboard),
      _idIncomingConnection(Request.Id),
      _pcNameIncomingConnection(Request.ComputerName),
      _ipIncomingConnection(Request.Address),
      onAnswer_(std::move(OnAnswer)) {
  setObjectName(QStringLiteral("FMessageIncomingConnection"));
  setWindowTitle(LF_TradStr(QStringLiteral("Connection Request")));
  // Non-modal, so the other windows of the program stay usable while the question is open.
  setModal(false);
  QFont f(QStringLiteral("Roboto"));
  setFont(f);
  auto* root = new QVBoxLayout(this);
  auto* title = new QLabel(LF_TradStr(QStringLiteral("Connection Request")), this);
  title->setObjectName(QStringLiteral("pan_title"));
  title->setStyleSheet(QStringLiteral("background:#F4430C;color:white;padding:6px;"));
  root->addWidget(title);
  auto* question = new QLabel(LF_TradStr(QStringLiteral("Allow this connection?")), this);
  question->setObjectName(QStringLiteral("scGPLabel_question"));
  root->addWidget(question);
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("scGPLabel_info"));
  // The ID is grouped for reading here only; _idIncomingConnection keeps the form the request
  // brought.
  const QString grouped = SF_FormatID(_idIncomingConnection);
  info_->setText(_pcNameIncomingConnection.isEmpty()
                     ? LF_TradStrParams(QStringLiteral("From @1"), {grouped})
                     : LF_TradStrParams(QStringLiteral("From @1 (@2)"), {_pcNameIncomingConnection, grouped}));
  root->addWidget(info_);
  info2_ = new QLabel(this);
  info2_->setObjectName(QStringLiteral("scGPLabel_info2"));
  // Without an address the label stays empty but is still added, so AddressLabel() is valid either
  // way.
  if (!_ipIncomingConnection.isEmpty())
    info2_->setText(LF_TradStrParams(QStringLiteral("IP @1 "), {_ipIncomingConnection}));
  root->addWidget(info2_);
  root->addWidget(new QLabel(LF_TradStr(QStringLiteral("Permissions")), this));
  fileSharing_ = new QCheckBox(LF_TradStr(QStringLiteral("Allow file sharing")), this);
  fileSharing_->setObjectName(QStringLiteral("scGPToggleSwitch_allowFileSharing"));
  fileSharing_->setChecked(_allowFileSharing);
  clipboard_ = new QCheckBox(LF_TradStr(QStringLiteral("Share the clipboard")), this);
  clipboard_->setObjectName(QStringLiteral("scGPToggleSwitch_ShareClipboard"));
  clipboard_->setChecked(_shareClipboard);
  remoteControl_ = new QCheckBox(LF_TradStr(QStringLiteral("Allow remote control (mouse, keyboard)")), this);
  remoteControl_->setObjectName(QStringLiteral("scCheckBox_AllowRemoteControl"));
  // The request carries the right as "view only" while the box asks for control, so the value is
  // inverted here and inverted back in answer(). AllowOnlyViewing true gives an unchecked box.
  remoteControl_->setChecked(!_allowOnlyVieving);
  // The presets were set before this loop connects the signal, so they write no log line; later
  // changes do.
  for (auto* s : {fileSharing_, clipboard_, remoteControl_}) {
    root->addWidget(s);
    // The user's change of a right, in the log of the session.
    connect(s, &QCheckBox::toggled, this, [s](bool on) {
      GF_WriteLog(QStringLiteral("[TFMessageIncomingConnection] ") + s->objectName() +
                  (on ? QStringLiteral(" on") : QStringLiteral(" off")));
    });
  }
  auto* buttons = new QHBoxLayout();
  btnAnnulla_ = new QPushButton(LF_TradStr(QStringLiteral("Refuse")), this);
  btnAnnulla_->setObjectName(QStringLiteral("btnAnnulla"));
  OkButton_ = new QPushButton(LF_TradStr(QStringLiteral("Allow")), this);
  OkButton_->setObjectName(QStringLiteral("OkButton"));
  buttons->addWidget(btnAnnulla_);
  buttons->addWidget(OkButton_);
  root->addLayout(buttons);
  connect(btnAnnulla_, &QPushButton::clicked, this, [this] { answer(false); });
  connect(OkButton_, &QPushButton::clicked, this, [this] { answer(true); });
  // Another computer raised the question: a stray Return refuses, Allow counts only once the
  // dialog has been shown for a moment.
  MU_GuardYes(this, OkButton_, btnAnnulla_, MU_kGuardedYesAfterMs);
  // The size has to be settled before the move, because rect().center() is half of it. On a
  // 1920x1080 screen at the origin, a 400x300 dialog lands with its top left corner near 760,390.
  adjustSize();
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

// A refusal leaves the rights in the answer at the defaults of TApprovalAnswer and the members at
// their presets; the boxes are read for Allow alone. _aborted is set before the callback runs, so
// the receiver can already rely on it.
void TFMessageIncomingConnection::answer(bool Allow) {
  _aborted = !Allow;
  TApprovalAnswer a;
  a.Allow = Allow;
  if (Allow) {
    _allowFileSharing = fileSharing_->isChecked();
    _allowOnlyVieving = !remoteControl_->isChecked();
    _shareClipboard = clipboard_->isChecked();
    a.AllowFileSharing = _allowFileSharing;
    a.AllowControl = !_allowOnlyVieving;
    a.ShareClipboard = _shareClipboard;
  }
  if (onAnswer_) onAnswer_(a);
}
