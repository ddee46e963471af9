// The incoming road of the window: the connected controllers (their list on the home page,
// their arrival and departure, the lock at the end of the session, their orders), their
// disconnection and the clipboard between this computer and them.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "QXTCDesktopControl.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_IncomingRoadPart.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeSenders.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_MainFormVars.h"
#include "UN_ProgramState.h"
#include "UN_RestThread.h"
#include "UN_SessionRelays.h"
#include "UN_StringFunctions.h"
#include "UN_ViewerList.h"
#include "UN_WindowsFunctions.h"
#include "WebrtcClientVcl.h"

namespace {

void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

// A snapshot of the options that is still missing counts as not sharing, so callers need no null
// check of their own.
bool ownSharesClipboard() {
  const auto o = GV_SecurityOptions.get();
  return o && o->ShareClipoard;
}

QString trayTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

// The item of one displayed controller.
class TFormLastConnItem final : public QFrame {
 public:
  // The two callbacks keep the item free of any knowledge of the part: a press hands over the item
  // itself, a double click only its displayed ID. That ID is the grouped form with spaces, so
  // whoever uses it as a peer ID must strip them first.
  TFormLastConnItem(const QString& GroupedId, QWidget* Parent, std::function<void(TFormLastConnItem*)> Pressed,
                    std::function<void(const QString&)> DoubleClicked)
      : QFrame(Parent), _idhost(GroupedId), pressed_(std::move(Pressed)), doubleClicked_(std::move(DoubleClicked)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    // A keyboard: a sign the fonts the program installs carry (a computer sign of the
    // supplementary planes shows as an empty box).
    scGPCharImage_Pc = new QLabel(QStringLiteral("\u2328"), this);
    scGPCharImage_Pc->setObjectName(QStringLiteral("scGPCharImage_Pc"));
    auto* texts = new QVBoxLayout();
    scGPLabel_IdRemote = new QLabel(this);
    scGPLabel_IdRemote->setObjectName(QStringLiteral("scGPLabel_IdRemote"));
    scGPLabel_LastConnDate = new QLabel(this);
    scGPLabel_LastConnDate->setObjectName(QStringLiteral("scGPLabel_LastConnDate"));
    texts->addWidget(scGPLabel_IdRemote);
    texts->addWidget(scGPLabel_LastConnDate);
    l->addWidget(scGPCharImage_Pc);
    // The stretch factor of 1 gives the texts all the width the sign leaves over.
    l->addLayout(texts, 1);
    setAutoFillBackground(true);
  }
  // This is only a visual mark. The selection lives in _idControlSelectedinList, so the colour
  // goes when the mouse leaves while the selected ID stays. An empty style sheet gives the item
  // back the look it inherits.
  void Highlight(bool On) {
    setStyleSheet(On ? QStringLiteral("QFrame{background:#F4430C;color:white;}") : QString());
  }

  // The ID as displayed, grouped by SF_FormatID. Compare it with a raw ID only after
  // SF_RemoveSpaces, as DeleteControlFromListBox does.
  QString _idhost;
  QLabel* scGPLabel_IdRemote = nullptr;
  QLabel* scGPLabel_LastConnDate = nullptr;
  QLabel* scGPCharImage_Pc = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // The button is not checked, so a right press selects the item too, and the context menu then
    // acts on the item under the mouse.
    if (pressed_) pressed_(this);
    QFrame::mousePressEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (doubleClicked_) doubleClicked_(_idhost);
    QFrame::mouseDoubleClickEvent(e);
  }
  void enterEvent(QEnterEvent* e) override {
    Highlight(true);
    QFrame::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    Highlight(false);
    QFrame::leaveEvent(e);
  }

 private:
  std::function<void(TFormLastConnItem*)> pressed_;
  std::function<void(const QString&)> doubleClicked_;
};

}  // namespace

// ---- the list of connected controllers ----

