/*
 * Builds protocol text words from current state or from the caller's values and sends them one
 * peer at a time. The methods converge on SendWord, which fixes the packet type and the time
 * limit. SendWord and SendPrivateModeStatus carry no guard of their own, so a caller that must not
 * see a failure wraps them in UN_Guard, as the other senders here do.
 */
#include "QXTCSessionWordsOut.h"

#include "QXTCGlobalFunctions.h"
#include "RTCTPeerClass.h"
#include "QXTCTextWordCodec.h"

namespace cp = corvane::protocol;

// Context and Controls are kept by reference, so both must outlive this object.
TQXTCSessionWordsOut::TQXTCSessionWordsOut(ISessionPartContext& Context, TControls& Controls, TCallbacks Callbacks)
    : FContext(Context), FControls(Controls), FCallbacks(std::move(Callbacks)) {}

bool TQXTCSessionWordsOut::SendWord(const QString& idPeer, const QString& Text) {
  std::uint64_t dc = 0;
  return FContext.SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, Text, dc, false, QByteArray(), kWordSendTimeoutMs);
}

QString TQXTCSessionWordsOut::GUIStatusText() {
  bool shell = false;
  const bool gui = GetGUIStatus(shell);
  return cp::EncodeGUIStatus(gui, shell);
}

void TQXTCSessionWordsOut::SendGUIStatus(const QString& idPeer) {
  // The status is read inside the guard too, so a failure while reading it is caught as well.
  UN_Guard(QStringLiteral("SendGUIStatus"), [&] { SendWord(idPeer, GUIStatusText()); }, FCallbacks.GuardLog);
}

void TQXTCSessionWordsOut::SendHostInfo(const QString& idPeer) {
  UN_Guard(
      QStringLiteral("SendHostInfo"),
      [&] {
        const QString text = cp::EncodeHostInfo();
        FContext.WriteLog(QStringLiteral("[SendHostInfo] : ") + text, false, false);
        SendWord(idPeer, text);
      },
      FCallbacks.GuardLog);
}

bool TQXTCSessionWordsOut::SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles,
                                               bool PrivateMode) {
  // Stays false when the guard catches a failure, so the caller gets the same answer as for a
  // refused send.
  bool sent = false;
  UN_Guard(QStringLiteral("SendRigthsToControl"),
           [&] { sent = SendWord(id, cp::EncodeRights(OnlyWieving, ShareFiles, PrivateMode)); }, FCallbacks.GuardLog);
  return sent;
}

bool TQXTCSessionWordsOut::SendPrivateModeStatus(const QString& idPeer, const QString& Value) {
  return SendWord(idPeer, cp::EncodePrivateMode(Value));
}

void TQXTCSessionWordsOut::SendPrivateModeStatusToControls(const QString& Value) {
  UN_Guard(
      QStringLiteral("SendPrivateModeStatusToControls"),
      [&] {
        const auto controls = FControls.ToArray();
        if (controls.empty()) {
          FContext.WriteLog(QStringLiteral("[SendPrivateModeStatusToControls] no control to send "), false, false);
          return;
        }
        // Walks a snapshot from the last controller to the first; a send that returns false does
        // not stop the walk.
        for (auto it = controls.rbegin(); it != controls.rend(); ++it)
          SendPrivateModeStatus((*it)->GetIdRemote(), Value);
      },
      FCallbacks.GuardLog);
}

bool TQXTCSessionWordsOut::SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) {
  bool sent = false;
  UN_Guard(
      QStringLiteral("SendLogonInfoStatusMessage"),
      [&] {
        if (!FCallbacks.PeerAcceptJSON(idPeer)) return;
        const QString text = cp::EncodeLogonActive(Value);
        // An empty word from the codec is not sent, and the result stays false.
        if (!text.isEmpty()) sent = SendWord(idPeer, text);
      },
      FCallbacks.GuardLog);
  return sent;
}

void TQXTCSessionWordsOut::SendLoginCMD(const QString& idHost, const QString& Username, const QString& Passwrod) {
  // The failure's message only: the fields are credentials.
  UN_Guard(
      QStringLiteral("SendLoginCMD"),
      [&] {
        // Neither an unknown host nor a refused send is reported: the method returns nothing and
        // drops the result.
        if (FContext.GetPeer(idHost)) SendWord(idHost, cp::EncodeLogin(Username, Passwrod));
      },
      FCallbacks.GuardLog);
}

void TQXTCSessionWordsOut::SendDeviceWord(const TPeerRef& Peer, const char* Word, const char* LogOrigin) {
  if (!Peer) return;
  UN_Guard(
      QStringLiteral("SendDeviceWord"),
      [&] {
        const QString text = QLatin1String(Word);
        // Logged ahead of the send, so the line shows an attempt and not a delivery.
        if (LogOrigin) FContext.WriteLog(QLatin1String(LogOrigin) + QStringLiteral(" : ") + text, false, false);
        SendWord(Peer->GetIdPeer(), text);
      },
      FCallbacks.GuardLog);
}
