/*
 * Ties the invitation logic to the home page's controls, the signalling socket and the messages of
 * other computers. Outgoing requests go from a button, shortcut or caller to TInvitations or
 * straight to the host's socket; incoming ones arrive through the handlers registered in the
 * router. Several entry points move to the main thread with the host's RunOnMain, and steps that
 * should not hold up a message handler are deferred with UN_RunOnMainThread. Create has to run
 * before invitations can be handled and BuildControls before the badge can change; until then
 * those calls do nothing. Pending wake-on-LAN requests are the one piece of state kept under a
 * mutex.
 */
#include "UN_InvitationsPart.h"
#include "UN_PeerMessageRouter.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "InviteToSession.h"
#include "MessageUnit.h"
#include "MessageUnitAsk.h"
#include "UN_ConnectBox.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Invitations.h"
#include "UN_LanguageFunction.h"
#include "UN_RemoteElevation.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SessionRelays.h"
#include "UN_StringFunctions.h"
#include "UN_WakeOnLan.h"

namespace {

QString noticeTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

// Two minutes, used both for accepting an answer and for clearing out old requests, so the two
// limits must stay the same.
constexpr qint64 kWolAnswerMs = 120000;

// The invitation dialog's sender: the part's own.
class TPartInviteSender : public ISessionInviteSender {
 public:
  // Holds a plain reference, so the part must outlive the sender; the click handler creates one on
  // its stack for each dialog.
  explicit TPartInviteSender(TInvitationsPart& Part) : part_(Part) {}
  bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc, const QString& note,
                           bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                           bool NeedApprovation) override {
    return part_.SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing, AllowOnlyVieving,
                                     ShareClipboard, NeedApprovation);
  }

 private:
  TInvitationsPart& part_;
};

// What the invitations need, answered by the window, the user and the program's stores.
class TWindowInvitationHooks final : public TInvitationHooks {
 public:
  TWindowInvitationHooks(TInvitationsPart& Part, IInvitationsPartHost& Host) : part_(Part), host_(Host) {}

  void SendText(const QString& Text) override { host_.SendToSocketServer(Text); }
  TSignalOwnValues OwnValues() override { return IC_OwnSignalValues(); }
  QString TempPassword() override { return GV_TemporaryPassword.get(); }
  QDateTime NowUtc() override { return GF_Clock()().toUTC(); }
  // Another computer asks: the guarded question, answered while the signalling goes on.
  void AskToConnectBack(const QString& Id, std::function<void(bool)> Answer) override {
    MU_AskGuardedConfirm(QStringLiteral("Notice"),
                         QStringLiteral("You have received an invite from @1. "
                                        "Do you want to connect to it?"),
                         {SF_FormatID(Id)}, MU_kGuardedYesAfterMs, std::move(Answer));
  }
  void RevertConnection(const QString& Id, const QString& Code) override { part_.RevertConnection(Id, Code); }
  bool Store(const TStoredInvite& i) override {
    // Without an open user database nothing is stored and the caller gets false.
    if (!GV_UserDB) return false;
    return GV_UserDB->InsertInviteToSession(i.id, i.code, i.note, i.remoteIdFrom, DTF_FromQDateTime(i.dtScad),
                                            i.AllowFileSharing, i.AllowOnlyVieving, i.ShareClipboard,
                                            i.NeedApprovation);
  }
  void Notice(const QString& Title, const QString& Text) override {
    GF_ShowTrayIconBalloon(Title, Text, -1, QStringLiteral("bi_none"));
  }
  // The unread invitations are counted again at once.
  void RecountUnread() override {
    // The count is read on the calling thread; ShowInvite itself takes the badge update to the
    // main thread.
    if (GV_UserDB) part_.ShowInvite(GV_UserDB->CountNotViewedInvite());
  }
  void HomeLabel(const QString& Text) override { host_.HomeNotice(Text, true); }
  void ConnectToHost(const TConnectRequest& Request) override { host_.ConnectToHost(Request); }
  QString Translate(const QString& Text) override { return LF_TradStr(Text); }

 private:
  TInvitationsPart& part_;
  IInvitationsPartHost& host_;
};

}  // namespace