void TIncomingRoadPart::BuildWidgets() {
  QWidget* page = host_.HomePage();
  // The cast gives null when the page has no vertical layout. The scroll area is then still a
  // child of the page, but no layout places it.
  auto* home = qobject_cast<QVBoxLayout*>(page->layout());
  scScrollBox_LastInboundConnList_ = new QScrollArea(page);
  scScrollBox_LastInboundConnList_->setObjectName(QStringLiteral("scScrollBox_LastInboundConnList"));
  scScrollBox_LastInboundConnList_->setWidgetResizable(true);
  scScrollBox_LastInboundConnList_->setFrameShape(QFrame::NoFrame);
  scScrollBox_LastInboundConnList_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The list goes in before the layout's last entry, which stays last: with 3 entries the index is
  // 2, between the second and the third. In an empty layout the index is -1, which Qt takes as
  // "append".
  if (home) home->insertWidget(home->count() - 1, scScrollBox_LastInboundConnList_);
  PopListControl_ = new QMenu(host_.Window());
  PopListControl_->setObjectName(QStringLiteral("PopListControl"));
  QAction* chat = PopListControl_->addAction(QString());
  LF_SetText(chat, QStringLiteral("Open Chat"));
  PopListControl_->addSeparator();
  QAction* close = PopListControl_->addAction(QString());
  LF_SetText(close, QStringLiteral("Close Connection"));
  // The selected ID may belong to a controller that has left since it was pressed, so it is looked
  // up again in the session engine. Chat opens only for the three device codes below; for others
  // the menu entry does nothing.
  connect(chat, &QAction::triggered, this, [this] {
    const QString id = SF_RemoveSpaces(_idControlSelectedinList);
    const auto s = Session();
    TControlRef c;
    if (!s || !s->GetControls().TryGetControl(id, c)) return;
    const QString device = c->GetDevice();
    if (device == QLatin1String("PC") || device == QLatin1String("MAC") || device == QLatin1String("LNX"))
      GF_OpenChat(id);
  });
  connect(close, &QAction::triggered, this, [this] {
    const QString id = SF_RemoveSpaces(_idControlSelectedinList);
    // The selection is cleared before the question is asked, and the local copy is what gets
    // disconnected. A press on another item while the dialog is open cannot change the target, and
    // a second "Close Connection" without a new press does nothing.
    _idControlSelectedinList.clear();
    if (id.isEmpty()) return;
    if (MU_ShowConfirm(QStringLiteral("Control disconnect"),
                       QStringLiteral("Are you sure you want to close the incoming connection by @1 ?"),
                       {SF_FormatID(id)}, false, 0, true, false) == MU_mrOk)
      DisconnectControl(id, CT_TReasonsToDisconnect::toDisconnect);
  });
  connect(scScrollBox_LastInboundConnList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const auto s = Session();
    if (s && s->GetControls().Count() > 0) PopListControl_->popup(scScrollBox_LastInboundConnList_->mapToGlobal(p));
  });
}

QWidget* TIncomingRoadPart::ConnectedControllersBox() const { return scScrollBox_LastInboundConnList_; }

void TIncomingRoadPart::AddControl(const TControlRef& Control) {
  if (!Control) return;
  // A LAN address already present means the details are known, so the controller is listed at
  // once. Otherwise the look-up runs first, and ContinueAddControl follows it whatever its
  // outcome.
  if (!Control->GetIpLan().isEmpty()) {
    ContinueAddControl(Control);
    return;
  }
  // The controller's addresses and names from the server, asked off the main thread.
  QPointer<TIncomingRoadPart> self(this);
  // The task holds a QPointer instead of relying on this, because the part may be gone by the time
  // the server answers. Control is a shared reference and stays alive for the whole look-up.
  whois_.Start([self, Control] {
    // Without the answer the controller is listed with what is known of it.
    UN_Guard(QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl"), [&] {
      TRestThread rest(CT_TThreadOperation::oWhois);
      rest._id_remote = Control->GetIdRemote();
      // Waits up to 10 s on the look-up's thread. The fields are written before ContinueAddControl
      // is queued, so the history row and the list item made there already see the new names;
      // without a result the old values stay.
      if (rest.RunAndWait(10000) && rest.get_result()) {
        Control->SetIp(rest._ipaddress_public);
        Control->SetIpLan(rest._ipaddress_lan);
        Control->SetComputerName(rest._computer_name);
        Control->SetComputerDescr(rest._computer_descr);
        Control->SetOrganizzation(rest._organization_name);
      }
    });
    UN_RunOnMainThread(QPointer<QObject>(self), QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl"),
                       [self, Control] {
                         if (self) self->ContinueAddControl(Control);
                       });
  });
}

