// The session words: the text and JSON entries, the receive handlers that route messages
// onward, the host's answers about itself and the controller's rights, and the forwards to the
// clipboard and chat parts. The words themselves are dispatched by their table
// (QXTCProtocolWords, QXTCSessionWords.cpp).

#include <QStringDecoder>

#include "QXTCChatPart.h"
#include "QXTCClass.h"
#include "QXTCClipboardCodec.h"
#include "QXTCClipboardPart.h"
#include "QXTCDesktopControl.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCHostInput.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "QXTCSessionWordsOut.h"
#include "QXTCTextWordCodec.h"
#include "UN_Guard.h"

namespace cp = corvane::protocol;

namespace {

// Peers above this version with a PC take file chunks on the ordered queue.
constexpr int kVersionClipboardUtf8 = cp::kClipboardUtf8UpToVersion;

// Strict UTF-8: nothing when Bytes is not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& Bytes) {
  // Stateless makes the decoder treat its input as complete, so a character cut off at the end
  // counts as an error and is not kept for a next call. The bytes E2 82, two thirds of a euro
  // sign, therefore give nullopt.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The type must be written out as QString. decode() returns a lazy object that converts only
  // when it is assigned to a string; with auto, hasError() below would be asked before anything
  // was decoded. Empty input gives an empty text, not nullopt.
  QString text = decoder.decode(Bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Moves a text that arrived on the main thread onto the dispatcher's own thread, in the order
// of arrival; there ClientWebRTCReceiveData takes it again and dispatches it.
class TTHReceiveDataThreadOLD {
 public:
  // The job owns copies of the sender reference and the text, because it runs after the call that
  // queued it has returned. The component is held weakly, so waiting jobs do not keep it alive.
  TTHReceiveDataThreadOLD(std::weak_ptr<TQXTCDesktopControl> AControl, TPeerRef ASender, QString AData)
      : FControl(std::move(AControl)), FSender(std::move(ASender)), FData(std::move(AData)) {}
  void operator()() const {
    // The locked pointer lives until the call returns, so the component cannot be destroyed in the
    // middle of a dispatch. If it is already gone, the text is dropped.
    if (const auto control = FControl.lock()) control->ClientWebRTCReceiveData(FSender, FData);
  }

 private:
  std::weak_ptr<TQXTCDesktopControl> FControl;
  TPeerRef FSender;
  QString FData;
};

// The same for a JSON text: read again on the dispatcher's thread and handed to
// ClientWebRTCReceiveDataJSON there.
class TTHReceiveDataThread {
 public:
  // Carries the message as text and not as a parsed value, so the job shares no JSON object with
  // the thread that queued it. The price is a second parse on the worker.
  TTHReceiveDataThread(std::weak_ptr<TQXTCDesktopControl> AControl, TPeerRef ASender, QString JsonMSG)
      : FControl(std::move(AControl)), FSender(std::move(ASender)), FJsonMSG(std::move(JsonMSG)) {}
  void operator()() const {
    const auto control = FControl.lock();
    if (!control) return;
    // A text that does not parse here ends the job without a call and without a log line.
    if (const auto json = ParseProtocolJson(FJsonMSG)) control->ClientWebRTCReceiveDataJSON(FSender, *json);
  }

 private:
  std::weak_ptr<TQXTCDesktopControl> FControl;
  TPeerRef FSender;
  QString FJsonMSG;
};

}  // namespace

// State shared by the receive handlers. Plain texts and JSON texts go through the one queue Texts,
// which keeps messages of both kinds in a common order; PeerLines holds the per-peer budget for
// log lines.
struct TQXTCProtocolParts {
  TOrderedTextQueue Texts{QStringLiteral("ClientWebRTCReceiveData")};
  TPeerLogLimit PeerLines;
};

// Creates the shared state on first use. The lock covers the check and the creation, so two
// threads arriving together get the same object. The caller receives its own shared pointer and
// can go on using it after the lock is released.
std::shared_ptr<TQXTCProtocolParts> TQXTCDesktopControl::Protocol() {
  std::lock_guard lock(FProtocolLock);
  if (!FProtocol) FProtocol = std::make_shared<TQXTCProtocolParts>();
  return FProtocol;
}

// Builds the parts that the forwards below rely on, so it has to run before any of them. It also
// has to run once a shared_ptr owns the component: inside the constructor weak_from_this() would
// be empty, and the chat part could then never lock it.
void TQXTCDesktopControl::InitProtocol() {
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  FWordsOut = std::make_unique<TQXTCSessionWordsOut>(
      *this, FControls,
      TQXTCSessionWordsOut::TCallbacks{[this](const QString& id) { return PeerAcceptJSON(id); }, GuardLog()});
  // One classifier for both parts: the clipboard and chat parts each get a copy, so they judge a
  // sender by the same rules as the handlers in this class.
  const auto classify = [this](const TPeerRef& Sender) { return ClassifySender(Sender); };
  FClipboard = std::make_unique<TQXTCClipboardPart>(
      *this, FClock, FMainThread,
      TQXTCClipboardPart::TCallbacks{
          [this](const TPeerRef& p, const QString& f, const QString& v) { OnReceiveClipboard.Raise(p, f, v); },
          [this] { return OnReceiveClipboard.Assigned(); }, classify, [this] { return GetStopAllThread(); }});
  // The last callback gives the chat part an owning pointer, or null once the component is gone.
  // While the part holds it, the component stays alive. The other callbacks use a bare this and do
  // not protect it in that way.
  FChat = std::make_unique<TQXTCChatPart>(
      *this, TQXTCChatPart::TCallbacks{
                 [this](const QString& id, const QString& msg) { OnReceiveChatMessage.Raise(id, msg); },
                 [this] { return OnReceiveChatMessage.Assigned(); }, classify, [this] { return Client() != nullptr; },
                 [weak]() -> std::shared_ptr<void> { return weak.lock(); }});
}

// The returned function captures a bare this, so whoever stores it must not call it after the
// component's end.
TGuardLog TQXTCDesktopControl::GuardLog() {
  return [this](const QString& Line) { WriteLog(Line, true, false); };
}

void TQXTCDesktopControl::SetShareClipboard(bool Value) { FClipboard->SetShare(Value); }
bool TQXTCDesktopControl::ShareClipboard() { return FClipboard->Share(); }
QString TQXTCDesktopControl::ClipboardOnLogon() { return FClipboard->ClipboardOnLogon(); }

// ---- Who sent a word -----------------------------------------------------------------------

TQXTCDesktopControl::TWordSender TQXTCDesktopControl::ClassifySender(const TPeerRef& Sender) {
  // Turns a peer into flags that build on each other: MayControl needs Control, and Files needs
  // MayControl. A listed controller that only watches but has file sharing switched on gets
  // Control true, MayControl false and therefore Files false. A null sender returns the untouched
  // starting value.
  TWordSender s;
  if (!Sender) return s;
  s.Id = Sender->GetIdPeer();
  const TPeerType type = Sender->GetPeerType();
  // Calling itself a control is not enough: the peer's id must also be in the list of controls.
  // The host flag below rests on the peer type alone.
  s.Control = type == TPeerType::TPType_Control && FControls.IsControl(s.Id);
  s.Host = type == TPeerType::TPType_Host;
  s.MayControl = s.Control && !Sender->GetOnlyWieving();
  s.Files = s.MayControl && Sender->GetShareFiles();
  return s;
}

// Goes through LogFromPeer and not straight to WriteLog, so a peer that keeps sending refused
// words cannot fill the log.
void TQXTCDesktopControl::LogRefused(const QString& id, const QString& Word, const char* Why) {
  LogFromPeer(id,
              QStringLiteral("[ClientWebRTCReceiveData] refused ") + Word + QStringLiteral(" from ") + id +
                  QStringLiteral(" (") + QLatin1String(Why) + QLatin1Char(')'),
              false);
}

void TQXTCDesktopControl::LogFromPeer(const QString& id, const QString& Line, bool Error) {
  // One call gives two separate answers: whether this line may be written, and how many earlier
  // lines were held back. The time comes from the steady clock, so a change of the system time
  // does not disturb the limit.
  const auto d = Protocol()->PeerLines.Admit(id, FClock->steadyMs());
  // The summary comes before the current line and does not depend on d.Write, so the count is
  // reported even when the new line itself is held back.
  if (d.LeftOut > 0)
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] %1 lines caused by %2 left out in the last minute")
                 .arg(d.LeftOut)
                 .arg(id),
             false, true);
  if (d.Write) WriteLog(Line, Error, true);
}

