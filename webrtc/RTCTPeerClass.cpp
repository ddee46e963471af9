/*
 * Runs one peer connection: creates it with its data channels, sends tagged messages, and passes
 * the library's callbacks on to the client. The library knows a peer only by its context, which
 * each callback turns back into a shared reference, so a late call finds no peer instead of a dead
 * one. Outgoing messages start with a tag and pass the size check before an export gets them;
 * incoming ones are routed by their first byte to a receiver of the client. Separate locks guard
 * text fields, the channel list and frames. Exports may be unbound, so each is tested before its
 * call.
 */
#include "RTCTPeerClass.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "RTCCallbackContexts.h"
#include "RTCGlobalFunctions.h"
#include "UN_GlobalFunctions.h"
#include "WebrtcClientVcl.h"

const QString kDataChannelLabelAlphabet =
    QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");

namespace {

using TPeerContexts = TCallbackContexts<TPeer>;

// Both version limits are exclusive: a peer that reports exactly this number still counts as an
// older one.
constexpr std::int32_t kVersionClipboardTwoByteTag = 40504004;
constexpr std::int32_t kVersionJsonFileTransfer = 40704005;

// Calls a bound export; an unbound one (library not loaded) gives Fallback.
template <class F, class R, class... A>
R callOr(F fn, R Fallback, A... args) {
  return fn ? fn(args...) : Fallback;
}

}  // namespace

// ---- Unit routines --------------------------------------------------------------------------