void TIncomingRoadPart::ContinueAddControl(const TControlRef& Control) {
  const auto s = Session();
  const int count = s ? s->GetControls().Count() : 0;
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] ControlConnected ") + QString::number(count));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] HideWallpaper "));
  // False skips the check for connected controllers, since this arrival is itself the reason to
  // hide. The security option still decides.
  HideWallpaper(false);
  const QString id = Control->GetIdRemote();
  GF_ShowTrayIconBalloon(trayTitle(),
                         LF_TradStr(QStringLiteral("Remote control session started by")) + QStringLiteral("*") +
                             QStringLiteral("ID: ") + SF_FormatID(id),
                         3, QStringLiteral("bi_none"));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize InsertControlAction "));
  InsertControlAction(Control, QStringLiteral("CONNECT"));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList "));
  AddControlsToVisibleList();
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] GF_CreateNewChatRoom "));
  GF_CreateNewChatRoom(id, false);
}

void TIncomingRoadPart::InsertControlAction(const TControlRef& C, const QString& Action) {
  if (!GV_UserDB || !C) return;
  UN_Guard(QStringLiteral("InsertControlAction"), [&] {
    GV_UserDB->InsertControlAction(C->GetIdRemote(), QString(), C->GetComputerName(), C->GetComputerDescr(),
                                   C->GetOrganizzation(), C->GetIp(), C->GetIpLan(), QString(), C->GetVersionRemote(),
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")), Action);
  });
}

void TIncomingRoadPart::AddControlsToVisibleList() {
  host_.WidgetsTouched();
  // With the window hidden nothing is built and the controllers keep the status SCConnected, so
  // the next call with a visible window still lists them.
  if (!host_.Window()->isVisible() || !scScrollBox_LastInboundConnList_) return;
  if (!_flowPanelControlConnected) {
    _flowPanelControlConnected = new QWidget(scScrollBox_LastInboundConnList_);
    _flowPanelControlConnected->setObjectName(QStringLiteral("_flowPanelControlConnected"));
    auto* l = new QVBoxLayout(_flowPanelControlConnected);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    // The stretch stays the last entry of the layout and pushes the items to the top. The
    // insertion below counts on it being there.
    l->addStretch(1);
    // The scroll area takes ownership of the panel here and, being resizable, fits it to its own
    // width.
    scScrollBox_LastInboundConnList_->setWidget(_flowPanelControlConnected);
  }
  const auto s = Session();
  if (!s) return;
  auto* layout = static_cast<QVBoxLayout*>(_flowPanelControlConnected->layout());
  for (const TControlRef& c : s->GetControls().ToArray()) {
    // Only controllers not yet shown get an item. Together with SetStatusOnInterface at the end of
    // the loop this makes repeated calls harmless: a controller set to SCDisplayed is passed over
    // and not listed twice.
    if (c->GetStatusOnInterface() != TControlStatusOnInterface::SCConnected) continue;
    const QString grouped = SF_FormatID(c->GetIdRemote());
    auto* item = new TFormLastConnItem(
        grouped, _flowPanelControlConnected,
        [this](TFormLastConnItem* it) {
          _idControlSelectedinList = it->_idhost;
          it->Highlight(true);
        },
        [this](const QString& shown) {
          GV_StatsPeerID.set(SF_RemoveSpaces(shown));
          if (const auto cl = Client()) cl->GetStats(SF_RemoveSpaces(shown));
        });
    item->setObjectName(QStringLiteral("FR_LastConnControlItem_") + c->GetIdRemote());
    // This is the moment the item is made, so a controller that waited for the window to become
    // visible shows that later time.
    item->scGPLabel_LastConnDate->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    const QString org = c->GetOrganizzation();
    // The organization comes first; the computer name stands in when there is none. Both may have
    // been filled by the look-up in AddControl.
    item->scGPLabel_IdRemote->setText(grouped + QStringLiteral(" - ") + (org.isEmpty() ? c->GetComputerName() : org));
    // Inserts just before the stretch: with two items and the stretch the count is 3, so the new
    // item gets index 2 and becomes the lowest one.
    layout->insertWidget(layout->count() - 1, item);
    c->SetStatusOnInterface(TControlStatusOnInterface::SCDisplayed);
  }
}

void TIncomingRoadPart::DeleteControl(const TControlRef& Control) {
  if (!Control) return;
  const QString id = Control->GetIdRemote();
  log(QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") + id);
  InsertControlAction(Control, QStringLiteral("DISCONNECT"));
  UpdateConnectedControlsState(id);
}

// unused
void TIncomingRoadPart::UpdateConnectedControlsState(const QString& ID) {
  // Reached from DeleteControl when a controller leaves, and from DisconnectControl when the
  // client knows no such peer. In both cases the file viewer, the list and the chat room are
  // cleared of this ID before the remaining controllers are counted.
  GF_SendControlDisconnectToFileViewer(ID);
  log(QStringLiteral("[UpdateConnectedControlsState]  DeleteControlFromListBox ") + ID);
  DeleteControlFromListBox(ID);
  const auto s = Session();
  // This counts the controllers of the session engine, not the items in the list. Only at zero
  // does the wallpaper come back and, if the setting asks for it, the lock follow.
  const int remaining = s ? s->GetControls().Count() : 0;
  int icon = 3;
  if (remaining > 0) {
    log(QStringLiteral("[UpdateConnectedControlsState] there are ") + QString::number(remaining) +
        QStringLiteral(" controls connected "));
  } else {
    icon = 0;
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlDeleteControl] ShowWallpaper "));
    host_.ShowWallpaper();
    if (GV_bBlockScreenOnEndSession.load()) LockAtSessionEnd();
  }
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlDeleteControl] GF_ShowTrayIconBalloon "));
  GF_ShowTrayIconBalloon(trayTitle(),
                         LF_TradStr(QStringLiteral("Remote control session ended.")) + QStringLiteral("*") +
                             QStringLiteral("ID: ") + SF_FormatID(ID),
                         icon, QStringLiteral("bi_none"));
}

