#include "UN_OutgoingPart.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeSenders.h"
#include "UN_RestThread.h"
#include "UN_SignallingService.h"
#include "UN_SignallingProtocol.h"
#include "UN_StringFunctions.h"
#include "UN_ThreadKit.h"
#include "UN_ViewerList.h"

namespace {

// A prompt inside a box, in the error colour when Error.
void boxPrompt(QLineEdit* Box, const QString& Prompt, bool Error, bool Focus) {
  Box->setPlaceholderText(Prompt);
  if (Error) {
    Box->setStyleSheet(QStringLiteral("QLineEdit { placeholder-text-color: #F4430C; }"));
    QPalette p = Box->palette();
    p.setColor(QPalette::PlaceholderText, QColor(0xF4, 0x43, 0x0C));
    Box->setPalette(p);
  }
  if (Focus) Box->setFocus();
}

}  // namespace

TOutgoingRoadPart::TOutgoingRoadPart(std::unique_ptr<IOutgoingWindow> Window, std::shared_ptr<TSignallingService> Signalling)
    : windowLink_(std::move(Window)), window_(*windowLink_), signalling_(std::move(Signalling)) {
  TViewerListContext viewers = GV_ViewerList.Context();
  viewers.PrimaryForm = window_.Form();
  viewers.DBPath = GV_UserDBPath.get();
  GV_ViewerList.SetContext(viewers);
}

TOutgoingRoadPart::~TOutgoingRoadPart() = default;

void TOutgoingRoadPart::ConnectClick() {
  QLineEdit* idBox = window_.IdBox();
  QLineEdit* pwdBox = window_.PasswordBox();
  window_.ResetConnectBoxes();
  if (SF_RemoveSpaces(idBox->text()).isEmpty()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.BT_connettiClick] no ID given"));
    boxPrompt(idBox, LF_TradStr(QStringLiteral("Destination ID")), true, true);
    window_.HomeNotice(LF_TradStr(QStringLiteral("Type the ID of the computer you want to connect to")), true);
    return;
  }
  TConnectBoxes b;
  b.IdText = idBox->text();
  b.PasswordText = pwdBox->text();
  const bool hadPassword = !b.PasswordText.trimmed().isEmpty();
  if (signalling_) signalling_->ConnectClick(b);
  if (b.IdText != idBox->text() && b.IdText.isEmpty()) idBox->clear();
  if (b.PasswordText.isEmpty() && !pwdBox->text().isEmpty() && b.PasswordPromptError) pwdBox->clear();
  boxPrompt(idBox, b.IdPrompt, b.IdPromptError, b.IdPromptError);
  boxPrompt(pwdBox, b.PasswordPrompt, b.PasswordPromptError, b.Focus == TConnectBoxes::TFocus::Password);
  if (!b.Label.isEmpty()) window_.HomeNotice(b.Label, true);
  if (b.IdPromptError) GF_WriteLog(QStringLiteral("[TPrimaryForm.BT_connettiClick] wrong ID"));
  if (b.PasswordPromptError)
    GF_WriteLog(hadPassword ? QStringLiteral("[TPrimaryForm.BT_connettiClick] password too short")
                            : QStringLiteral("[TPrimaryForm.BT_connettiClick] no password given"));
}

void TOutgoingRoadPart::ConnectToHost(const TConnectRequest& Request) {
  std::shared_ptr<TSignallingService> signalling = signalling_;
  if (signalling) window_.OnMain([signalling, Request] { signalling->ConnectToHost(Request); }, false);
}

QString TOutgoingRoadPart::GetLastHostPwd(const QString& HostId) {
  QString result;
  std::shared_ptr<TSignallingService> signalling = signalling_;
  if (signalling) window_.OnMain([signalling, HostId, &result] { result = signalling->Remembered().GetLastHostPwd(HostId); }, true);
  return result;
}

void TOutgoingRoadPart::Answer(const QString& Id, TQXTCVideoQualty Quality) {
  std::shared_ptr<TSignallingService> signalling = signalling_;
  if (signalling) window_.OnMain([signalling, Id, Quality] { signalling->Outgoing().Answer(Id, Quality); }, false);
}