// host_ refers to the object ownHost_ holds, so ownHost_ must stay declared before host_ in the
// class: members are initialised in declaration order. Host must not be null, as it is
// dereferenced here.
TInvitationsPart::TInvitationsPart(std::unique_ptr<IInvitationsPartHost> Host)
    : ownHost_(std::move(Host)), host_(*ownHost_) {}

// Defined here and not in the header, where TInvitations is only forward declared: unique_ptr
// needs the complete type to delete it.
TInvitationsPart::~TInvitationsPart() = default;

void TInvitationsPart::Create() {
  // The hooks keep references to this part and its host. invitations_ is declared after both host
  // members and so is destroyed before them.
  invitations_ = std::make_unique<TInvitations>(std::make_unique<TWindowInvitationHooks>(*this, host_));
}

void TInvitationsPart::BuildControls() {
  QWidget* home = host_.HomePage();
  QWidget* window = host_.Window();
  QLineEdit* idBox = host_.IdBox();
  auto* row = new QHBoxLayout();
  makeInvite_ = new QPushButton(QStringLiteral("\u2709"), home);
  makeInvite_->setObjectName(QStringLiteral("scGPCharGlyphButton_MakeInvite"));
  LF_SetToolTip(makeInvite_, QStringLiteral("Send an invitation"));
  badge_ = new QPushButton(QStringLiteral("0"), home);
  badge_->setObjectName(QStringLiteral("scGPCharGlyphButton_BadgeInvite"));
  badge_->setToolTip(LF_TradStr(QStringLiteral("Invite alert")));
  // The badge starts disabled at "0"; ShowInvite enables it according to the number of unread
  // invitations.
  badge_->setEnabled(false);
  row->addStretch(1);
  row->addWidget(makeInvite_);
  row->addWidget(badge_);
  if (auto* layout = qobject_cast<QBoxLayout*>(home->layout())) layout->addLayout(row);
  // The button is also the connection's context, so the handler goes away with it. The sender is
  // declared before the dialog and therefore outlives it, which matters because the dialog sends
  // through it while exec runs.
  QObject::connect(makeInvite_, &QPushButton::clicked, makeInvite_, [this, window] {
    // The invitation dialog, preset with the permissions of the security options.
    TPartInviteSender sender(*this);
    TForm_InviteToSession dialog(window, sender);
    // The options are fetched once and held while all four presets are copied. When there are
    // none, the dialog keeps its own initial values.
    if (const auto options = GV_SecurityOptions.get()) {
      dialog.AllowFileSharing = options->AllowFileSharing;
      dialog.AllowOnlyVieving = options->AllowOnlyViewing;
      dialog.ShareClipboard = options->ShareClipoard;
      dialog.NeedApprovation = options->NeedAuthToConn;
    }
    dialog.exec();
  });
  QObject::connect(badge_, &QPushButton::clicked, badge_, [this] {
    // The inbox-viewer keeper refreshes the list and starts or shows the inbox viewer.
    host_.RequestInboxViewer();
    badge_->setDown(false);
  });
  // Ctrl+I in the ID box invites the computer typed there; the key never reaches the box.
  auto* invite = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), idBox);
  invite->setContext(Qt::WidgetShortcut);
  QObject::connect(invite, &QShortcut::activated, invite, [this, idBox] {
    // An empty target ends here without a question. The question shows the target as
    // CB_InviteTarget returned it; the spaces are taken out only for sending.
    const QString target = CB_InviteTarget(idBox->text());
    if (target.isEmpty()) return;
    if (MU_ShowConfirm(QStringLiteral("Notice"), QStringLiteral("Are you sure you want to invite @1 ?"), {target}) ==
        MU_mrOk)
      SendInviteToConnect(SF_RemoveSpaces(target));
  });
  // The ID box's button shows the history.
  QAction* history =
      idBox->addAction(window->style()->standardIcon(QStyle::SP_FileDialogDetailedView), QLineEdit::TrailingPosition);
  history->setObjectName(QStringLiteral("idBoxRightButton"));
  QObject::connect(history, &QAction::triggered, history, [this] { host_.ShowHistoryPage(); });
}

// Runs on the caller's thread, unlike SendInviteToConnect2, so it belongs on the main thread,
// where the shortcut calls it.
void TInvitationsPart::SendInviteToConnect(const QString& Id) {
  if (invitations_) invitations_->SendInviteToConnect(Id);
}

