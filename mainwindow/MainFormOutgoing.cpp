// TPrimaryForm: the outgoing road wired to the home page, the signalling connection, the
// program's message boxes and REST calls.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "MainForm.h"
#include "MessageUnit.h"
#include "UN_ConnectBox.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HomePage.h"
#include "UN_LanguageFunction.h"
#include "UN_MasterAccountUtils.h"
#include "UN_RestThread.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingProgram.h"
#include "OtpCodeRequest.h"
#include "UN_SessionRelays.h"
#include "UN_PasswordPrompts.h"
#include "UN_SignallingProtocol.h"
#include "UN_StringFunctions.h"
#include "UN_DBUser.h"
#include "UN_HostVars.h"
#include "UN_PipeSenders.h"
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

// What the operator-token renewal needs of the window; its one-time code is asked in the
// code dialog.
class TOutgoingAccountHost : public IMasterAccountHost, public TOtpCodeDialogPrompt {
 public:
  explicit TOutgoingAccountHost(std::function<CT_TClientState()> State) : state_(std::move(State)) {}
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return state_(); }
  QString TempCurrentMA() const override { return QString(); }

 private:
  std::function<CT_TClientState()> state_;
};

}  // namespace

void TPrimaryForm::CreateOutgoingRoad() {
  remembered_ = std::make_unique<TRememberedHostPasswords>();
  TOutgoingHooks h;
  OC_ProgramRestHooks(h);
  h.SignallingConnected = [this] { return _clientStatus.load() == CT_TClientState::Connected; };
  h.SendText = [this](const QString& t) { SendToSocketServer(t); };
  h.OwnValues = IC_OwnSignalValues;
  h.OwnId = [] { return GV_IDRemote.get(); };
  h.IdBoxText = [this] { return ed_IDTargetHost_ ? ed_IDTargetHost_->text() : QString(); };
  h.PasswordBoxText = [this] {
    return scGPPasswordEdit_HomeConnect_ ? scGPPasswordEdit_HomeConnect_->text().trimmed() : QString();
  };
  h.ClearPasswordBox = [this] {
    if (scGPPasswordEdit_HomeConnect_) scGPPasswordEdit_HomeConnect_->clear();
  };
  h.HomeLabel = [this](const QString& t) { HomeNotice(t, true); };
  h.AskHostPassword = [this] {
    TFRM_REQUEST_PASSWORD dialog(this);
    dialog.exec();
    return dialog._pwd;
  };
  // The host demands a one-time code: asked in the code dialog, with the hint of a refused one.
  h.AskOtpCode = [this](bool InvalidBefore, QString& Code) {
    return OTP_AskCode(this, InvalidBefore, Code, TAuthType::atDevice);
  };
  h.Warning = [](const QString& Text, const QStringList& Values, int CloseAfterMs) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnectToHost] ") + LF_TradStrParams(Text, Values));
    MU_ShowMessageForm(MK_Warning, QStringLiteral("Warning"), Text, Values, CloseAfterMs > 0, CloseAfterMs);
  };
  h.RunInProgress = OC_InProgressDialog(this);
  h.Cursor = [](bool Busy) {
    if (Busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
  // The desktop viewers: one program per remote host, fed over its pipe. The host's first
  // reply starts the viewer of the host being connected.
  TViewerListContext viewers = GV_ViewerList.Context();
  viewers.PrimaryForm = std::weak_ptr<IRemoteMainForm>(weak_from_this().lock());
  viewers.DBPath = GV_UserDBPath.get();
  GV_ViewerList.SetContext(viewers);
  h.HandToViewer = [](const QString& Id, const QString& Text, TQXTCVideoQualty) {
    TViewerListContext ctx = GV_ViewerList.Context();
    if (ctx.MHandle != GV_MainFormHandle.load()) {
      ctx.MHandle = GV_MainFormHandle.load();
      GV_ViewerList.SetContext(ctx);
    }
    TRelayFacts facts;
    facts.GuidHost = SP_Str(SP_ReadServerText(Text).Json, "remoteguid");
    GF_RelayPeerMessageToViewer(Id, Text, facts);
  };
  h.HasViewer = [](const QString& Id) {
    int index = -1;
    return GF_GetViewer(Id, index) != nullptr;
  };
  h.BringViewerToFront = [](const QString& Id) {
    // IsArleadyConnectedToHost: an open viewer of the ID is told to show itself.
    if (GV_ViewerList.Count() == 0 || !GF_IsValidID(Id)) return false;
    int index = -1;
    const auto viewer = GF_GetViewer(SF_RemoveSpaces(Id), index);
    if (!viewer) return false;
    viewer->SendShow();
    return true;
  };
  // A signed-in operator's token is renewed before an attempt when it runs out within the hour.
  auto account = std::make_shared<TOutgoingAccountHost>([this] { return _clientStatus.load(); });
  auto utils = std::make_shared<TMasterAccountUtils>(*account, *account);
  h.RenewOperatorToken = [account, utils] { return utils->MAF_CheckTokenRenewal(); };
  h.Remembered = remembered_.get();
  outgoing_ = std::make_unique<TOutgoingConnection>(nullptr, std::move(h));
}

void TPrimaryForm::BT_connettiClick() {
  ResetConnectBoxes();
  if (SF_RemoveSpaces(ed_IDTargetHost_->text()).isEmpty()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.BT_connettiClick] no ID given"));
    boxPrompt(ed_IDTargetHost_, LF_TradStr(QStringLiteral("Destination ID")), true, true);
    HomeNotice(LF_TradStr(QStringLiteral("Type the ID of the computer you want to connect to")), true);
    return;
  }
  TConnectBoxes b;
  b.IdText = ed_IDTargetHost_->text();
  b.PasswordText = scGPPasswordEdit_HomeConnect_->text();
  const bool hadPassword = !b.PasswordText.trimmed().isEmpty();
  TConnectBoxHooks h;
  h.Remembered = remembered_.get();
  h.Translate = [](const QString& t) { return LF_TradStr(t); };
  h.TakePendingPassword = [] {
    const QString p = GV_AutoConnectPassword.get();
    GV_AutoConnectPassword.set(QString());
    return p;
  };
  h.ConnectToHost = [this](const TConnectRequest& r) {
    ConnectToHost(r.HostId, r.Pwd, r.Hashed_password, r.sender, r.AllowFileSharing, r.AllowOnlyVieving,
                  r.ShareClipboard, r.NeedApprovation);
  };
  h.IsConnectedController = [this](const QString& Id) { return IsConnectedController(Id); };
  CB_ConnectClick(b, h);
  if (b.IdText != ed_IDTargetHost_->text() && b.IdText.isEmpty()) ed_IDTargetHost_->clear();
  if (b.PasswordText.isEmpty() && !scGPPasswordEdit_HomeConnect_->text().isEmpty() && b.PasswordPromptError)
    scGPPasswordEdit_HomeConnect_->clear();
  boxPrompt(ed_IDTargetHost_, b.IdPrompt, b.IdPromptError, b.IdPromptError);
  boxPrompt(scGPPasswordEdit_HomeConnect_, b.PasswordPrompt, b.PasswordPromptError,
            b.Focus == TConnectBoxes::TFocus::Password);
  if (!b.Label.isEmpty()) HomeNotice(b.Label, true);
  if (b.IdPromptError) GF_WriteLog(QStringLiteral("[TPrimaryForm.BT_connettiClick] wrong ID"));
  if (b.PasswordPromptError)
    GF_WriteLog(hadPassword ? QStringLiteral("[TPrimaryForm.BT_connettiClick] password too short")
                    : QStringLiteral("[TPrimaryForm.BT_connettiClick] no password given"));
}

