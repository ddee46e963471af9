/*
 * Moves clipboard text between this computer and its peers, and turns what peers send into calls
 * of the owner's Raise callback. Outgoing text goes from ReadLocal on the main thread to SendText,
 * which picks a single packet or SendPieces by the peer's version. Incoming packets pass Admit
 * before they are decoded and raised. Peers are looked up by id at each step, because one can
 * vanish between two calls. FLock guards just the log-on text, and no callback runs under it.
 */
#include "QXTCClipboardPart.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "QXTCClipboardCodec.h"
#include "QXTCGlobalConstants.h"
#include "QXTCTextWordCodec.h"
#include "QXTCThreads.h"
#include "RTCTPeerClass.h"

namespace cp = corvane::protocol;

namespace {
constexpr int kWordSendTimeoutMs = 3000;
constexpr int kClipboardRetryMs = 50;

// The states in which SendPieces gives up at once. In other states, such as a connection still
// being set up, a refused piece is tried again.
bool gone(TPeerConnectionStatus Status) {
  return Status == TPeerConnectionStatus::pcCLOSED || Status == TPeerConnectionStatus::pcDISCONNECTED ||
         Status == TPeerConnectionStatus::pcFAILED;
}
}  // namespace

// Context and MainThread are kept as references and must outlive this object. The four callbacks
// are called without a test for empty, so each must be set: an empty std::function throws when
// called.
TQXTCClipboardPart::TQXTCClipboardPart(ISessionPartContext& Context, std::shared_ptr<corvane::platform::Clock> Clock,
                                       TMainThreadCaller& MainThread, TCallbacks Callbacks)
    : FContext(Context), FClock(std::move(Clock)), FMainThread(MainThread), FCallbacks(std::move(Callbacks)) {}

QString TQXTCClipboardPart::ClipboardOnLogon() {
  std::lock_guard lock(FLock);
  return FClipboardOnLogon;
}

void TQXTCClipboardPart::SetClipboardOnLogon(const QString& Text) {
  std::lock_guard lock(FLock);
  FClipboardOnLogon = Text;
}

// The lambda writes to a local by reference, so Call has to return only after the lambda has run.
QByteArray TQXTCClipboardPart::ReadLocal() {
  QByteArray out;
  // The clipboard lives on the main thread.
  FMainThread.Call([&] {
    // Qt's clipboard needs a QGuiApplication. Under a plain QCoreApplication the result stays
    // empty, which SendLocal takes as nothing to send.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (const QClipboard* clipboard = QGuiApplication::clipboard())
      out = clipboard->text(QClipboard::Clipboard).toUtf8();
  });
  return out;
}

// False for an unknown peer or an empty text. The unpieced form gets one attempt, while the pieced
// form is retried by SendPieces.
bool TQXTCClipboardPart::SendText(const QString& idPeer, const QString& Text) {
  const auto peer = FContext.GetPeer(idPeer);
  if (!peer || Text.isEmpty()) return false;
  const auto packet = cp::EncodeClipboardText(peer->GetFullversionRemote(), Text);
  if (!packet.Pieced) return peer->SendClipboard(packet.Bytes);
  // Current peers read "4" with a two-byte tag as UTF-16LE: the pieced form serves them
  // for texts of any length.
  return SendPieces(idPeer, packet.Bytes, kWordSendTimeoutMs);
}

void TQXTCClipboardPart::SendLocal(const QString& idPeer) {
  // Tested before ReadLocal to spare a trip to the main thread for an unknown peer. SendText looks
  // the peer up again, as it may have left meanwhile.
  if (!FContext.GetPeer(idPeer)) return;
  const QByteArray text = ReadLocal();
  if (!text.isEmpty()) SendText(idPeer, QString::fromUtf8(text));
}