void TIncomingRoadPart::LockAtSessionEnd() {
  // After the removals queued before it: the item of the controller that left is gone then.
  OnMain(QStringLiteral("LockAtSessionEnd"), [this] {
    if (_flowPanelControlConnected) {
      // The items still listed decide, not the engine's count: one remaining item is enough to
      // leave the session unlocked. The cast is needed because the panel's children also include
      // its layout. If the panel was never built, nothing is listed and the lock goes ahead.
      for (QObject* child : _flowPanelControlConnected->children()) {
        if (dynamic_cast<TFormLastConnItem*>(child)) {
          log(QStringLiteral("[LockAtSessionEnd] controllers still listed: no lock"));
          return;
        }
      }
    }
    QString why;
    if (host_.LockWorkStation(why)) {
      log(QStringLiteral("[LockAtSessionEnd] LockWorkStation"));
      return;
    }
    log(QStringLiteral("[LockAtSessionEnd] LockWorkStation err : ") + why, true);
  });
}

void TIncomingRoadPart::DeleteControlFromListBox(const QString& ID) {
  // Widgets may be touched on the main thread only, so a call from elsewhere queues the whole
  // method again and returns. The chat room is therefore closed there too, and only once.
  if (!UN_IsMainThread()) {
    UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.DeleteControlFromListBox"),
                       [this, ID] { DeleteControlFromListBox(ID); });
    return;
  }
  if (!ID.isEmpty()) {
    log(QStringLiteral("[DeleteControlFromListBox] ") + ID);
    UN_Guard(QStringLiteral("TPrimaryForm.DeleteControlFromListBox"), [&] {
      if (!_flowPanelControlConnected) return;
      // Direct children only: a QLabel is a QFrame as well, so a deep search would also collect
      // the labels inside each item.
      const auto items = _flowPanelControlConnected->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
      // Searches from the item added last and removes at most one. If an ID is listed twice, the
      // newer item goes and the older one stays.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        auto* item = dynamic_cast<TFormLastConnItem*>(*it);
        if (item && SF_RemoveSpaces(item->_idhost) == ID) {
          // Deleting the widget also takes it out of the panel and its layout, so no separate
          // removal is needed.
          delete item;
          break;
        }
      }
    });
  }
  GF_CloseChatRoom(ID);
}

// ---- disconnecting ----

