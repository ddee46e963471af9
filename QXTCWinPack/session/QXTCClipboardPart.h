#pragma once
// The session's clipboard: whether it is shared, the clipboards and file lists peers send,
// this computer's clipboard text sent in the form each peer's version reads, the special
// paste, and the text a host's log-on screen gave back. Received clipboards reach the owner
// through Raise; the sender of each is checked first.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "QXTCSessionPart.h"

class TMainThreadCaller;

class TQXTCClipboardPart {
 public:
  using TRaise = std::function<void(const TPeerRef& Sender, const QString& Format, const QString& Values)>;
  struct TCallbacks {
    TRaise Raise;                                                // the owner's clipboard event
    std::function<bool()> HasReceiver;                           // whether anyone takes it
    std::function<TQXTCWordSender(const TPeerRef&)> Classify;    // who sent a packet
    std::function<bool()> Stopping;                              // the owner stops its threads
  };

  TQXTCClipboardPart(ISessionPartContext& Context, std::shared_ptr<corvane::platform::Clock> Clock,
                     TMainThreadCaller& MainThread, TCallbacks Callbacks);

  // Whether the clipboard is shared ("GetClip", "RECBR" and received clipboards); on by default.
  void SetShare(bool Value) { FShare.store(Value); }
  bool Share() const { return FShare.load(); }
  // The text a host showing its log-on screen gave back to "LogonActive".
  QString ClipboardOnLogon();
  void SetClipboardOnLogon(const QString& Text);

  // This computer's clipboard text as UTF-8 (read on the main thread); empty without one.
  QByteArray ReadLocal();
  // Sends a clipboard text in the form the peer's version reads.
  bool SendText(const QString& idPeer, const QString& Text);
  // Sends this computer's clipboard text, when there is one.
  void SendLocal(const QString& idPeer);
  // Hands data to the peer in pieces, each tried until taken or MSTimeOut ends.
  bool SendPieces(const QString& idPeer, const QByteArray& Data, int MSTimeOut);
  void SendActiveSpecialPaste(const TPeerRef& Peer);
  // Raises the event for a peer (a read or paste request, a format announced).
  void RaiseFor(const QString& idPeer, const QString& Format);

  // Received packets: a clipboard text (its pieces joined) and a list of clipboard files.
  void ReceiveText(const TPeerRef& Sender, const QByteArray& Data);
  void ReceiveFiles(const TPeerRef& Sender, const QByteArray& Data);
  // The words: "GetClip" sends this computer's clipboard; "GetClipHDROP" is only logged;
  // "RECBR", "ACSPEPASTE" and "DOSPEPASTE" raise the event ("READ" or "ACSPEPASTE").
  void OnGetClip(const QString& idPeer);
  void OnGetClipFiles(const QString& idPeer);
  void OnSignal(const QString& idPeer, const QString& Word);

 private:
  // The checks every received packet passes: a known sender and a shared clipboard.
  bool Admit(const TPeerRef& Sender, const QString& What);

  ISessionPartContext& FContext;
  const std::shared_ptr<corvane::platform::Clock> FClock;
  TMainThreadCaller& FMainThread;
  const TCallbacks FCallbacks;
  std::atomic<bool> FShare{true};
  std::mutex FLock;
  QString FClipboardOnLogon;
};