// ---- Texts -----------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveData(const TPeerRef& Sender, const QString& Data) {
  // Entry for every text, tried as JSON first. JSON goes to its own handler, JSON nested too
  // deeply is dropped, and the rest is taken as a plain word. On the main thread the word is
  // queued; the job calls this method again from the worker, where the thread check sends it on to
  // DispatchText, so it is not queued twice.
  if (!Sender) return;
  UN_Guard(
      QStringLiteral("ClientWebRTCReceiveData"),
      [&] {
        cp::TJsonRefusal refusal = cp::TJsonRefusal::None;
        if (const auto json = ParseProtocolJson(Data, &refusal)) return ClientWebRTCReceiveDataJSON(Sender, *json);
        // Only this refusal ends the message. Text refused for another reason may simply not be
        // JSON, so it falls through to the plain words.
        if (refusal == cp::TJsonRefusal::TooDeep)
          return LogFromPeer(Sender->GetIdPeer(),
                             QStringLiteral("[ClientWebRTCReceiveData] JSON of ") + Sender->GetIdPeer() +
                                 QStringLiteral(" dropped: ") + QString::fromStdString(cp::JsonRefusalText(refusal)),
                             true);
        if (!IsMainThread()) return DispatchText(Sender, Data);
        // Off the main thread, in the order of arrival.
        if (!Protocol()->Texts.Post(TTHReceiveDataThreadOLD(weak_from_this(), Sender, Data)))
          LogFromPeer(Sender->GetIdPeer(),
                      QStringLiteral("[ClientWebRTCReceiveData] queue full, text of ") + Sender->GetIdPeer() +
                          QStringLiteral(" dropped"),
                      true);
      },
      GuardLog());
}

