// TPrimaryForm: invitations, remote elevation and wake-on-LAN requests that other computers
// send as peer messages, and the window's controls that belong to them.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <map>
#include <mutex>

#include "MainForm.h"
#include "UN_WindowThreads.h"
#include "MessageUnit.h"
#include "QXTCDesktopControl.h"
#include "UN_ConnectBox.h"
#include "UN_DateTimeFunctions.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "InviteToSession.h"
#include "UN_Invitations.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SessionRelays.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormEngines.h"
#include "UN_RemoteElevation.h"
#include "UN_StringFunctions.h"
#include "UN_WakeOnLan.h"

namespace {

QString noticeTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

// The invitation dialog's sender: the window's own.
class TWindowInviteSender : public ISessionInviteSender {
 public:
  explicit TWindowInviteSender(TPrimaryForm& Form) : form_(Form) {}
  bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                           const QString& note, bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                           bool NeedApprovation) override {
    return form_.SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing, AllowOnlyVieving,
                                     ShareClipboard, NeedApprovation);
  }

 private:
  TPrimaryForm& form_;
};

}  // namespace

bool TPrimaryForm::IsConnectedController(const QString& Id) {
  if (!engines_ || !engines_->RTCDesktopControl) return false;
  return engines_->RTCDesktopControl->GetControls().IsControl(SF_RemoveSpaces(Id));
}

void TPrimaryForm::CreateInvitations() {
  TInvitationHooks h;
  h.SendText = [this](const QString& t) { SendToSocketServer(t); };
  h.OwnValues = IC_OwnSignalValues;
  h.TempPassword = [] { return GV_TemporaryPassword.get(); };
  h.AgreeToConnectBack = [](const QString& Id) {
    return MU_ShowConfirm(QStringLiteral("Notice"),
                          QStringLiteral("You have received an invite from @1. Do you want to connect to it?"),
                          {SF_FormatID(Id)}) == MU_mrOk;
  };
  h.RevertConnection = [this](const QString& Id, const QString& Code) { RevertConnection(Id, Code); };
  h.Store = [](const TStoredInvite& i) {
    if (!GV_UserDB) return false;
    return GV_UserDB->InsertInviteToSession(i.id, i.code, i.note, i.remoteIdFrom, DTF_FromQDateTime(i.dtScad),
                                            i.AllowFileSharing, i.AllowOnlyVieving, i.ShareClipboard,
                                            i.NeedApprovation);
  };
  h.Notice = [](const QString& Title, const QString& Text) {
    GF_ShowTrayIconBalloon(Title, Text, -1, QStringLiteral("bi_none"));
  };
  // The unread invitations are counted again at once.
  h.RecountUnread = [this] {
    if (GV_UserDB) ShowInvite(GV_UserDB->CountNotViewedInvite());
  };
  h.HomeLabel = [this](const QString& t) { HomeNotice(t, true); };
  h.ConnectToHost = [this](const TConnectRequest& r) {
    ConnectToHost(r.HostId, r.Pwd, r.Hashed_password, r.sender, r.AllowFileSharing, r.AllowOnlyVieving,
                  r.ShareClipboard, r.NeedApprovation);
  };
  h.Translate = [](const QString& t) { return LF_TradStr(t); };
  invitations_ = std::make_shared<TInvitations>(std::move(h));
}