void TInvitationsPart::SendInviteToConnect2(const QString& id) {
  // Does not wait, so the ID is captured by value: the lambda may run after this method has
  // returned.
  host_.RunOnMain(
      [this, id] {
        if (invitations_) invitations_->SendInviteToConnect(id, true);
      },
      false);
}

bool TInvitationsPart::SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                           const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                           bool ShareClipboard, bool NeedApprovation) {
  // Capturing by reference works only because the call blocks until the lambda is done; a queued
  // call would write to a dead stack frame. The result stays false when Create has not run.
  bool sent = false;
  host_.RunOnMain(
      [&] {
        if (invitations_)
          sent = invitations_->SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing,
                                                   AllowOnlyVieving, ShareClipboard, NeedApprovation);
      },
      true);
  return sent;
}

void TInvitationsPart::ConnectionWithInviteCODE(const QString& code, const QString& hashed_password,
                                                const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                const QString& ShareClipboard, const QString& NeedApprovation) {
  // Copies all the strings, since the queued work can outlive the caller's arguments.
  host_.RunOnMain(
      [=, this] {
        if (invitations_)
          invitations_->ConnectionWithInviteCODE(code, hashed_password, AllowFileSharing, AllowOnlyVieving,
                                                 ShareClipboard, NeedApprovation);
      },
      false);
}

// Turns an accepted invitation round: the existing control connection from Id is closed first,
// then Code is used to connect to that computer.
void TInvitationsPart::RevertConnection(const QString& Id, const QString& Code) {
  // The peer-message handler returns at once; the rest runs afterwards on the main thread.
  UN_RunOnMainThread(host_.Window(), QStringLiteral("TPrimaryForm.RevertConnection"), [this, Id, Code] {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RevertConnection]  DisconnectControl "));
    // The inviter's controller connection to this computer ends; this computer now controls the
    // inviter instead.
    host_.DisconnectControl(Id, CT_TReasonsToDisconnect::toDisconnect);
    GF_ShowTrayIconBalloon(Id, LF_TradStrParams(QStringLiteral("You have received an invite from @1"), {Id}), -1,
                           QStringLiteral("bi_none"));
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RevertConnection] ConnectionWithConnectCODE "));
    TConnectBoxes boxes;
    boxes.IdText = host_.IdBox()->text();
    TConnectBoxHooks h;
    h.ConnectToHost = [this](const TConnectRequest& r) {
      // Passes on just these four fields; anything else ConnectionWithConnectCODE put into the
      // request is left at the defaults of TConnectRequest.
      TConnectRequest plain;
      plain.HostId = r.HostId;
      plain.Pwd = r.Pwd;
      plain.Hashed_password = r.Hashed_password;
      plain.sender = r.sender;
      host_.ConnectToHost(plain);
    };
    ConnectionWithConnectCODE(Code, QStringLiteral("0"), QString(), boxes, h);
    // ConnectionWithConnectCODE reports through boxes.Label, so it can be read only after the
    // call; an empty label leaves the home page's line as it was.
    if (!boxes.Label.isEmpty()) host_.HomeNotice(boxes.Label, true);
  });
}

void TInvitationsPart::ShowInvite(int32_t numInvites) {
  host_.RunOnMain(
      [this, numInvites] {
        // A count can arrive before BuildControls has made the badge; it is then dropped.
        if (!badge_) return;
        TBadgeState before;
        before.Enabled = badge_->isEnabled();
        // Qt's isVisible is also false while a parent is hidden, so this tells whether the badge
        // is on screen and not just whether it was hidden itself.
        before.BadgeVisible = badge_->isVisible();
        const TBadgeState s = INV_Badge(numInvites, before);
        badge_->setText(s.Text);
        badge_->setEnabled(s.Enabled);
        // The tooltip changes only when INV_Badge asks for it, and the count fills the hint's
        // parameter; otherwise the earlier tooltip stays.
        if (s.ShowHint) badge_->setToolTip(LF_TradStrParams(s.Hint, {QString::number(numInvites)}));
      },
      false);
}