QString GenerateRandomLabel(const QString& Alphabet) {
  // A generator per thread, seeded once: two labels of the same millisecond still differ
  // in their first character most of the time.
  thread_local std::mt19937 generator{std::random_device{}()};
  QString label;
  if (!Alphabet.isEmpty()) {
    // Both bounds are inclusive, hence the - 1; an empty alphabet would make the range invalid and
    // is skipped above.
    std::uniform_int_distribution<qsizetype> pick(0, Alphabet.size() - 1);
    label += Alphabet.at(pick(generator));
  }
  // The local time adds 17 digits, so a label is 18 characters long, or 17 with an empty alphabet.
  return label + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

QString BoolToText(bool Value) { return Value ? QStringLiteral("true") : QStringLiteral("false"); }

// One lock for the frames of all peers, created on first use.
std::mutex& TPeer::FrameLock() {
  static std::mutex lock;
  return lock;
}

// Called by the library for each frame of the remote picture. No exception may leave it, since the
// caller is library code that cannot handle one.
void RenderFrameCallback(void* arg, const std::uint8_t* frame, std::int32_t width, std::int32_t height) {
  try {
    const std::shared_ptr<TPeer> peer = TPeerContexts::Lookup(arg);
    if (!peer || peer->IsConnectionClosed()) return;
    const std::shared_ptr<IWebrtcClient> client = peer->GetClient();
    {
      // Does not wait: if another thread holds the frame lock, this picture is not copied and the
      // buffer keeps the former one, so the library's thread is not held up.
      std::unique_lock lock(TPeer::FrameLock(), std::try_to_lock);
      if (lock.owns_lock()) peer->SetFrame(frame, width, height, 4, 0);
    }
    const QString id = peer->GetIdPeer();
    // Outside the frame lock, so the client may take that lock itself. It is told of the frame
    // even when the copy was skipped.
    if (client && !id.isEmpty()) client->RenderFrame(false, false, 0, id, width, height);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[RenderFrameCallback] EX unknown"));
  }
}

// ---- Creation and destruction ---------------------------------------------------------------

TPeer::TPeer(TPrivate, const std::shared_ptr<IWebrtcClient>& AClient, const QString& AId, int AEndPoint,
             const QString& Device, TPeerType PType)
    : FClient(AClient), FId(AId), FEndPoint(AEndPoint), Fdevice(Device), FPeerType(PType) {}

// Creation takes two steps because weak_from_this and shared_from_this work only once a shared_ptr
// owns the object; Init could not run inside the constructor.
std::shared_ptr<TPeer> TPeer::Create(const std::shared_ptr<IWebrtcClient>& AClient, const QString& AId,
                                     int AEndPoint, const QString& Device, TPeerType PType) {
  auto peer = std::make_shared<TPeer>(TPrivate{}, AClient, AId, AEndPoint, Device, PType);
  peer->Init(AClient);
  return peer;
}

// The order matters: the context is registered and the observer records are filled before the
// connection is created, because the library may call back from then on. It gets the addresses of
// these members, so they must live as long as the connection.
void TPeer::Init(const std::shared_ptr<IWebrtcClient>& Client) {
  FContext = TPeerContexts::Register(weak_from_this());
  FSdpObserver = {FContext, &TPeer::PeerCreateSdpSuccess, &TPeer::PeerSetSdp};
  // Filled by position: the entries must keep the order of the record's fields. The last callback
  // is not used.
  FPcObserver = {FContext,
                 &TPeer::PeerAddStream,
                 &TPeer::PeerRemoveStream,
                 &TPeer::PeerOpenDataChannel,
                 &TPeer::PeerIceStateChanged,
                 &TPeer::PeerIceCandidate,
                 nullptr};
  FDCObserver = {FContext, &TPeer::PeerDataChannelMessage};
  FRemoteRenderer = {FContext, nullptr, &RenderFrameCallback};

  // Without a client there is no connection, no channel and no status report.
  if (!Client) return;
  FPc.store(Client->CreatePeerConnection(&FPcObserver));
  const TRtcHandle pc = FPc.load();
  // Gives 0 when there is no connection or the export is unbound. For the id "42" the first label
  // is "DataChannel_42". All channels share FDCObserver, so their messages arrive at the same
  // callback.
  auto create = [&](const char* prefix, int priority) -> TRtcHandle {
    if (!pc) return 0;
    const QByteArray label = (QString::fromLatin1(prefix) + FId).toUtf8();
    return callOr(jingle::rtc_create_datachannel, TRtcHandle{0}, pc, label.constData(), &FDCObserver,
                  std::uint8_t{1}, priority);
  };
  FDataChannel.store(create("DataChannel_", 3));
  FDataChannelDE.store(create("DataChannelDE_", 3));
  FDataChannelFB.store(create("DataChannelFB_", 0));
  FDataChannelFT.store(create("DataChannelFT_", 0));
  Client->AddLocalStreamToPeer(pc);
  // Reported last, when the handles are already stored, so that a client reacting to it finds them
  // in place.
  Client->PeerStatusChanged(shared_from_this(), TWebrtcState::CONNECTING);
}

// Teardown order: cut off the callbacks, close the listed file transfer channels, then close the
// connection.
TPeer::~TPeer() {
  // From here on the library's calls for this peer find nothing.
  TPeerContexts::Unregister(FContext);
  // The list is moved out under the lock and closed without it, so no library call runs while
  // FChannelLock is held.
  std::vector<TRtcHandle> channels;
  {
    std::lock_guard lock(FChannelLock);
    channels.swap(FileTransferDataChanel);
  }
  for (auto it = channels.rbegin(); it != channels.rend(); ++it)
    if (*it && jingle::rtc_close_datachannel) jingle::rtc_close_datachannel(*it);
  // A connection nobody closed would keep calling records that are about to go away.
  const TRtcHandle pc = FPc.load();
  // The exchange tests and sets the flag in one step, so a connection already marked closed is not
  // closed a second time.
  if (pc && !FClosed.exchange(true) && jingle::rtc_close) jingle::rtc_close(pc, 0);
}

// Only sets the mark: callbacks are ignored from now on and the destructor leaves out rtc_close,
// so the closing itself is up to the caller.
void TPeer::ConnectionClosed() { FClosed.store(true); }

// Zero also stands for no connection, a closed one or an unbound export, so it does not prove that
// the far side is active. Negative results are raised to 0.
std::int64_t TPeer::FarSideSilentMs() {
  const TRtcHandle pc = FPc.load();
  if (!pc || FClosed.load()) return 0;
  return std::max<std::int64_t>(0, callOr(jingle::rtc_get_far_side_silence, std::int64_t{0}, pc));
}

// ---- Fields ---------------------------------------------------------------------------------

QString TPeer::GetText(const QString& Field) const {
  // Returns a copy made under the lock, as another thread may be replacing the string. Field must
  // belong to this peer, whose lock is the one taken.
  std::lock_guard lock(FTextLock);
  return Field;
}

void TPeer::SetText(QString& Field, const QString& Value) {
  std::lock_guard lock(FTextLock);
  Field = Value;
}

// Collects a clipboard text that arrives in pieces; Whole is written only on Complete. With a
// limit of 10, pieces of 6 and 6 characters make 12: the cache is emptied and the second piece is
// dropped, as is every later one up to and including the last. The piece after that starts a new
// text.
TPeer::TClipboardPiece TPeer::AppendClipboardPiece(QStringView Piece, bool Last, QString& Whole) {
  std::lock_guard lock(FTextLock);
  if (FClipboardOverflow) {
    if (Last) FClipboardOverflow = false;
    return TClipboardPiece::Dropped;
  }
  if (FClipboardCache.size() + Piece.size() > kMaxClipboardCacheChars) {
    FClipboardCache = QString();
    // If the piece that breaks the limit is the last one, nothing is left to skip and the next
    // text starts at once.
    FClipboardOverflow = !Last;
    return TClipboardPiece::Dropped;
  }
  FClipboardCache.append(Piece);
  if (!Last) return TClipboardPiece::Incomplete;
  Whole = std::move(FClipboardCache);
  // A moved-from string has no promised content, so the cache is emptied explicitly for the next
  // text.
  FClipboardCache = QString();
  return TClipboardPiece::Complete;
}

// Either condition is enough: a "PC" device above the version limit, or a reported JSON version
// above 0 on any device.
bool TPeer::GetAllowJSONFileTransfer() {
  return (FFullversionRemote.load() > kVersionJsonFileTransfer && Fdevice == QLatin1String("PC")) ||
         FJSONVer.load() > 0;
}

void TPeer::SetLocalVideoTrack(TRtcHandle track) {
  FLocalVideoTrack.store(track);
  // The sender belongs to this track on the current connection, so it is looked up again with each
  // new track; 0 when the export is unbound.
  FSenderInterface.store(callOr(jingle::rtc_get_sender_for_track, TRtcHandle{0}, FPc.load(), track));
}

std::vector<TRtcHandle> TPeer::FileTransferChannels() const {
  // The caller gets a copy to walk without the lock; a handle in it may be closed meanwhile by
  // CloseDataChannel.
  std::lock_guard lock(FChannelLock);
  return FileTransferDataChanel;
}

// ---- Frame buffer ---------------------------------------------------------------------------

const std::uint8_t* TPeer::GetFrame() {
  // A foreign frame takes precedence over the peer's own buffer. The pointer holds only until the
  // next SetFrame or ClearFrame, so readers should keep FrameLock, under which RenderFrameCallback
  // writes.
  if (FForeignFrame) return static_cast<const std::uint8_t*>(FForeignFrame);
  return FFrame.empty() ? nullptr : FFrame.data();
}
int TPeer::GetFrameWidth() { return FWidth; }
int TPeer::GetFrameHeight() { return FHeight; }
std::uint64_t TPeer::GetFrameLength() { return FFRameLength; }

// Keeps the pointer without copying: the memory stays the caller's and must outlive its use here.
void TPeer::SetFrame(const void* Frame) { FForeignFrame = Frame; }

// Copies the picture into the peer's buffer without row padding. With W = 2, H = 2, Bpp = 4 and
// SrcStride = 12 a row has 8 bytes and the total is 16; the second row is read at offset 12 and
// written at offset 8. A SrcStride of 0 means unpadded rows.
void TPeer::SetFrame(const void* Frame, int W, int H, int Bpp, int SrcStride) {
  if (!Frame || W <= 0 || H <= 0 || Bpp <= 0) return;
  // Widened before multiplying, because the product of large int sizes could overflow.
  const std::uint64_t row = std::uint64_t(W) * std::uint64_t(Bpp);
  const std::uint64_t stride = SrcStride == 0 ? row : std::uint64_t(SrcStride);
  if (stride < row) return;  // rows would overlap: not a frame
  const std::uint64_t total = row * std::uint64_t(H);
  // The buffer only grows, which saves allocations when sizes alternate. FFRameLength, not the
  // vector's size, tells how many bytes belong to the picture.
  if (FFrame.size() < total) FFrame.resize(total);
  const auto* src = static_cast<const std::uint8_t*>(Frame);
  if (stride == row) {
    std::memcpy(FFrame.data(), src, total);
  } else {
    for (int y = 0; y < H; ++y) std::memcpy(FFrame.data() + row * y, src + stride * y, row);
  }
  // From here on GetFrame returns the copied picture again.
  FForeignFrame = nullptr;
  FWidth = W;
  FHeight = H;
  FBpp = Bpp;
  FStride = static_cast<int>(row);
  FFRameLength = total;
}

void TPeer::ClearFrame() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(FFrame);
  FForeignFrame = nullptr;  // never ours to free
  FWidth = FHeight = FBpp = FStride = 0;
}