void TPrimaryForm::BuildOutgoingControls() {
  auto* row = new QHBoxLayout();
  scGPCharGlyphButton_MakeInvite_ = new QPushButton(QStringLiteral("\u2709"), Page_Home_);
  scGPCharGlyphButton_MakeInvite_->setObjectName(QStringLiteral("scGPCharGlyphButton_MakeInvite"));
  LF_SetToolTip(scGPCharGlyphButton_MakeInvite_, QStringLiteral("Send an invitation"));
  scGPCharGlyphButton_BadgeInvite_ = new QPushButton(QStringLiteral("0"), Page_Home_);
  scGPCharGlyphButton_BadgeInvite_->setObjectName(QStringLiteral("scGPCharGlyphButton_BadgeInvite"));
  scGPCharGlyphButton_BadgeInvite_->setToolTip(LF_TradStr(QStringLiteral("Invite alert")));
  scGPCharGlyphButton_BadgeInvite_->setEnabled(false);
  row->addStretch(1);
  row->addWidget(scGPCharGlyphButton_MakeInvite_);
  row->addWidget(scGPCharGlyphButton_BadgeInvite_);
  if (auto* home = qobject_cast<QBoxLayout*>(Page_Home_->layout())) home->addLayout(row);
  connect(scGPCharGlyphButton_MakeInvite_, &QPushButton::clicked, this, [this] {
    // The invitation dialog, preset with the permissions of the security options.
    TWindowInviteSender sender(*this);
    TForm_InviteToSession dialog(this, sender);
    if (const auto options = GV_SecurityOptions.get()) {
      dialog.AllowFileSharing = options->AllowFileSharing;
      dialog.AllowOnlyVieving = options->AllowOnlyViewing;
      dialog.ShareClipboard = options->ShareClipoard;
      dialog.NeedApprovation = options->NeedAuthToConn;
    }
    dialog.exec();
  });
  connect(scGPCharGlyphButton_BadgeInvite_, &QPushButton::clicked, this, [this] {
    // The inbox-viewer keeper refreshes the list and starts or shows the inbox viewer.
    windowThreads_->Request(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite, [] {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_BadgeInviteClick] can start "
                                 "THStartInboxViewerProgramAndSincronizeInvite "),
                  true);
    });
    scGPCharGlyphButton_BadgeInvite_->setDown(false);
  });
  // Ctrl+I in the ID box invites the computer typed there; the key never reaches the box.
  auto* invite = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), ed_IDTargetHost_);
  invite->setContext(Qt::WidgetShortcut);
  connect(invite, &QShortcut::activated, this, [this] {
    const QString target = CB_InviteTarget(ed_IDTargetHost_->text());
    if (target.isEmpty()) return;
    if (MU_ShowConfirm(QStringLiteral("Notice"), QStringLiteral("Are you sure you want to invite @1 ?"), {target}) ==
        MU_mrOk)
      SendInviteToConnect(SF_RemoveSpaces(target));
  });
  // The ID box's button shows the history.
  QAction* history = ed_IDTargetHost_->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                                 QLineEdit::TrailingPosition);
  history->setObjectName(QStringLiteral("ed_IDTargetHost_RightButton"));
  connect(history, &QAction::triggered, this, [this] {
    if (Page_Cronologia_) PGV_Main_->setCurrentWidget(Page_Cronologia_);
  });
}

void TPrimaryForm::SendInviteToConnect(const QString& Id) {
  if (invitations_) invitations_->SendInviteToConnect(Id);
}

void TPrimaryForm::SendInviteToConnect2(const QString& id) {
  OnMain([this, id] {
    if (invitations_) invitations_->SendInviteToConnect(id, true);
  }, false);
}

bool TPrimaryForm::SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                       const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                       bool ShareClipboard, bool NeedApprovation) {
  bool sent = false;
  OnMain([&] {
    if (invitations_)
      sent = invitations_->SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing,
                                               AllowOnlyVieving, ShareClipboard, NeedApprovation);
  }, true);
  return sent;
}

void TPrimaryForm::ConnectionWithInviteCODE(const QString& code, const QString& hashed_password,
                                            const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                            const QString& ShareClipboard, const QString& NeedApprovation) {
  OnMain([=, this] {
    if (invitations_)
      invitations_->ConnectionWithInviteCODE(code, hashed_password, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                                             NeedApprovation);
  }, false);
}

void TPrimaryForm::RevertConnection(const QString& Id, const QString& Code) {
  // The peer-message handler returns at once; the rest runs afterwards on the main thread.
  QPointer<TPrimaryForm> self(this);
  QTimer::singleShot(0, this, [self, Id, Code] {
    if (!self) return;
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RevertConnection]  DisconnectControl "));
    // The inviter's controller connection to this computer ends; this computer now controls
    // the inviter instead.
    self->DisconnectControl(Id, CT_TReasonsToDisconnect::toDisconnect);
    GF_ShowTrayIconBalloon(Id, LF_TradStrParams(QStringLiteral("You have received an invite from @1"), {Id}), -1,
                           QStringLiteral("bi_none"));
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RevertConnection] ConnectionWithConnectCODE "));
    TConnectBoxes boxes;
    boxes.IdText = self->ed_IDTargetHost_->text();
    TConnectBoxHooks h;
    h.ConnectToHost = [self](const TConnectRequest& r) {
      if (self) self->ConnectToHost(r.HostId, r.Pwd, r.Hashed_password, r.sender, QString(), QString(), QString(), QString());
    };
    ConnectionWithConnectCODE(Code, QStringLiteral("0"), QString(), boxes, h);
    if (!boxes.Label.isEmpty()) self->HomeNotice(boxes.Label, true);
  });
}

void TPrimaryForm::ShowInvite(int32_t numInvites) {
  OnMain([this, numInvites] {
    if (!scGPCharGlyphButton_BadgeInvite_) return;
    TBadgeState before;
    before.Enabled = scGPCharGlyphButton_BadgeInvite_->isEnabled();
    before.BadgeVisible = scGPCharGlyphButton_BadgeInvite_->isVisible();
    const TBadgeState s = INV_Badge(numInvites, before);
    scGPCharGlyphButton_BadgeInvite_->setText(s.Text);
    scGPCharGlyphButton_BadgeInvite_->setEnabled(s.Enabled);
    if (s.ShowHint)
      scGPCharGlyphButton_BadgeInvite_->setToolTip(LF_TradStrParams(s.Hint, {QString::number(numInvites)}));
  }, false);
}

