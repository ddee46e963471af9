/*
 * Delivers a packet to one peer, trying again until the peer takes it, is found gone, or the
 * time-out passes. SecureSendPackToPeer runs the loop: each round looks the peer up, checks its
 * connection, makes a data channel if one is asked for, and lets SendPack pick the peer's method
 * for the kind of packet. Clipboard text is first shortened by ClipboardCut at a character
 * boundary. The two data channel queries bypass the peer and ask the transport client. No state is
 * kept between calls: what a retry needs lives in the running call.
 */
#include "QXTCSecureSender.h"

#include <QStringDecoder>

#include "RTCTPeerClass.h"
#include "WebrtcClientVcl.h"

namespace {

constexpr int kSecureSendRetryMs = 50;
// Older peers take at most this many clipboard bytes in one message.
constexpr qsizetype kClipboardLimit = 63000;

// The largest prefix of at most Limit bytes that does not split a character. Clipboard text
// travels as UTF-8 (no NUL bytes) or as UTF-16LE.
qsizetype ClipboardCut(const QByteArray& data, qsizetype Limit) {
  if (data.size() <= Limit) return data.size();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const bool isUtf8 = !data.contains('\0') && (static_cast<void>(utf8.decode(data)), !utf8.hasError());
  qsizetype cut = Limit;
  // data[cut] is the first byte left out, so the cut is good once that byte starts a character.
  // With a three-byte character at offsets 62998 to 63000, a cut of 63000 steps back to 62998 and
  // the whole character stays out.
  if (isUtf8) {
    // Step back over continuation bytes to the first byte of a character.
    while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
    return cut;
  }
  // UTF-16 units are two bytes wide, so an odd limit is lowered to the even offset below it.
  cut &= ~qsizetype(1);
  if (cut >= 2) {
    // The last unit kept, low byte first. If it is a high surrogate, its other half lies beyond
    // the cut, so it is dropped too.
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(data[cut - 2]) |
                                            (static_cast<unsigned char>(data[cut - 1]) << 8));
    if (QChar::isHighSurrogate(unit)) cut -= 2;
  }
  return cut;
}

}  // namespace

TQXTCSecureSender::TQXTCSecureSender(ISessionPartContext& Context, std::shared_ptr<corvane::platform::Clock> Clock,
                                     TClientOf Client, TOnClipboardFilesSent OnClipboardFilesSent)
    : FContext(Context),
      FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()),
      FClient(std::move(Client)),
      FOnClipboardFilesSent(std::move(OnClipboardFilesSent)) {}

// Makes a single attempt and returns the peer's own answer; Peer must not be null. msg_txt matters
// for PkT_TXT alone and datachannel for PkT_FileChunk alone; the other kinds send msg_data.
bool TQXTCSecureSender::SendPack(const std::shared_ptr<TPeer>& Peer, TPackType SendType, const QString& msg_txt,
                                 std::uint64_t datachannel, const QByteArray& msg_data) {
  switch (SendType) {
    case TPackType::PkT_TXT:
      return Peer->SendDataToPeer(msg_txt);
    case TPackType::PkT_CLipTXT: {
      const qsizetype cut = ClipboardCut(msg_data, kClipboardLimit);
      if (cut < msg_data.size())
        FContext.WriteLog(QStringLiteral("[SecureSendPackToPeer]: clipboard cut from %1 to %2 bytes")
                              .arg(msg_data.size())
                              .arg(cut),
                          false, true);
      return Peer->SendClipboard(msg_data.left(cut));
    }
    case TPackType::PkT_ClipFile:
      return Peer->SendClipboardHDROP(msg_data);
    case TPackType::PkT_FileChunk:
      return Peer->SendDataToPeer(msg_data, datachannel);
    case TPackType::PkT_Icon:
      return Peer->SendIconToPeer(msg_data);
    case TPackType::PkT_DesktopEvent:
      return Peer->SendDesktopEvent(msg_data);
    case TPackType::PkT_ChatMSG:
      return Peer->SendChatMessage(msg_data);
    case TPackType::PkT_FileToPrintChunk:
      return Peer->SendFileToPrinter(msg_data);
    case TPackType::PkT_FileList:
    case TPackType::PkT_FileListOO:
      return Peer->SendFileListToPeer(msg_data);
  }
  // Reached by a value that matches no case. Without a default label the compiler can warn when a
  // new kind is not handled.
  return false;
}