void TQXTCDesktopControl::DispatchText(const TPeerRef& Sender, const QString& Data) {
  TQXTCSessionWords::DispatchText(*this, Sender, Data);
}

// ---- JSON --------------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveDataJSON(const TPeerRef& Sender, const nlohmann::ordered_json& Data) {
  // Works on both sides of the queue. On the main thread the value is turned back into text, since
  // Data is only a reference that may not outlive this call, and posted; the job parses it and
  // enters here again off the main thread, where it is dispatched.
  if (!Sender) return;
  if (IsMainThread()) {
    if (!Protocol()->Texts.Post(TTHReceiveDataThread(weak_from_this(), Sender, ProtocolJsonText(Data))))
      LogFromPeer(Sender->GetIdPeer(), QStringLiteral("[ClientWebRTCReceiveDataJSON] queue full"), true);
    return;
  }
  TQXTCSessionWords::DispatchJson(*this, Sender, Data);
}

// ---- Messages routed onward ---------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveDesktopEvent(const TPeerRef& Sender, const QByteArray& Data) {
  // Queues an input event only for a controller that may control, yet raises TPE_DeskEvent for one
  // that only watches as well. Text that is not valid UTF-8 returns early and does neither.
  if (!Sender || Data.isEmpty()) return;
  try {
    const TWordSender from = ClassifySender(Sender);
    if (!from.Control) return LogRefused(from.Id, QStringLiteral("desktop event"), "unknown sender");
    if (from.MayControl) {
      const auto text = strictUtf8(Data);
      if (!text) {
        LogFromPeer(from.Id, QStringLiteral("[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: ") + from.Id, true);
        return;
      }
      {
        // The lock covers just this assignment and is released before the event is queued, so the
        // queue is never entered with FTextLock held.
        std::lock_guard lock(FTextLock);
        FIDControlLastAction = from.Id;
      }
      DesktopEventQueue().DoEvent(*text, from.Id, false);
    }
    // A separate try for the listeners: the event is already queued at this point, and an
    // exception from a handler is logged under its own name.
    try {
      OnPeerEvent.Raise(from.Id, TPerrEvent::TPE_DeskEvent);
    } catch (const std::exception& e) {
      LogEx(QStringLiteral("[ClientWebRTCReceiveDesktopEvent] _OnPeerEvent: "), e);
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveDesktopEvent] EX "), e);
  }
}

