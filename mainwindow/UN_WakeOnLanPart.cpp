// The window's side of wake-on-LAN (see UN_WakeOnLanPart.h).

#include "UN_WakeOnLanPart.h"
#include "UN_PeerMessageRouter.h"

#include <QPointer>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_IncomingConnection.h"
#include "UN_LanguageFunction.h"
#include "UN_PagesParts.h"
#include "UN_RemoteElevation.h"
#include "UN_SessionRelays.h"
#include "UN_ThreadKit.h"

namespace {
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }
QString tr_(const char* Text) { return LF_TradStr(QString::fromUtf8(Text)); }
}  // namespace

// The group created here holds the local runs that wakeonlan starts. The queue for peer requests
// is left empty until the first "wol" arrives.
TWakeOnLanPart::TWakeOnLanPart(IPagesHost& Host)
    : host_(Host), runs_(std::make_unique<TTaskGroup>(QStringLiteral("TPrimaryForm.wakeonlan"))) {}

// Runs and queued requests capture this part, so they have to end before its members are
// destroyed.
TWakeOnLanPart::~TWakeOnLanPart() { Stop(); }

// From another thread the call only queues itself again and returns at once, so everything below
// the check runs on the main thread.
void TWakeOnLanPart::wakeonlan(const QString& macaddresses, bool showmessages) {
  if (!UN_IsMainThread()) {
    // The settings store and the bar belong to the main thread.
    UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.wakeonlan"),
                       [this, macaddresses, showmessages] { wakeonlan(macaddresses, showmessages); });
    return;
  }
  log(QStringLiteral("[TPrimaryForm.wakeonlan] - macaddresses: ") + macaddresses, true);
  // A list of separators alone, such as "||", splits into nothing and ends here. This has to come
  // before the bar is shown, because only QueryFinished hides it again.
  if (macaddresses.isEmpty() || macaddresses.split(QLatin1Char('|'), Qt::SkipEmptyParts).isEmpty()) return;
  if (showmessages) host_.ShowThreadBar();
  // The target is read here: the settings store belongs to the thread that opened it.
  const TWolTarget target = WOL_Target();
  QPointer<QObject> self(this);
  runs_->Start([this, self, macaddresses, showmessages, target] {
    int result = 0;
    // If the wake throws, result keeps its 0, so the run counts as unsuccessful by either value.
    const bool failed = UN_Guard(QStringLiteral("TPrimaryForm.wakeonlan"),
                                 [&] { result = WOL_WakeList(macaddresses, target); });
    if (!showmessages) return;
    UN_RunOnMainThread(self, QStringLiteral("TPrimaryForm.QueryFinished"),
                       [this, result, failed] { QueryFinished(result, failed); });
  });
}

void TWakeOnLanPart::QueryFinished(int Result, bool Failed) {
  if (Failed || Result != 1)
    MU_ShowWarning(tr_("Wake-on-lan"), tr_("Unable to identify the computer on your lan"));
  else
    MU_ShowInfo(tr_("Wake-on-lan"), tr_("Wake-On-Lan command sent to the computer"));
  host_.HideThreadBar();
  // Counted last, after the box and the hiding of the bar, so whoever sees the number rise knows
  // that both are done.
  ++WolRunsFinished;
}