void TPrimaryForm::SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                                          const QString& domain) {
  OnMain([=, this] {
    const QString text = RE_AutoElevateMessage(IC_OwnSignalValues(), id, username, password, domain);
    if (!text.isEmpty()) SendToSocketServer(text);
  }, false);
}

namespace {
// The computers asked to wake another one and to answer: ID -> when asked (ms since the epoch).
// Only they may answer "wolok", once each, within kWolAnswerMs.
constexpr qint64 kWolAnswerMs = 120000;
std::mutex gWolAskedMutex;
std::map<QString, qint64> gWolAsked;

void NoteWolAsked(const QString& Id) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  std::lock_guard<std::mutex> lock(gWolAskedMutex);
  std::erase_if(gWolAsked, [&](const auto& e) { return now - e.second > kWolAnswerMs; });
  gWolAsked[Id] = now;
}

bool TakeWolAsked(const QString& Id) {
  std::lock_guard<std::mutex> lock(gWolAskedMutex);
  const auto it = gWolAsked.find(Id);
  if (it == gWolAsked.end()) return false;
  const bool inTime = QDateTime::currentMSecsSinceEpoch() - it->second <= kWolAnswerMs;
  gWolAsked.erase(it);
  return inTime;
}
}  // namespace

bool TPrimaryForm::SendWakeOnLanRequestToClient(const QString& destClient, const QString& clientToWol,
                                                const QString& mac_addresses, const QString& giveSocketMsgBack) {
  if (giveSocketMsgBack == QLatin1String("1")) NoteWolAsked(SF_RemoveSpaces(destClient));
  try {
    SendToSocketServer(RE_WolMessage(IC_OwnSignalValues(), destClient, mac_addresses, giveSocketMsgBack));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.SendWakeOnLanRequestToClient] EX ") + mac_addresses + QStringLiteral(" ") +
                    destClient + QStringLiteral(" ") + clientToWol + QStringLiteral(" ") + QString::fromUtf8(e.what()),
                true);
  }
  return true;
}

void TPrimaryForm::ReceiveInvite(const QString& From, const TSignalJson& Payload) {
  if (invitations_) invitations_->ReceiveInvite(From, Payload);
}

void TPrimaryForm::ReceiveSessionInvite(const QString& From, const TSignalJson& Payload) {
  if (invitations_) invitations_->ReceiveSessionInvite(From, Payload);
}

void TPrimaryForm::ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope) {
  TElevationHooks h;
  h.IsConnectedController = [this](const QString& Id) { return IsConnectedController(Id); };
  h.AskConsent = [](const QString& GroupedId) {
    return MU_ShowConfirm(QStringLiteral("Confirm Authorization"),
                          QStringLiteral("User ID @1 requests to elevate this program to administrator privileges. Do "
                                         "you allow it?"),
                          {GroupedId}) == MU_mrOk;
  };
  h.Elevate = [](const QString& User, const QString& Password, const QString& Domain, uint32_t& LastError) {
    return GF_RestartProgramToAdministrativeUserWithCredentials(User, Password, Domain, LastError);
  };
  h.Notice = [](const QString& Title, const QString& Text) {
    GF_ShowTrayIconBalloon(Title, Text, -1, QStringLiteral("bi_none"));
  };
  h.NoticeTitle = noticeTitle;
  h.Translate = [](const QString& t) { return LF_TradStr(t); };
  h.HandOverToElevatedCopy = [this] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A generated temporary password goes on in the elevated copy.
    if (GV_PasswordMode.get() == QLatin1String("A")) GF_SaveTemporaryPassword();
    DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) {
      QCoreApplication::processEvents();
      QThread::msleep(100);
    }
    QApplication::restoreOverrideCursor();
    if (services_.ClosePipeBridge) services_.ClosePipeBridge();
    QThread::msleep(100);
    ExitProcess(0);
  };
  RE_ReceiveAutoElevate(From, Envelope, h);
}

void TPrimaryForm::ReceiveWol(const QString& From, const TSignalJson& Payload) { ReceiveWolFromPeer(From, Payload); }

void TPrimaryForm::ReceiveWolOk(const QString& From) {
  const QString from = SF_RemoveSpaces(From);
  // An answer nobody asked for (a stranger's, or a second one) shows nothing.
  if (!TakeWolAsked(from)) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + from + QStringLiteral(" not asked for: dropped"));
    return;
  }
  GF_WriteLog(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + from);
  // Shown once the peer message is handled: the box waits its five seconds without holding up
  // the messages behind it.
  QTimer::singleShot(0, this, [] {
    MU_ShowMessageForm(MK_Information, QStringLiteral("Wake-on-lan"),
                       QStringLiteral("Wake-On-Lan command sent to the computer"), {}, true, 5000);
  });
}