void TInvitationsPart::SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                                              const QString& domain) {
  host_.RunOnMain(
      [=, this] {
        const QString text = RE_AutoElevateMessage(IC_OwnSignalValues(), id, username, password, domain);
        // An empty message means there is nothing to send, so no elevation is noted either.
        // Otherwise the note is made before the message leaves, so it is already there when an
        // answer comes.
        if (text.isEmpty()) return;
        RE_NoteElevationSent(id, QDateTime::currentMSecsSinceEpoch());
        host_.SendToSocketServer(text);
      },
      false);
}

// Keeps one entry per ID: asking the same computer again restarts its two minutes but still allows
// just one answer. Old entries are cleared here, so requests that are never answered do not pile
// up. An entry exactly 120000 ms old is kept and one of 120001 ms is removed, matching the limit
// in TakeWolAsked.
void TInvitationsPart::NoteWolAsked(const QString& Id) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  std::lock_guard<std::mutex> lock(wolAskedMutex_);
  std::erase_if(wolAsked_, [&](const auto& e) { return now - e.second > kWolAnswerMs; });
  wolAsked_[Id] = now;
}

// Looks up and removes in one locked step, so two answers arriving together cannot both succeed. A
// late entry is removed as well, but gives false.
bool TInvitationsPart::TakeWolAsked(const QString& Id) {
  std::lock_guard<std::mutex> lock(wolAskedMutex_);
  const auto it = wolAsked_.find(Id);
  if (it == wolAsked_.end()) return false;
  const bool inTime = QDateTime::currentMSecsSinceEpoch() - it->second <= kWolAnswerMs;
  wolAsked_.erase(it);
  return inTime;
}

// Asks destClient to wake the computer with the given MAC addresses; clientToWol appears only in
// the log line for a failure. The result is true whether or not the sending failed, so a caller
// cannot learn of a failure from it.
bool TInvitationsPart::SendWakeOnLanRequestToClient(const QString& destClient, const QString& clientToWol,
                                                    const QString& mac_addresses, const QString& giveSocketMsgBack) {
  // Noted before the message is sent, or a quick answer could arrive while nothing is on record
  // and be dropped. The spaces are removed because ReceiveWolOk looks the ID up in that form.
  if (giveSocketMsgBack == QLatin1String("1")) NoteWolAsked(SF_RemoveSpaces(destClient));
  const QString where = QStringLiteral("TPrimaryForm.SendWakeOnLanRequestToClient");
  UN_Guard(
      where,
      [&] {
        host_.SendToSocketServer(RE_WolMessage(IC_OwnSignalValues(), destClient, mac_addresses, giveSocketMsgBack));
      },
      [&](const QString& Line) {
        // "[Where] EX what", the request's words before what failed.
        const QString prefix = QStringLiteral("[") + where + QStringLiteral("] EX ");
        // Cuts the prefix off Line and puts it back in front of the request's words. With MAC
        // "AA-BB", destination "111", target "222" and the failure "boom", the text after the
        // prefix reads "AA-BB 111 222 boom".
        GF_WriteLog(prefix + mac_addresses + QStringLiteral(" ") + destClient + QStringLiteral(" ") + clientToWol +
                        QStringLiteral(" ") + Line.mid(prefix.size()),
                    true);
      });
  return true;
}

void TInvitationsPart::ReceiveInvite(const QString& From, const TSignalJson& Payload) {
  if (invitations_) invitations_->ReceiveInvite(From, Payload);
}

// The handlers capture this part, so it must live for as long as the router may call them. All
// four are registered for any sender, which is why ReceiveWolOk checks for itself whether the
// sender was asked.
void TInvitationsPart::RegisterPeerTypes(TPeerMessageRouter& Router) {
  using TSender = TPeerMessageRouter::TSender;
  Router.Route(QStringLiteral("invite"), TSender::Anyone,
               [this](const TPeerEnvelope& M) { ReceiveInvite(M.From, M.Payload()); });
  Router.Route(QStringLiteral("session_invite"), TSender::Anyone,
               [this](const TPeerEnvelope& M) { ReceiveSessionInvite(M.From, M.Payload()); });
  Router.Route(QStringLiteral("AUTOELEVATE"), TSender::Anyone, [this](const TPeerEnvelope& M) {
    M.Payload();  // read as for every feature (its log), though elevation reads the envelope
    ReceiveAutoElevate(M.From, M.Json);
  });
  Router.Route(QStringLiteral("wolok"), TSender::Anyone, [this](const TPeerEnvelope& M) {
    // The result is not used; the call is made for the same reason as in the elevation handler
    // above.
    M.Payload();
    ReceiveWolOk(M.From);
  });
}