// A pending link (from the command line, or handed over by another start) names a computer
// and its password; whoever sent the link chose them. The person is asked first: only a yes
// presses CONNECT. The pending link is taken at once, so it is asked about once. A web page can
// hand links over while the person types: the question answers a stray Return or Escape with
// no, counts a Yes only once it has been shown for a moment, and is asked once at a time (a
// link that comes while it is open is dropped).
void TOutgoingRoadPart::CheckAndGetAutomaticConnect() {
  const QString tag = QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] ");
  const QString id = SF_RemoveSpaces(GV_AutoConnectID.get());
  const QString pwd = GV_AutoConnectPassword.get();
  if (id.isEmpty() || pwd.isEmpty()) return;
  GV_AutoConnectID.set(QString());
  GV_AutoConnectPassword.set(QString());
  if (!GF_IsValidID(id)) {
    GF_WriteLog(tag + QStringLiteral("link dropped: not an ID"), true);
    return;
  }
  // Asked on the main thread once the caller (the state thread, the pipe) has gone on.
  QPointer<QWidget> window(window_.Window());
  const QString where = QStringLiteral("TPrimaryForm.CheckAndGetAutomaticConnect");
  UN_RunOnMainThread(window_.Window(), where, [this, window, id, pwd, tag] {
    if (linkQuestionOpen_) {
      GF_WriteLog(tag + QStringLiteral("link to ") + id + QStringLiteral(" dropped: a link question is open"), true);
      return;
    }
    const QString shown = SF_FormatID(id);
    GF_WriteLog(tag + QStringLiteral("link to ") + id + QStringLiteral(": asking"), true);
    // Where the question's buttons are, for the debug log.
    QTimer::singleShot(0, window, [id, tag] {
      if (auto* box = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        auto centre = [](QWidget* w) {
          const QPoint c = w->mapToGlobal(w->rect().center());
          return QString::number(c.x()) + QLatin1Char(',') + QString::number(c.y());
        };
        GF_WriteLog(tag + QStringLiteral("question shown for ") + id + QStringLiteral(" Yes ") + centre(box->OkButton) +
                    QStringLiteral(" No ") + centre(box->btnAnnulla));
      }
    });
    linkQuestionOpen_ = true;
    const int answer = MU_ShowGuardedConfirm(QStringLiteral("Connection from a link"),
                                             QStringLiteral("A link asks to connect to the computer @1. Connect only if "
                                                            "you expect this link and trust whoever sent it. Connect "
                                                            "to @1?"),
                                             {shown}, kLinkYesAfterMs, true);
    if (!window) return;
    linkQuestionOpen_ = false;
    if (answer != MU_mrOk) {
      GF_WriteLog(tag + QStringLiteral("link to ") + id + QStringLiteral(" not connected: the person said no"), true);
      window_.HomeNotice(LF_TradStrParams(QStringLiteral("The link to @1 was not opened"), {shown}), false);
      return;
    }
    GF_WriteLog(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel.CT_TClientState.Connected] - Automatic "
                               "Connection to HOST: ") +
                    id,
                true);
    window_.Touched();
    window_.IdBox()->setText(shown);
    // The link's own password goes, not one typed for another computer.
    window_.PasswordBox()->clear();
    GV_AutoConnectPassword.set(pwd);
    ConnectClick();
    GV_AutoConnectPassword.set(QString());
  });
}

void TOutgoingRoadPart::SendDisconnectHostToServer(const QString& IdTargetHost, const QString& IdSession,
                                                   const QString& EffectiveTime) {
  window_.OnMain([IdTargetHost, IdSession, EffectiveTime] {
    UN_Guard(QStringLiteral("TPrimaryForm.SendDisconnectHostToServer"), [&] {
      TRestThread rest(CT_TThreadOperation::oControlDisconnectHost);
      rest._id_remote = GV_IDRemote.get();
      rest._id_target_remote = IdTargetHost;
      rest._remote_guid = GV_GuidRemote.get();
      rest._id_sesson = IdSession;
      rest._effective_time = EffectiveTime;
      rest.RunAndWait();
    });
  }, false);
}

void TOutgoingRoadPart::RemovePipeViewer(const QString& Id) {
  // The viewer program ended: its chat room closes and the viewer leaves the list. The busy
  // state belongs to the attempt, which has ended by itself. A viewer opened since for the same
  // host stays, with its chat room.
  if (!GF_RemoveGoneViewer(Id)) return;
  GF_CloseChatRoom(Id);
  GF_WriteLog(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + Id);
}

bool TOutgoingRoadPart::AddNoteToSession(const QString& IdSession, const QString& Note) {
  bool added = false;
  window_.OnMain([&] {
    UN_Guard(QStringLiteral("TDesktopView.addNoteToSession"), [&] {
      TRestThread rest(CT_TThreadOperation::oSetNoteForSession);
      rest._TokenRestApiInfo = GV_TokenRestApiInfo.get();
      rest._id_sesson = IdSession;
      rest._note = Note;
      added = rest.RunAndWait();
      if (added)
        GF_WriteLog(QStringLiteral("[TPrimaryForm.addNoteToSession] NOTA AGGIUNTA SENZA ERRORI: ") + IdSession);
      else
        GF_WriteLog(QStringLiteral("[TPrimaryForm.addNoteToSession] ERRORE AGGIUNTA NOTA: ") + rest._errDes +
                        QStringLiteral(" - ") + rest._errID,
                    true);
    });
  }, true);
  return added;
}

void TOutgoingRoadPart::DisablePromptForNoteAtTheEndOfSession() {
  window_.OnMain([] {
    if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("PromptForNote"), QStringLiteral("0"), 0);
  }, false);
}