void TPrimaryForm::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                 const QString& sender, const QString& AllowFileSharing,
                                 const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                 const QString& NeedApprovation) {
  TConnectRequest r{HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                    NeedApprovation};
  OnMain([this, r] {
    if (outgoing_) outgoing_->ConnectToHost(r);
  }, false);
}

QString TPrimaryForm::GetLastHostPwd(const QString& hostid) {
  QString result;
  OnMain([this, hostid, &result] {
    if (remembered_) result = remembered_->GetLastHostPwd(hostid);
  }, true);
  return result;
}

void TPrimaryForm::Answer(const QString& id, TQXTCVideoQualty VQuality) {
  OnMain([this, id, VQuality] {
    if (outgoing_) outgoing_->Answer(id, VQuality);
  }, false);
}

// A pending link (from the command line, or handed over by another start) names a computer
// and its password; whoever sent the link chose them. The person is asked first: only a yes
// presses CONNECT. The pending link is taken at once, so it is asked about once.
void TPrimaryForm::CheckAndGetAutomaticConnect() {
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
  QPointer<TPrimaryForm> self(this);
  QMetaObject::invokeMethod(this, [self, id, pwd, tag] {
    if (!self) return;
    const QString shown = SF_FormatID(id);
    GF_WriteLog(tag + QStringLiteral("link to ") + id + QStringLiteral(": asking"), true);
    // Where the question's buttons are, for the debug log.
    QTimer::singleShot(0, self, [id, tag] {
      if (auto* box = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        auto centre = [](QWidget* w) {
          const QPoint c = w->mapToGlobal(w->rect().center());
          return QString::number(c.x()) + QLatin1Char(',') + QString::number(c.y());
        };
        GF_WriteLog(tag + QStringLiteral("question shown for ") + id + QStringLiteral(" Yes ") + centre(box->OkButton) +
                    QStringLiteral(" No ") + centre(box->btnAnnulla));
      }
    });
    const int answer = MU_ShowConfirm(QStringLiteral("Connection from a link"),
                                      QStringLiteral("A link asks to connect to the computer @1. Connect only if you "
                                                     "expect this link and trust whoever sent it. Connect to @1?"),
                                      {shown}, false, 0, true);
    if (!self) return;
    if (answer != MU_mrOk) {
      GF_WriteLog(tag + QStringLiteral("link to ") + id + QStringLiteral(" not connected: the person said no"), true);
      self->HomeNotice(LF_TradStrParams(QStringLiteral("The link to @1 was not opened"), {shown}), false);
      return;
    }
    GF_WriteLog(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel.CT_TClientState.Connected] - Automatic "
                               "Connection to HOST: ") +
                    id,
                true);
    self->Touched();
    self->ed_IDTargetHost_->setText(shown);
    // The link's own password goes, not one typed for another computer.
    self->scGPPasswordEdit_HomeConnect_->clear();
    GV_AutoConnectPassword.set(pwd);
    self->BT_connettiClick();
    GV_AutoConnectPassword.set(QString());
  }, Qt::QueuedConnection);
}