void TInvitationsPart::ReceiveSessionInvite(const QString& From, const TSignalJson& Payload) {
  if (invitations_) invitations_->ReceiveSessionInvite(From, Payload);
}

void TInvitationsPart::ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope) {
  // The hooks capture no local of this method, only the part where they need it, so copies of them
  // still work after it returns, provided the part is alive.
  TElevationHooks h;
  h.IsConnectedController = [this](const QString& Id) { return host_.IsConnectedController(Id); };
  // "Require confirmation to elevate"; asked when the options are not there.
  h.ConsentRequired = [] {
    const auto options = GV_SecurityOptions.get();
    return !options || options->RequestConfirmationToElevate;
  };
  h.AskConsent = [this](const QString& GroupedId, std::function<void(bool)> Answer) {
    // An answer that comes after the window has gone is dropped.
    MU_AskGuardedConfirm(QStringLiteral("Confirm Authorization"),
                         QStringLiteral("User ID @1 requests to elevate this program to "
                                        "administrator privileges. Do "
                                        "you allow it?"),
                         {GroupedId}, MU_kGuardedYesAfterMs,
                         [window = QPointer<QWidget>(host_.Window()), Answer = std::move(Answer)](bool Yes) {
                           if (window) Answer(Yes);
                         });
  };
  h.Later = [this](std::function<void()> Work) {
    UN_RunOnMainThread(host_.Window(), QStringLiteral("TPrimaryForm.DoOnPeerMessage"), std::move(Work));
  };
  // LastError is filled by the restart call and handed back by reference, so the elevation code
  // can see why a start failed.
  h.Elevate = [](const QString& User, const QString& Password, const QString& Domain, uint32_t& LastError) {
    return GF_RestartProgramToAdministrativeUserWithCredentials(User, Password, Domain, LastError);
  };
  h.Notice = [](const QString& Title, const QString& Text) {
    GF_ShowTrayIconBalloon(Title, Text, -1, QStringLiteral("bi_none"));
  };
  // Passes the function itself, so the title is put together when a notice is shown and not when
  // the hooks are set up.
  h.NoticeTitle = noticeTitle;
  h.Translate = [](const QString& t) { return LF_TradStr(t); };
  // Shuts this copy down in a fixed order: save the password, leave the gateway, let pending
  // events run, close the pipe bridge, exit. Saving has to come before the exit, since the new
  // copy is another process and shares none of this one's memory.
  h.HandOverToElevatedCopy = [this] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A generated temporary password goes on in the elevated copy.
    if (GV_PasswordMode.get() == QLatin1String("A")) GF_SaveTemporaryPassword();
    host_.DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
    QElapsedTimer t;
    t.start();
    // Handles events about every 100 ms for at least half a second, so that work queued by the
    // disconnect gets a chance to run before the exit. Other handlers can run in here too.
    while (t.elapsed() < 500) {
      QCoreApplication::processEvents();
      QThread::msleep(100);
    }
    QApplication::restoreOverrideCursor();
    host_.ClosePipeBridge();
    QThread::msleep(100);
    host_.ExitProcess(0);
  };
  RE_ReceiveAutoElevate(From, Envelope, h);
}

void TInvitationsPart::ReceiveWolOk(const QString& From) {
  const QString from = SF_RemoveSpaces(From);
  // An answer nobody asked for (a stranger's, or a second one) shows nothing.
  if (!TakeWolAsked(from)) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + from +
                QStringLiteral(" not asked for: dropped"));
    return;
  }
  GF_WriteLog(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + from);
  // Shown once the peer message is handled: the box waits its five seconds without holding up the
  // messages behind it.
  UN_RunOnMainThread(host_.Window(), QStringLiteral("TPrimaryForm.ReceiveWolOk"), [] {
    MU_ShowMessageForm(MK_Information, QStringLiteral("Wake-on-lan"),
                       QStringLiteral("Wake-On-Lan command sent to the computer"), {}, true, 5000);
  });
}