// ---- Channels -------------------------------------------------------------------------------

TRtcHandle TPeer::CreateDataChannelOrdered(QString& c_label, TQXTCDataChannelPriority Priority) {
  // The caller gets the label even if the channel cannot be created; success shows in the returned
  // handle.
  c_label = GenerateRandomLabel(kDataChannelLabelAlphabet);
  const int p = static_cast<int>(Priority);
  // Values outside 1 to 3 become priority 0.
  const int priority = (p >= 1 && p <= 3) ? p : 0;
  const QByteArray label = c_label.toUtf8();
  const TRtcHandle channel = callOr(jingle::rtc_create_datachannel, TRtcHandle{0}, FPc.load(), label.constData(),
                                    &FDCObserver, std::uint8_t{1}, priority);
  // Only real handles are listed; the destructor closes those still in the list.
  if (channel) {
    std::lock_guard lock(FChannelLock);
    FileTransferDataChanel.push_back(channel);
  }
  return channel;
}

// The library call comes first and runs without the lock. A handle that is not in the list, such
// as one of the fixed channels, is closed all the same and the erase changes nothing.
void TPeer::CloseDataChannel(TRtcHandle DataChannel) {
  if (jingle::rtc_close_datachannel) jingle::rtc_close_datachannel(DataChannel);
  std::lock_guard lock(FChannelLock);
  std::erase(FileTransferDataChanel, DataChannel);
}