void TIncomingRoadPart::DisconnectControl(const QString& ID, CT_TReasonsToDisconnect Reason) {
  UN_Guard(
      QStringLiteral("DisconnectControl"),
      [&] {
        // For a known peer the close word goes first and the call closes after it. For an unknown
        // peer there is no one to tell, so only the window's state is cleaned up. The close is
        // requested from the engine in both cases, unless the words' thread has taken it over.
        const auto s = Session();
        const auto c = Client();
        if (c && c->ContainPeer(ID)) {
          const QString word = CloseWordForReason(Reason);
          // One attempt here: the main thread never waits for a channel to open.
          uint64_t channel = 0;
          if (!word.isEmpty() && s &&
              !s->SecureSendPackToPeer(ID, TPackType::PkT_TXT, word, channel, false, QByteArray(), -1)) {
            // A channel that is not open yet may still open, unless the program ends: nothing
            // opens any more then.
            if (!GV_bAppTerminating.load() && PostCloseWord(s, ID, word)) return;
            log(QStringLiteral("[DisconnectControl]: no open channel to ") + ID + QStringLiteral(": no ") + word);
          }
          log(QStringLiteral("[DisconnectControl]: SendDataToPeer ") + word);
        } else {
          log(QStringLiteral("[DisconnectControl]: Peer not found ") + ID);
          UpdateConnectedControlsState(ID);
        }
        if (s) s->ReqCloseCall(ID);
      },
      [](const QString& Line) { log(Line); });
}

bool TIncomingRoadPart::PostCloseWord(const std::shared_ptr<TQXTCDesktopControl>& S, const QString& ID,
                                      const QString& Word) {
  // The work holds the session engine by shared pointer, so the engine outlives the wait. It also
  // uses this, which is why EndWords has to run before the part and the engines go.
  return words_.Post([this, S, ID, Word] {
    uint64_t channel = 0;
    // The result is not needed: after at most 3 s the call is closed whether or not the word got
    // through.
    S->SecureSendPackToPeer(ID, TPackType::PkT_TXT, Word, channel, false, QByteArray(), 3000);
    log(QStringLiteral("[DisconnectControl]: SendDataToPeer ") + Word);
    // The call closes off the main thread too, once the word has gone.
    OnMain(QStringLiteral("DisconnectControl"), [S, ID] { S->ReqCloseCall(ID); });
  });
}

void TIncomingRoadPart::DisconnectControlLater(const QString& ID, CT_TReasonsToDisconnect Reason) {
  const auto s = Session();
  const auto c = Client();
  const QString word = CloseWordForReason(Reason);
  // Without a peer to send to, nothing waits.
  if (!s || !c || !c->ContainPeer(ID) || word.isEmpty() || !PostCloseWord(s, ID, word)) DisconnectControl(ID, Reason);
}

void TIncomingRoadPart::SendWordToControllersLater(const QString& Word, const QString& LogPrefix) {
  const auto s = Session();
  if (!s) return;
  words_.Post([s, Word, LogPrefix] {
    // The list is read when the work runs, not when it is posted, so controllers that arrived in
    // between are told too. Each one may take up to 3 s: four without an open channel can hold
    // back the next words in the queue for 12 s.
    for (const TControlRef& control : s->GetControls().ToArray()) {
      if (!control) continue;
      uint64_t channel = 0;
      // Each controller has its own attempt, so an exception from one does not keep the word from
      // the rest.
      UN_Attempt(
          [&] {
            s->SecureSendPackToPeer(control->GetIdRemote(), TPackType::PkT_TXT, Word, channel, false, QByteArray(), 3000);
          },
          [&](const std::exception& e) {
            log(LogPrefix + QStringLiteral(": a controller not told: ") + QString::fromUtf8(e.what()), true);
          });
    }
  });
}

void TIncomingRoadPart::EndWords() {
  // The check allows repeated calls. Once closed, the queue takes no more work and later
  // disconnections use the direct way in DisconnectControl.
  if (!words_.Closed()) words_.Close(TOrderedQueue::TClose::Drop);
}