void TPrimaryForm::SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                              const QString& EffectiveTime) {
  OnMain([id_target_host, IdSession, EffectiveTime] {
    try {
      TRestThread rest(CT_TThreadOperation::oControlDisconnectHost);
      rest._id_remote = GV_IDRemote.get();
      rest._id_target_remote = id_target_host;
      rest._remote_guid = GV_GuidRemote.get();
      rest._id_sesson = IdSession;
      rest._effective_time = EffectiveTime;
      rest.RunAndWait();
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.SendDisconnectHostToServer] EX ") + QString::fromUtf8(e.what()), true);
    }
  }, false);
}

void TPrimaryForm::RemovePipeViewer(const QString& id) {
  // The viewer program ended: its chat room closes and the viewer leaves the list. The busy
  // state belongs to the attempt, which has ended by itself.
  GF_CloseChatRoom(id);
  GF_RemoveViewer(id);
  GF_WriteLog(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + id);
}

bool TPrimaryForm::AddNoteToSession(const QString& id_Session, const QString& note) {
  bool added = false;
  OnMain([&] {
    try {
      TRestThread rest(CT_TThreadOperation::oSetNoteForSession);
      rest._TokenRestApiInfo = GV_TokenRestApiInfo.get();
      rest._id_sesson = id_Session;
      rest._note = note;
      added = rest.RunAndWait();
      if (added)
        GF_WriteLog(QStringLiteral("[TPrimaryForm.addNoteToSession] NOTA AGGIUNTA SENZA ERRORI: ") + id_Session);
      else
        GF_WriteLog(QStringLiteral("[TPrimaryForm.addNoteToSession] ERRORE AGGIUNTA NOTA: ") + rest._errDes +
                        QStringLiteral(" - ") + rest._errID,
                    true);
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[TDesktopView.addNoteToSession] Ex : ") + QString::fromUtf8(e.what()), true);
    }
  }, true);
  return added;
}

void TPrimaryForm::disablePromptFotNoteAtTheEndOfsession() {
  OnMain([] {
    if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("PromptForNote"), QStringLiteral("0"), 0);
  }, false);
}
