#pragma once
// The words this side sends about itself: the host's GUI state, its description, a
// controller's rights, the private mode, the log-on state, the controller's log-on command and
// the words for a mobile device. Each is written by the text-word codec and handed to the
// secure sender; a failure is logged at the call and never escapes.

#include <QString>

#include <functional>

#include "QXTCControls.h"
#include "QXTCSessionPart.h"
#include "UN_Guard.h"

class TQXTCSessionWordsOut {
 public:
  struct TCallbacks {
    std::function<bool(const QString& idPeer)> PeerAcceptJSON;  // the peer reads JSON commands
    TGuardLog GuardLog;                                          // where a failure is written
  };

  TQXTCSessionWordsOut(ISessionPartContext& Context, TControls& Controls, TCallbacks Callbacks);
  TQXTCSessionWordsOut(const TQXTCSessionWordsOut&) = delete;
  TQXTCSessionWordsOut& operator=(const TQXTCSessionWordsOut&) = delete;

  // A text word to one peer; true when the peer took it.
  bool SendWord(const QString& idPeer, const QString& Text);
  // "|GUI|" or "|NoGUI|", then "NoExp" or "Exp" and a bar.
  static QString GUIStatusText();
  void SendGUIStatus(const QString& idPeer);
  void SendHostInfo(const QString& idPeer);
  bool SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles, bool PrivateMode);
  bool SendPrivateModeStatus(const QString& idPeer, const QString& Value);
  // To every registered controller.
  void SendPrivateModeStatusToControls(const QString& Value);
  // Only to a peer that reads JSON commands; true when it took the word.
  bool SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value);
  // Only to a known host; the failure line never carries the fields (credentials).
  void SendLoginCMD(const QString& idHost, const QString& Username, const QString& Passwrod);
  // A word for a mobile device; LogOrigin, when given, logs the word first.
  void SendDeviceWord(const TPeerRef& Peer, const char* Word, const char* LogOrigin);

  static constexpr int kWordSendTimeoutMs = 3000;

 private:
  ISessionPartContext& FContext;
  TControls& FControls;
  const TCallbacks FCallbacks;
};