void TQXTCDesktopControl::ClientWebRTCReceiveDataByte(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Sender) return;
  try {
    // The version must be strictly above the constant, so a peer exactly at it still counts as
    // old. The device condition belongs to the version test only: a peer that allows JSON file
    // transfer takes the new way whatever its version or device.
    const bool newWay = (Sender->GetFullversionRemote() > kVersionClipboardUtf8 &&
                         Sender->GetDevice() == QLatin1String("PC")) ||
                        Sender->GetAllowJSONFileTransfer();
    FNewProcedure = newWay;
    // Only the old way leaves the main thread here. The new way goes on below even on the main
    // thread, because its chunks are handed to a worker anyway. The one-shot takes its own copies
    // of Sender and Data, as this call returns before it runs.
    if (!newWay && IsMainThread()) {
      const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
      FOneShots.Start(QStringLiteral("ClientWebRTCReceiveDataByte"), [weak, Sender, Data] {
        if (const auto self = weak.lock()) self->DoWriteChunkReceived(Sender, Data);
      });
      return;
    }
    // The file transfer reads the chunk; a current peer's chunks are written in arrival order
    // on its chunk worker.
    const auto from = ChunkSender(Sender);
    // Without an accepted sender the transfer is not even asked for, and the null pointer skips
    // the next line. The refusal was already logged by ChunkSender.
    const auto transfer = from ? getFileTransfer() : nullptr;
    // Caller is reached only by an old peer off the main thread, since its main-thread case
    // returned above.
    if (transfer) transfer->HandleChunkPacket(*from, Data, newWay ? TChunkThread::ChunkWorker : TChunkThread::Caller);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveDataByte] EX "), e);
  }
}

// Accepts a listed control or a host and returns its id; for the rest it logs the refusal and
// returns nullopt, which tells the caller to drop the chunk.
std::optional<QString> TQXTCDesktopControl::ChunkSender(const TPeerRef& Sender) {
  const TWordSender from = ClassifySender(Sender);
  if (from.Control || from.Host) return from.Id;
  LogRefused(from.Id, QStringLiteral("file chunk"), "unknown sender");
  return std::nullopt;
}

// ---- The host describes itself ---------------------------------------------------------------

QString TQXTCDesktopControl::GUIStatusText() { return TQXTCSessionWordsOut::GUIStatusText(); }
bool TQXTCDesktopControl::SendWord(const QString& idPeer, const QString& Text) {
  return FWordsOut->SendWord(idPeer, Text);
}
void TQXTCDesktopControl::SendGUIStatus(const QString& idPeer) { FWordsOut->SendGUIStatus(idPeer); }
void TQXTCDesktopControl::SendHostInfo(const QString& idPeer) { FWordsOut->SendHostInfo(idPeer); }

// Three neighbouring bools: their order must match EncodeRights, as a swap would compile and send
// the wrong rights.
QString RightsText(bool OnlyWieving, bool ShareFiles, bool PrivateMode) {
  return cp::EncodeRights(OnlyWieving, ShareFiles, PrivateMode);
}

bool TQXTCDesktopControl::SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles, bool PrivateMode) {
  return FWordsOut->SendRigthsToControl(id, OnlyWieving, ShareFiles, PrivateMode);
}
bool TQXTCDesktopControl::SendPrivateModeStatus(const QString& idPeer, const QString& Value) {
  return FWordsOut->SendPrivateModeStatus(idPeer, Value);
}
void TQXTCDesktopControl::SendPrivateModeStatusToControls(const QString& Value) {
  FWordsOut->SendPrivateModeStatusToControls(Value);
}
bool TQXTCDesktopControl::SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) {
  return FWordsOut->SendLogonInfoStatusMessage(idPeer, Value);
}
void TQXTCDesktopControl::SendLoginCMD(const QString& idHost, const QString& Username, const QString& Passwrod) {
  FWordsOut->SendLoginCMD(idHost, Username, Passwrod);
}
// LogOrigin may be null, as the back and recents words below show; the others pass their own name.
void TQXTCDesktopControl::SendDeviceWord(const TPeerRef& Peer, const char* Word, const char* LogOrigin) {
  FWordsOut->SendDeviceWord(Peer, Word, LogOrigin);
}