// ---- Senders --------------------------------------------------------------------------------

namespace {
// The engine takes a message of at most RTC_MAX_JOINED_MESSAGE bytes (to a peer that advertises
// less, less: it refuses and logs); a larger one is not handed to it.
bool Fits(qsizetype size) {
  // The limit itself is still allowed, and callers count the tag in.
  if (size <= qsizetype(RTC_MAX_JOINED_MESSAGE)) return true;
  GF_WriteLog(QStringLiteral("[SendOn] message of %1 bytes not sent: larger than %2 bytes")
                  .arg(size)
                  .arg(RTC_MAX_JOINED_MESSAGE));
  return false;
}
}  // namespace

// Sends a message that already carries its tag. False when the export is unbound, the message is
// too large or the library refuses it.
bool TPeer::SendOn(TRtcHandle Channel, const QByteArray& message, bool ByteExport) const {
  const auto send = ByteExport ? jingle::rtc_send_dataByte : jingle::rtc_send_data;
  if (!send || !Fits(message.size())) return false;
  return send(Channel, reinterpret_cast<const std::uint8_t*>(message.constData()),
              static_cast<std::uint32_t>(message.size()));
}

// Prefers the export that takes tag and payload separately, which spares a joined copy of the
// payload; ByteExport then has no effect. Otherwise both parts are joined here and SendOn picks
// the export.
bool TPeer::SendTagged(TRtcHandle Channel, QByteArrayView Tag, const QByteArray& data, bool ByteExport) const {
  const auto send = jingle::rtc_send_tagged;
  if (!send) {
    QByteArray message;
    message.reserve(Tag.size() + data.size());
    message.append(Tag);
    message.append(data);
    return SendOn(Channel, message, ByteExport);
  }
  // Tag and payload share the limit: a payload of exactly RTC_MAX_JOINED_MESSAGE bytes fails even
  // with a one-byte tag.
  if (!Fits(Tag.size() + data.size())) return false;
  return send(Channel, reinterpret_cast<const std::uint8_t*>(Tag.data()), static_cast<std::uint32_t>(Tag.size()),
              reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::uint32_t>(data.size()));
}