bool TQXTCSecureSender::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                             std::uint64_t& datachannel, bool CreateDataChannel,
                                             const QByteArray& msg_data, int MSTimeOut) {
  if (!FClient || !FClient()) return false;
  const std::int64_t start = FClock->steadyMs();
  bool channelCreated = false;
  for (;;) {
    // Looked up again on each round, so a peer removed during the pause ends the call instead of
    // being held on to.
    const auto peer = FContext.GetPeer(idPeer);
    if (!peer) return false;
    bool sent = false;
    try {
      const auto status = peer->GetConnectionStatus();
      if (status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED ||
          status == TPeerConnectionStatus::pcFAILED)
        return false;
      // The cast makes a negative value fail as well. This relies on PkT_FileListOO being the
      // highest kind: one numbered above it would be refused here, without a retry.
      if (static_cast<unsigned>(SendType) > static_cast<unsigned>(TPackType::PkT_FileListOO)) return false;
      // One fresh channel per call: a retried chunk goes out on the channel made for it.
      if (CreateDataChannel && SendType == TPackType::PkT_FileChunk && !channelCreated) {
        // datachannel is also an output: the caller gets the new channel's id through it. If the
        // creation throws, channelCreated stays false and the next round tries to create it again.
        QString label = GenerateRandomLabel(kDataChannelLabelAlphabet);
        datachannel = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
        channelCreated = true;
        FContext.WriteLog(QStringLiteral("[SecureSendPackToPeer]: dataChannel created ") + label, false, false);
      }
      sent = SendPack(peer, SendType, msg_txt, datachannel, msg_data);
      if (sent && SendType == TPackType::PkT_ClipFile && FOnClipboardFilesSent) FOnClipboardFilesSent(idPeer, msg_data);
    } catch (const std::exception& e) {
      // An exception counts as a refusal by the peer, so the loop goes on until the time-out.
      FContext.WriteLog(QStringLiteral("[SecureSendPackToPeer]: EX ") + QString::fromUtf8(e.what()), true, false);
      sent = false;
    }
    if (sent) return true;
    // Tried again after a pause until more than the time-out has passed since the start; a
    // negative time-out makes one attempt.
    if (FClock->steadyMs() - start > MSTimeOut) return false;
    // With a time-out of 120 ms and immediate refusals, attempts fall at 0, 50, 100 and 150 ms,
    // and the check after the fourth ends the call. A time-out of 0 can still give a second
    // attempt.
    FClock->sleepMs(kSecureSendRetryMs);
  }
}

bool TQXTCSecureSender::DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) {
  // The local shared pointer keeps the client alive for the whole query, even if the component
  // lets go of it meanwhile.
  const auto client = FClient ? FClient() : nullptr;
  if (!client || DataChannel == 0) return false;
  std::int64_t limit = 0, bytesSent = 0, bytesReceived = 0;
  int messagesSent = 0, messagesReceived = 0;
  if (!client->GetDcStatistics(DataChannel, limit, messagesSent, messagesReceived, bytesSent, bytesReceived))
    return false;
  // Written on success alone; after a false return the caller's value is unchanged.
  Limit = limit;
  return true;
}

std::int64_t TQXTCSecureSender::DataChannelBufferedAmount(std::uint64_t DataChannel) {
  const auto client = FClient ? FClient() : nullptr;
  // -1 keeps "not known" apart from 0, which is an empty queue.
  if (!client || DataChannel == 0) return -1;
  return client->GetDCBufferedAmount(DataChannel);
}