void TIncomingRoadPart::CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason) {
  UN_Guard(
      QStringLiteral("CloseAllConrtolConnection"),
      [&] {
        // Walks the array taken at the start, because disconnecting may change the engine's own
        // list during the loop.
        if (const auto s = Session())
          for (const TControlRef& c : s->GetControls().ToArray()) DisconnectControl(c->GetIdRemote(), Reason);
        log(QStringLiteral("[CloseAllConrtolConnection]  done "));
      },
      [](const QString& Line) { log(Line); });
}

void TIncomingRoadPart::HideWallpaper(bool Check) {
  const auto o = GV_SecurityOptions.get();
  const auto s = Session();
  const int controllers = s ? s->GetControls().Count() : 0;
  // Without loaded options nothing is hidden. With the option on and no controller connected,
  // Check = true leaves the wallpaper alone and Check = false hides it.
  if (o && o->AllowRemoveDesktopBackGround && (!Check || controllers > 0)) {
    log(QStringLiteral("[TPrimaryForm.HideWallpaper]"));
    GF_ShowHideWallpaper(true);
  } else {
    log(QStringLiteral("[TPrimaryForm.HideWallpaper] no hide"));
  }
}

// ---- the controllers' orders ----

void TIncomingRoadPart::ReceiveCMDAppMessage(const QString& idPeer, const QString& Msg) {
  // The text comes from the remote side, so it is bounded before it reaches the log.
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] : ") + IC_Bounded(Msg));
  const bool known = Msg == QLatin1String("CAutoUpdate") || Msg == QLatin1String("CReboot") ||
                     Msg == QLatin1String("CRebPC");
  if (!known) return;
  // Only a connected controller that may control this computer updates or restarts it.
  const auto s = Session();
  const bool controller = s && s->GetControls().IsControl(idPeer);
  std::shared_ptr<IPeer> peer;
  const auto c = Client();
  // Doubt counts as view only: without a client, or without a peer for this ID, the flag is true
  // and the order goes on to the check as one from a mere viewer.
  const bool viewOnly = !c || !c->GetPeer(idPeer, peer) || !peer || peer->GetOnlyWieving();
  if (!IC_ControllerCommandAllowed(controller, viewOnly)) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] refused ") + Msg +
            QStringLiteral(" from ") + IC_Bounded(idPeer, 16),
        true);
    return;
  }
  if (Msg == QLatin1String("CReboot")) {
    // The queued work needs only the host, so it captures that pointer. The QPointer to the part
    // drops the work if the part is gone first.
    IIncomingRoadHost* host = &host_;
    UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.RebootCorvaneRemote"),
                       [host] { host->RebootProgram(); });
  } else if (Msg == QLatin1String("CRebPC")) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] : GF_CreateCorvaneRemoteStartAtStartupTask"));
    host_.RebootPCinSafeMode();
  } else {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] CAutoUpdate: the update runs on the "
                       "server's command in this version"),
        true);
  }
}

// ---- clipboard ----

void TIncomingRoadPart::SendClipBoardTXTToPeers(const QString& Text) {
  const auto c = Client();
  const auto s = Session();
  if (c && s)
    for (const auto& peer : c->PeersList().ToArray()) {
      // The client's list can hold peers of other kinds; only controllers with an ID get the text
      // here.
      if (!peer || peer->GetIdPeer().isEmpty() || peer->GetPeerType() != TPeerType::TPType_Control) continue;
      // The peer's version and its sharing flag choose the way: the clipboard sender, a text
      // packet or nothing. The bytes are built for that way, so the two must not be mixed.
      const TClipTextRoute route = IC_ClipTextRoute(peer->GetFullversionRemote(), peer->GetShareClipboard());
      if (route == TClipTextRoute::None) continue;
      const QByteArray bytes = IC_ClipTextBytes(route, Text);
      if (route == TClipTextRoute::ClipboardSender) {
        // Each send may wait up to 3 s and the peers are served in turn, so three that do not
        // answer can hold the calling thread for 9 s.
        if (!s->SecureSendClipboardToPeer(peer->GetIdPeer(), bytes, 3000))
          log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SecureSendClipboardToPeer fails "));
      } else {
        uint64_t channel = 0;
        if (!s->SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_CLipTXT, QString(), channel, false, bytes,
                                     3000))
          log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SendClipboardToPeer fails "));
      }
    }
  // The viewers on the pipe follow this computer's own sharing option, read once for all of them,
  // while the controllers above were judged by their own flags.
  if (GV_ViewerList.Count() > 0 && ownSharesClipboard()) {
    const QString line = IC_ViewerClipTextLine(Text);
    for (const auto& v : GV_ViewerList.Entries()) v->SendLine(line);
  }
}