bool TPeer::SendDataToPeer(const QString& data) {
  return SendTagged(FDataChannel.load(), "0", data.toUtf8(), false);
}

// Returns the tagged text, not whether it was sent. The text is converted back from UTF-8, so it
// shows what the bytes really hold, replaced characters included.
QString TPeer::SendDataToPeerC(const QString& data) {
  const QByteArray text = data.toUtf8();
  SendTagged(FDataChannel.load(), "0", text, false);
  return QLatin1Char('0') + QString::fromUtf8(text);
}

namespace {
// Senders that report any failure, exceptions included, as false.
template <class F>
bool caught(F send) {
  try {
    return send();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[SendOn] EX ") + QString::fromLocal8Bit(e.what()));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[SendOn] EX unknown"));
  }
  return false;
}
}  // namespace

bool TPeer::SendDataToPeer(const QByteArray& data, TRtcHandle Channel) {
  return caught([&] { return SendTagged(Channel, "1", data, true); });
}

bool TPeer::SendFileListToPeer(const QStringList& data, QChar ListType) {
  return caught([&] {
    QString text;
    // Every line gets its line end, the last one too: list type D with the lines a and b is sent
    // as 2Da, CR LF, b, CR LF.
    for (const QString& line : data) text += line + QStringLiteral("\r\n");
    return SendTagged(FDataChannelFB.load(), "2", QByteArray(1, ListType.toLatin1()) + text.toUtf8(), false);
  });
}

bool TPeer::SendFileListToPeerOO(const QStringList& data, QChar ListType) {
  return caught([&] {
    // Here the separator stands only between entries: list type D with a and b is sent as 7Da#b.
    // An empty list sends just the tag and the type.
    const QByteArray list = QByteArray(1, ListType.toLatin1()) + data.join(QLatin1Char('#')).toUtf8();
    return SendTagged(FDataChannelFB.load(), "7", list, false);
  });
}

bool TPeer::SendFileListToPeer(const QByteArray& data) {
  // No tag is added: data must already begin with it, because a receiving peer routes by the first
  // byte.
  return caught([&] { return SendOn(FDataChannelFB.load(), data, false); });
}

bool TPeer::SendFileToPrinter(const QByteArray& data) {
  return caught([&] { return SendTagged(FDataChannel.load(), "8", data, false); });
}

bool TPeer::SendDesktopEvent(const QByteArray& data) {
  return caught([&] { return SendTagged(FDataChannelDE.load(), "3", data, true); });
}

bool TPeer::SendClipboard(const QByteArray& data) {
  return caught([&] {
    // A peer above 40504004 reads the tag as one UTF-16LE character (two bytes); older
    // peers read one byte.
    const bool wide = FFullversionRemote.load() > kVersionClipboardTwoByteTag;
    // The explicit length 2 is needed: a view made from the bare literal would end at the zero
    // byte.
    return SendTagged(FDataChannel.load(), wide ? QByteArrayView("4\0", 2) : QByteArrayView("4"), data, true);
  });
}