void TQXTCDesktopControl::SendRotateScreen(const TPeerRef& P) { SendDeviceWord(P, "|rotate|", "[SendRotateScreen]"); }
void TQXTCDesktopControl::SendLockToDevice(const TPeerRef& P) { SendDeviceWord(P, "|lockdc|", "[SendLockToDevice]"); }
void TQXTCDesktopControl::SendBackToDevice(const TPeerRef& P) { SendDeviceWord(P, "|backdc|", nullptr); }
void TQXTCDesktopControl::SendRecentsToDevice(const TPeerRef& P) { SendDeviceWord(P, "|recentsdc|", nullptr); }
void TQXTCDesktopControl::SendVolumeUpToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|volumeupdc|", "[SendVolumeUpToDevice]");
}
void TQXTCDesktopControl::SendVolumeDownToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|volumedowndc|", "[SendVolumeDownToDevice]");
}
void TQXTCDesktopControl::SendPowerToDevice(const TPeerRef& P) { SendDeviceWord(P, "|powerdc|", "[SendPowerToDevice]"); }
void TQXTCDesktopControl::SendSettingsToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|settingsdc|", "[SendSettingsToDevice]");
}
void TQXTCDesktopControl::SendHomeToDevice(const TPeerRef& P) { SendDeviceWord(P, "|homedc|", "[SendHomeToDevice]"); }

// ---- Clipboard -----------------------------------------------------------------------------------

QByteArray TQXTCDesktopControl::GetClibBoard() {
  // Declared outside the guarded work and empty from the start, so there is something to return
  // even if the work never reaches the assignment.
  QByteArray text;
  UN_Guard(QStringLiteral("GetClibBoard"), [&] { text = FClipboard->ReadLocal(); }, GuardLog());
  return text;
}

bool TQXTCDesktopControl::SendClipboardText(const QString& idPeer, const QString& Text) {
  // Starts as false, so only a completed SendText can report success. The guard carries the same
  // name as the one in DoSendClipboard, so the name alone does not tell the two apart.
  bool sent = false;
  UN_Guard(QStringLiteral("DoSendClipboard"), [&] { sent = FClipboard->SendText(idPeer, Text); }, GuardLog());
  return sent;
}

void TQXTCDesktopControl::DoSendClipboard(const QString& idPeer) {
  UN_Guard(QStringLiteral("DoSendClipboard"), [&] { FClipboard->SendLocal(idPeer); }, GuardLog());
}

void TQXTCDesktopControl::DoOnReceiveClipboard(const QString& idPeer, const QString& ClipboardFormat) {
  UN_Guard(QStringLiteral("DoOnReceiveClipboard"), [&] { FClipboard->RaiseFor(idPeer, ClipboardFormat); }, GuardLog());
}

// Unlike its neighbours this runs without a guard, so an exception from the part reaches the
// caller.
bool TQXTCDesktopControl::SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int MSTimeOut) {
  return FClipboard->SendPieces(idPeer, data, MSTimeOut);
}

void TQXTCDesktopControl::SendActiveSpecialPaste(const TPeerRef& Peer) { FClipboard->SendActiveSpecialPaste(Peer); }

void TQXTCDesktopControl::ClientWebRTCReceiveClipBoard(const TPeerRef& Sender, const QByteArray& Data) {
  UN_Guard(QStringLiteral("ClientWebRTCReceiveClipBoard"), [&] { FClipboard->ReceiveText(Sender, Data); }, GuardLog());
}

void TQXTCDesktopControl::ClientWebRTCReceiveClipboardHDROP(const TPeerRef& Sender, const QByteArray& Data) {
  UN_Guard(QStringLiteral("ClientWebRTCReceiveClipboardHDROP"), [&] { FClipboard->ReceiveFiles(Sender, Data); },
           GuardLog());
}

// ---- Chat -----------------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveChatMessage(const TPeerRef& Sender, const QByteArray& Data) {
  UN_Guard(QStringLiteral("ClientWebRTCReceiveChatMessage"), [&] { FChat->Receive(Sender, Data); }, GuardLog());
}

void TQXTCDesktopControl::SendChatMessage(const QString& idDest, const QString& Msg) { FChat->Send(idDest, Msg); }