// Gathers what belongs to the main thread, packs it with the other steps into hooks, and leaves
// the request to the worker, where RE_ReceiveWol uses them.
void TWakeOnLanPart::ReceiveWolFromPeer(const QString& From, const TSignalJson& Payload) {
  // Read here, on the main thread: whether the sender controls this computer now and where
  // the packets go (the settings store belongs to this thread).
  const bool controller = host_.IsConnectedController(From);
  const TWolTarget target = WOL_Target();
  QPointer<QObject> self(this);
  TWolHooks h;
  h.SameAccount = [](const QString& Id) { return WOL_IsAccountComputer(Id); };
  // The Id passed in is ignored: the answer is the one taken for From on arrival, even if the
  // request waits before it runs.
  h.IsConnectedController = [controller](const QString&) { return controller; };
  h.Wake = [target](const QString& Macs) {
    const bool sent = WOL_WakeList(Macs, target) == 1;
    if (!sent) GF_WriteLog(QStringLiteral("[TPrimaryForm.wakeonlan] no wake-on-LAN packet sent for ") + Macs, true);
    return sent;
  };
  // The hook is called on the worker, while the socket is written from the main thread, hence the
  // hop.
  h.SendText = [this, self](const QString& Text) {
    UN_RunOnMainThread(self, QStringLiteral("TPrimaryForm.ReceiveWol"), [this, Text] { host_.SendToSocketServer(Text); });
  };
  h.OwnValues = IC_OwnSignalValues;
  // The account's computers are asked from the REST API: off the main thread.
  std::lock_guard<std::mutex> lock(lock_);
  // Creating the queue and posting to it share one lock, so Stop cannot take the queue away
  // between the two.
  if (!peerWol_)
    peerWol_ = std::make_unique<TOrderedQueue>(QStringLiteral("TPrimaryForm.ReceiveWol"), nullptr, kMaxWaitingPeerWol);
  if (!peerWol_->Post([From, Payload, h] { RE_ReceiveWol(From, Payload, h); }))
    log(QStringLiteral("[TPrimaryForm.ReceiveWol] wol from ") + IC_Bounded(From, 16) + QStringLiteral(" dropped: ") +
            QString::number(kMaxWaitingPeerWol) + QStringLiteral(" wait already"),
        true);
}

// Gives 0 before the first request and again after Stop has taken the queue.
std::size_t TWakeOnLanPart::PeerWolPending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return peerWol_ ? peerWol_->Pending() : 0;
}

void TWakeOnLanPart::WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                               const QString& idtowol) {
  if (ipaddress_public.isEmpty() || ipaddress_lan.isEmpty() || idtowol.isEmpty()) return;
  UN_Guard(QStringLiteral("TPrimaryForm.WakeOnLanAddBookCardClick"), [&] {
    QPointer<QObject> self(this);
    // A sender set in WolSend replaces the default one below.
    TWolSend send = WolSend;
    if (!send)
      // Through the window's sender of "wol", which remembers whom it asked to answer: only
      // their "wolok" is shown.
      send = [this, self, idtowol](const QString& To, const QString& Payload) {
        // Parsing without exceptions turns malformed text into a value that is no object, so it is
        // dropped on the next line.
        const TSignalJson p = TSignalJson::parse(Payload.toStdString(), nullptr, false);
        if (!p.is_object()) return;
        const QString macs = SP_Str(p, "mac_addresses");
        const bool answer = SP_Str(p, "giveSocketMsgBack") == QLatin1String("1");
        UN_RunOnMainThread(self, QStringLiteral("TPrimaryForm.WakeOnLanAddBookCardClick"),
                           [this, To, idtowol, macs, answer] { host_.SendWakeOnLanRequest(To, idtowol, macs, answer); });
      };
    auto th = std::make_unique<TTHWakeOnLanOverWan>(ipaddress_public, ipaddress_lan, idtowol, host_.Clock(), send);
    th->Start();
    std::lock_guard<std::mutex> lock(lock_);
    // The started object stays owned here until Stop, even when its work has long finished.
    overWan_.push_back(std::move(th));
  });
}

void TWakeOnLanPart::RegisterPeerTypes(TPeerMessageRouter& Router) {
  Router.Route(QStringLiteral("wol"), TPeerMessageRouter::TSender::Anyone,
               [this](const TPeerEnvelope& M) { ReceiveWolFromPeer(M.From, M.Payload()); });
}

// Both owners are emptied under the lock but waited for outside it, so PeerWolPending is not held
// up meanwhile. A second call, as from the destructor, finds them empty.
void TWakeOnLanPart::Stop() {
  std::vector<std::unique_ptr<TTHWakeOnLanOverWan>> wan;
  std::unique_ptr<TOrderedQueue> peerWol;
  {
    std::lock_guard<std::mutex> lock(lock_);
    wan.swap(overWan_);
    peerWol.swap(peerWol_);
  }
  // What other computers asked and is still waiting is dropped; the one in hand completes.
  if (peerWol) peerWol->Close(TOrderedQueue::TClose::Drop);
  // Every one is told to end before any is destroyed, so their endings overlap instead of adding
  // up.
  for (auto& t : wan) t->Terminate();
  runs_->JoinAll();
  wan.clear();
}