// Sends one piece of a clipboard text, marked CE if it is the last and CC otherwise. The error
// text is set only for a standard exception; a refused or oversized message returns false and
// leaves it untouched.
bool TPeer::SednClipboardEX(const QByteArray& data, bool Last, QString& error) {
  try {
    const QByteArray tag = TextToUtf16LE(Last ? QStringLiteral("CE") : QStringLiteral("CC"));
    return SendTagged(FDataChannel.load(), tag, data, true);
  } catch (const std::exception& e) {
    error = QString::fromLocal8Bit(e.what());
    return false;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[SednClipboardEX] EX unknown"));
    return false;
  }
}

bool TPeer::SendClipboardHDROP(const QByteArray& data) {
  return caught([&] { return SendTagged(FDataChannel.load(), "9", data, true); });
}

bool TPeer::SendChatMessage(const QByteArray& data) {
  return caught([&] { return SendTagged(FDataChannel.load(), "5", data, true); });
}

bool TPeer::SendIconToPeer(const QByteArray& data) {
  return caught([&] { return SendTagged(FDataChannel.load(), "6", data, true); });
}

// ---- Reader ---------------------------------------------------------------------------------

void TPeer::WriteLog(const QString& Line) {
  // The cast also gives null when there is no client, so the line then goes to the global log.
  if (auto client = std::dynamic_pointer_cast<TWebRtcClientVcl>(GetClient()))
    client->WriteLog(Line);
  else
    GF_WriteLog(Line);
}

void TPeer::DropMessage(const char* Reason, std::uint32_t length) {
  FDropped.fetch_add(1);
  WriteLog(QStringLiteral("[PeerDataChannelMessage] ") + QString::fromLatin1(Reason) +
           QStringLiteral(", message of ") + QString::number(length) + QStringLiteral(" bytes dropped (peer ") + FId +
           QStringLiteral(")"));
}

// Routes one message: the first byte selects the client's receiver and the rest is its payload.
// The bytes "5hi" reach the receiver of '5' as "hi". Only one byte is removed, so the second byte
// of a two-byte tag stays at the front of the payload.
void TPeer::DispatchMessage(const std::uint8_t* data, std::uint32_t length) {
  try {
    // Must come before data[0] is read. A message of one byte passes and gives an empty payload.
    if (!data || length == 0) return DropMessage("empty", length);
    const auto client = GetClient();
    const auto receiver = client ? client->Receiver(data[0]) : nullptr;
    if (!receiver) return DropMessage("unknown tag", length);
    (*receiver)(shared_from_this(), QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(length - 1)));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[DispatchMessage] EX unknown"));
    // The message is lost; the reader goes on with the next one.
  }
}

// ---- Forwarders -----------------------------------------------------------------------------

#define CORVANE_PEER_FORWARD(call)                   \
  if (const auto client = GetClient()) client->call;

// The forwarders hold their own reference to the client during the call and do nothing when it is
// gone.
void TPeer::DoOnCreateSuccess(TRtcHandle description) {
  CORVANE_PEER_FORWARD(DoCreateSuccess(shared_from_this(), description))
}
void TPeer::DoOnAddStream(TRtcHandle stream) { CORVANE_PEER_FORWARD(DoAddRemoteStream(shared_from_this(), stream)) }
void TPeer::DoOnIceCandidate(TRtcHandle candidate) {
  CORVANE_PEER_FORWARD(DoAddIceCandidate(shared_from_this(), candidate))
}

#undef CORVANE_PEER_FORWARD

// ---- Library callbacks ----------------------------------------------------------------------