void TIncomingRoadPart::SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) {
  if (MSGJson.isEmpty()) return;
  const auto c = Client();
  const auto s = Session();
  if (c && s)
    for (const auto& peer : c->PeersList().ToArray()) {
      if (!peer || peer->GetPeerType() != TPeerType::TPType_Control) continue;
      bool notShareFiles = false;
      const auto bytes =
          IC_ClipFileBytes(peer->GetFullversionRemote(), peer->GetShareClipboard(), peer->GetShareFiles(),
                           peer->GetAllowJSONFileTransfer(), MSGJson, MSGJsonOLD, &notShareFiles);
      if (notShareFiles)
        log(QStringLiteral("[TPrimaryForm.SendClipBoardFileToPeers] Peer ") + peer->GetIdPeer() +
                QStringLiteral(" not share files "),
            true);
      if (!bytes) continue;
      uint64_t channel = 0;
      s->SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, *bytes, 3000);
    }
  if (GV_ViewerList.Count() > 0) {
    const QString line = IC_ViewerClipFileLine(MSGJson);
    const bool own = ownSharesClipboard();
    // Unlike the text, files are decided for each viewer, from its two flags and this computer's
    // own option.
    for (const auto& v : GV_ViewerList.Entries())
      if (IC_ViewerTakesClipFiles(v->_allowFileSharing.load(), v->_shareClipboard.load(), own)) v->SendLine(line);
  }
}

void TIncomingRoadPart::ReceiveClipboard(const std::shared_ptr<TPeer>& Sender, const QString& Format,
                                         const QString& Values) {
  UN_Guard(QStringLiteral("TPrimaryForm.RTCDesktopControlReceiveClipboard"), [&] {
    if (!Sender) return;
    QString state;
    // Nothing is taken over while the lock screen state is reported; the text returned in state is
    // not used.
    if (WF_GetLockScreenState(state)) return;
    if (!Sender->GetShareClipboard()) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] clipboard not shared with ") +
          Sender->GetIdPeer());
      return;
    }
    // The comparison is strict: 40301001 still takes the old way below, 40301002 the new one. On
    // the new way contents are first stored with setClip, and a later "READ" puts the cached
    // clipboard in place.
    if (Sender->GetFullversionRemote() > 40301001) {
      if (Format == QLatin1String("READ")) {
        GF_SetClipboardFromCache(Sender->GetDevice());
      } else {
        const QString id = Sender->GetIdPeer();
        GV_ClipBoardReceived.update([&](TClipBoardReceived& r) { r.setClip(id, Format, Values); });
      }
      return;
    }
    // On the old way only plain text is accepted; other formats are dropped.
    if (Format != QLatin1String("CLIPTXT")) return;
    // The clipboard belongs to the main thread.
    UN_RunOnMainThread(
        QPointer<QObject>(qApp), QStringLiteral("TPrimaryForm.RTCDesktopControlReceiveClipboard setClip"), [Values] {
          auto* data = new QMimeData();
          data->setData(QStringLiteral("CorvaneRemote_DataObject"), QByteArray());
          data->setText(Values);
          // The clipboard takes ownership of the data object, so it must not be deleted here.
          QGuiApplication::clipboard()->setMimeData(data);
        });
  });
}

// ---- the engines for the window's interface ----

bool TIncomingRoadPart::GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) {
  const auto c = Client();
  std::shared_ptr<IPeer> found;
  if (!c || !c->GetPeer(PeerId, found)) return false;
  // The client hands out the interface, the window needs the concrete type. On each failure the
  // method returns false and leaves the caller's Peer as it was.
  auto peer = std::dynamic_pointer_cast<TPeer>(found);
  if (!peer) return false;
  Peer = std::move(peer);
  return true;
}

bool TIncomingRoadPart::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                             uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                             int32_t MSTimeOut) {
  const auto s = Session();
  // Without a session engine the answer is false and datachannel keeps the caller's value;
  // otherwise the engine works on that same variable.
  return s && s->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data, MSTimeOut);
}