// Pieces go out strictly in order, and the next one starts only when the peer has taken the
// current one. False can therefore mean that the first pieces have already gone out; they are not
// taken back.
bool TQXTCClipboardPart::SendPieces(const QString& idPeer, const QByteArray& Data, int MSTimeOut) {
  const auto peer = FContext.GetPeer(idPeer);
  if (!peer || Data.isEmpty()) return false;
  for (qsizetype i = 0, n = cp::ClipboardPieceCount(Data); i < n; ++i) {
    bool last = false;
    const QByteArray piece = cp::ClipboardPiece(Data, i, last);
    // The time limit starts anew for each piece, so MSTimeOut bounds one piece and not the whole
    // text: three slow pieces at 3000 ms can take more than 9 seconds.
    const std::int64_t start = FClock->steadyMs();
    for (;;) {
      if (gone(peer->GetConnectionStatus())) {
        FContext.WriteLog(QStringLiteral("[TQXTCDesktopControl.SecureSendClipboardToPeer] peer disconnected "), true,
                          false);
        return false;
      }
      QString error;
      const bool sent = peer->SednClipboardEX(piece, last, error);
      if (!error.isEmpty())
        FContext.WriteLog(QStringLiteral("[TQXTCDesktopControl.SecureSendClipboardToPeer] Err ") + error, true, false);
      if (sent) break;
      // Tested after the attempt, so each piece is tried at least once on a live connection. With
      // a limit of 3000, instant refusals and exact 50 ms sleeps, the attempt at 3000 ms is still
      // followed by one at 3050, which is the last.
      if (FClock->steadyMs() - start > MSTimeOut || FCallbacks.Stopping()) return false;
      FClock->sleepMs(kClipboardRetryMs);
    }
  }
  return true;
}

// The outcome of the send is dropped, so the caller does not learn of a failure.
void TQXTCClipboardPart::SendActiveSpecialPaste(const TPeerRef& Peer) {
  if (!Peer) return;
  std::uint64_t dc = 0;
  FContext.SecureSendPackToPeer(Peer->GetIdPeer(), TPackType::PkT_TXT, cp::EncodeActiveSpecialPaste(), dc, false,
                                QByteArray(), kWordSendTimeoutMs);
}

void TQXTCClipboardPart::RaiseFor(const QString& idPeer, const QString& Format) {
  if (const auto peer = FContext.GetPeer(idPeer)) FCallbacks.Raise(peer, Format, QString());
}

// Without a receiver the packet is dropped silently; the two refusals after that are logged with
// the sender's id. A sender passes when Classify marks it as either a controller or a host.
bool TQXTCClipboardPart::Admit(const TPeerRef& Sender, const QString& What) {
  if (!Sender || !FCallbacks.HasReceiver()) return false;
  const TQXTCWordSender from = FCallbacks.Classify(Sender);
  if (!from.Control && !from.Host) {
    FContext.LogRefused(from.Id, What, "unknown sender");
    return false;
  }
  if (!Share()) {
    FContext.LogRefused(from.Id, What, "clipboard not shared");
    return false;
  }
  return true;
}

void TQXTCClipboardPart::ReceiveText(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Admit(Sender, QStringLiteral("clipboard"))) return;
  // The same bytes can mean different texts, so the decoder needs the sender's version, as the
  // encoder in SendText needs the receiver's. A text that decodes to nothing raises no event.
  const QString text = cp::DecodeClipboardText(Sender->GetFullversionRemote(), Data);
  if (!text.isEmpty()) FCallbacks.Raise(Sender, QString(GC_CLIPTXT), text);
}

void TQXTCClipboardPart::ReceiveFiles(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Admit(Sender, QStringLiteral("clipboard files"))) return;
  // Raised whatever the decoder returns, an empty list included, unlike ReceiveText.
  FCallbacks.Raise(Sender, QString(GC_CLIPFILE), cp::DecodeClipboardFiles(Data));
}

void TQXTCClipboardPart::OnGetClip(const QString& idPeer) { SendLocal(idPeer); }

void TQXTCClipboardPart::OnGetClipFiles(const QString& idPeer) {
  if (FContext.GetPeer(idPeer)) FContext.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: idPeer: ") + idPeer, false, false);
}

void TQXTCClipboardPart::OnSignal(const QString& idPeer, const QString& Word) {
  const auto peer = FContext.GetPeer(idPeer);
  if (!peer) {
    if (Word == QLatin1String("DOSPEPASTE"))
      FContext.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: (DOSPEPASTE) peer null: ") + idPeer, true, false);
    return;
  }
  // Only "RECBR" becomes "READ". Any other word, "DOSPEPASTE" included, is raised as "ACSPEPASTE",
  // so the receiver cannot tell the two paste words apart.
  FCallbacks.Raise(peer, Word == QLatin1String("RECBR") ? QStringLiteral("READ") : QStringLiteral("ACSPEPASTE"),
                   QString());
}