namespace {
// The live peer of a context whose connection is still open.
std::shared_ptr<TPeer> livePeer(void* arg) {
  // The shared reference keeps the peer alive until the callback holding it returns, even if it is
  // removed from the registry meanwhile.
  auto peer = TPeerContexts::Lookup(arg);
  return peer && !peer->IsConnectionClosed() ? peer : nullptr;
}
}  // namespace

// The new description is first applied to this connection, with PeerSetSdp as the completion
// callback, and then handed to the client.
void TPeer::PeerCreateSdpSuccess(void* arg, TRtcHandle description, const char* error) {
  try {
    if (error) return;
    const auto peer = livePeer(arg);
    if (!peer) return;
    if (jingle::rtc_set_sdp && jingle::rtc_set_sdp(peer->GetPc(), description, 1, &peer->FSdpObserver) != 0)
      GF_WriteLog(QStringLiteral("[PeerCreateSdpSuccess] rtc_set_sdp refused (peer ") + peer->GetIdPeer() +
                  QLatin1Char(')'));
    peer->DoOnCreateSuccess(description);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerCreateSdpSuccess] EX unknown"));
  }
}

// The completion of rtc_set_sdp needs no action; only a refusal at the call itself is logged.
void TPeer::PeerSetSdp(void*, const char*) {}

void TPeer::PeerAddStream(void* arg, TRtcHandle stream) {
  try {
    if (const auto peer = livePeer(arg)) peer->DoOnAddStream(stream);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerAddStream] EX unknown"));
  }
}

void TPeer::PeerRemoveStream(void* arg, TRtcHandle) {
  try {
    const auto peer = livePeer(arg);
    if (!peer) return;
    // A removed stream is taken as the end of the peer. The local reference keeps the object valid
    // while the client drops its own.
    if (const auto client = peer->GetClient()) client->RemovePeer(peer->GetIdPeer());
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerRemoveStream] EX unknown"));
  }
}

void TPeer::PeerOpenDataChannel(void* arg, TRtcHandle channel) {
  try {
    const auto peer = livePeer(arg);
    if (!peer) return;
    // Channels opened by the far side get the same observer as the peer's own, so their messages
    // take the same path. The latest such channel replaces the one stored before.
    peer->FReceiveChannel.store(channel);
    if (jingle::rtc_datachannel_observe && jingle::rtc_datachannel_observe(channel, &peer->FDCObserver) != 0)
      GF_WriteLog(QStringLiteral("[PeerOpenDataChannel] rtc_datachannel_observe refused (peer ") + peer->GetIdPeer() +
                  QLatin1Char(')'));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerOpenDataChannel] EX unknown"));
  }
}

void TPeer::PeerIceStateChanged(void* arg, std::int32_t state) {
  // Indexed by the library's state number, so the order must match it: 2 gives CONNECTED, 5 gives
  // DISCONNECTED. The range check below keeps the index inside the eight entries.
  static constexpr TWebrtcState kStates[] = {TWebrtcState::RNEW,      TWebrtcState::CHECKING,
                                             TWebrtcState::CONNECTED, TWebrtcState::COMPLETED,
                                             TWebrtcState::FAILED,    TWebrtcState::DISCONNECTED,
                                             TWebrtcState::CLOSED,    TWebrtcState::MAX};
  try {
    if (state < 0 || state > 7) return;
    const auto peer = livePeer(arg);
    if (!peer) return;
    if (const auto client = peer->GetClient()) client->PeerStatusChanged(peer, kStates[state]);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerIceStateChanged] EX unknown"));
  }
}

void TPeer::PeerIceCandidate(void* arg, TRtcHandle candidate) {
  try {
    if (const auto peer = livePeer(arg)) peer->DoOnIceCandidate(candidate);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[PeerIceCandidate] EX unknown"));
  }
}

// Messages of all observed channels arrive here without their channel, so only the tag tells them
// apart. DispatchMessage catches what a receiver throws.
void TPeer::PeerDataChannelMessage(void* arg, const std::uint8_t* data, std::uint32_t length) {
  if (const auto peer = livePeer(arg)) peer->DispatchMessage(data, length);
}
