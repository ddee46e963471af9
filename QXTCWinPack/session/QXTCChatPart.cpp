/*
 * Sends chat messages on background threads and passes received ones to the owner's event once
 * their sender is classified. Everything about the owner is reached through the callbacks.
 */
#include "QXTCChatPart.h"

#include "QXTCClipboardCodec.h"
#include "RTCTPeerClass.h"

namespace {
constexpr int kChatSendTimeoutMs = 3000;
}

TQXTCChatPart::TQXTCChatPart(ISessionPartContext& Context, TCallbacks Callbacks)
    : FContext(Context), FCallbacks(std::move(Callbacks)) {}

// Running sends use this object through their captured pointer, so they must end before its
// members go.
TQXTCChatPart::~TQXTCChatPart() { FSends.JoinAll(); }

void TQXTCChatPart::Send(const QString& idDest, const QString& Msg) {
  if (!FCallbacks.CanSend() || idDest.isEmpty() || Msg.isEmpty()) return;
  FSends.Start([this, idDest, Msg] {
    // Taken on the send's own thread and kept until it ends; when it is empty the message is
    // dropped without a log line.
    const auto hold = FCallbacks.Hold();
    if (!hold) return;
    std::uint64_t dc = 0;
    if (!FContext.SecureSendPackToPeer(idDest, TPackType::PkT_ChatMSG, QString(), dc, false,
                                       corvane::protocol::EncodeChatMessage(Msg), kChatSendTimeoutMs))
      FContext.WriteLog(QStringLiteral("[TTHSendChatMessage] sending to ") + idDest + QStringLiteral(" failed"), true,
                        false);
  });
}

void TQXTCChatPart::Receive(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Sender || !FCallbacks.HasReceiver()) return;
  const TQXTCWordSender from = FCallbacks.Classify(Sender);
  if (!from.Control && !from.Host) return FContext.LogRefused(from.Id, QStringLiteral("chat"), "unknown sender");
  FCallbacks.Raise(from.Id, corvane::protocol::DecodeChatMessage(Data));
}
