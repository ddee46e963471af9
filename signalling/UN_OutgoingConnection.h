#pragma once
// The road of one outgoing connection: this computer asks to see and control a remote
// computer by its ID and password. ConnectToHost checks the request, asks the REST API where
// and whether the host can be reached (with a one-time code when the host demands it), sends
// the peer message "init" through the signalling server and waits, under the
// connection-in-progress dialog, until the host's first reply was handed to a desktop viewer,
// the attempt failed, or the user aborted.
//
// Everything outside the road comes through TOutgoingHooks (REST, the signalling writer, the
// home page's boxes, message boxes, the dialog's wait, the desktop-viewer opener) and the
// clock, so the road runs without a window. One attempt at a time: the busy state belongs to
// the attempt, which sets it and clears it on every way out; a second request while it runs
// is refused without touching the attempt in flight. The wait ends on a message from the host
// being connected only.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "UN_CustomTypes.h"
#include "UN_PeerEnvelope.h"
#include "UN_SignallingProtocol.h"

class TPeerMessageRouter;
class TRememberedHostPasswords;

// The arguments of ConnectToHost.
struct TConnectRequest {
  QString HostId;
  QString Pwd;
  QString Hashed_password = QStringLiteral("0");
  QString sender;  // "INVITE", "TFRHistory" or anything
  QString AllowFileSharing, AllowOnlyVieving, ShareClipboard, NeedApprovation;
};

// What oWhereIsHost answered.
struct TWhereIsHostReply {
  bool Ok = false;
  bool Exception = false;  // the call raised; ErrDescription holds the message
  QString ErrId, ErrDescription, Warning;
  QString Device, Version, PcGuid, PcId, IsOnBook;
};

// What the road asks of the person: the window's home page and dialogs.
class IOutgoingPrompts {
 public:
  virtual ~IOutgoingPrompts() = default;
  // A signed-in operator's token renewed when it runs out within the hour; true when there is
  // nobody signed in or the renewal worked.
  virtual bool RenewOperatorToken() = 0;
  // Home page.
  virtual QString IdBoxText() = 0;
  virtual QString PasswordBoxText() = 0;
  virtual void ClearPasswordBox() = 0;
  virtual void HomeLabel(const QString& Text) = 0;
  // Dialogs. AskHostPassword: the password dialog (empty when closed). AskOtpCode: the
  // one-time-code prompt, showing "invalid code" when InvalidBefore; false when not confirmed.
  virtual QString AskHostPassword() = 0;
  virtual bool AskOtpCode(bool InvalidBefore, QString& Code) = 0;
  // A warning box (title "Warning"), @1.. replaced by Values, closing itself after CloseAfterMs.
  virtual void Warning(const QString& Text, const QStringList& Values, int CloseAfterMs) = 0;
  // Shows the connection-in-progress dialog for Id modally and calls Poll about every 30 ms
  // until it gives true; the dialog's Abort calls Abort. Returns when the dialog closed.
  virtual void RunInProgress(const QString& Id, const std::function<bool()>& Poll,
                             const std::function<void()>& Abort) = 0;
  virtual void Cursor(bool Busy) = 0;
};

// What the road asks of the program: the REST calls, this computer's own values, the desktop
// viewers and the settings page's quality preset.
class TOutgoingProgramHooks {
 public:
  virtual ~TOutgoingProgramHooks() = default;
  // REST: oWhereIsHost (Token may be empty; raises when the call cannot be made) and
  // oOtpTokenMFA (empty: no token).
  virtual TWhereIsHostReply WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                        const QString& Token) = 0;
  virtual QString OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) = 0;
  virtual TSignalOwnValues OwnValues() = 0;
  virtual QString OwnId() = 0;
  // Viewers: an open viewer of Id that shows its host is brought to the front (true); one that
  // does not (its host ended the session, or it tries to reach the host again) is closed once
  // the host was found with the password given now (RetireViewer), so the host's reply opens a
  // new one; a peer message is handed to the desktop viewer of its sender (which opens it when
  // none is open).
  virtual bool BringViewerToFront(const QString& Id) = 0;
  virtual void RetireViewer(const QString& Id) = 0;
  virtual bool HasViewer(const QString& Id) = 0;
  virtual void HandToViewer(const TPeerEnvelope& Message, TQXTCVideoQualty Quality) = 0;
  // Quality preset of the settings page (VQ_NONE: unset).
  virtual TQXTCVideoQualty QualityPreset() = 0;
};

// Everything the road needs outside itself: the person's prompts, the program, and the
// signalling server it writes to with the passwords it remembers. The signalling service
// serves every method; tests hand a small fake.
class TOutgoingHooks : public IOutgoingPrompts, public TOutgoingProgramHooks {
 public:
  virtual bool SignallingConnected() = 0;
  virtual void SendText(const QString& Text) = 0;
  // The remembered passwords (none: nothing is remembered).
  virtual TRememberedHostPasswords* Remembered() = 0;
};

// Messages of a failed attempt (untranslated, "@1" the target's ID).
QString OC_FailureMessage(bool Aborted, bool Error, const QString& ErrorType);
// The message of a failed location of the host.
QString OC_WhereIsHostMessage(const QString& ErrorType, const QString& ErrorDescription);
// The quality of an attempt: the preset (VQ_Medium when unset), lowered to VQ_Lower for a
// "PC" host of an old version when the preset is VQ_Poor.
TQXTCVideoQualty OC_AttemptQuality(TQXTCVideoQualty Preset, const QString& Device, const QString& Version);
TSignalQuality OC_SignalQuality(TQXTCVideoQualty Q);

class TOutgoingConnection {
 public:
  TOutgoingConnection(std::shared_ptr<corvane::platform::Clock> Clock, std::unique_ptr<TOutgoingHooks> Hooks);

  void ConnectToHost(const TConnectRequest& Request);
  // Builds "init" for Id and writes it to the signalling server.
  void Answer(const QString& Id, TQXTCVideoQualty Quality);

  // Registers "notallowed", and the road as a receiver of session messages after those
  // registered before it. Router is used from then on while the road lives.
  void Register(TPeerMessageRouter& Router);
  // A peer message received. Messages of the host being connected end the wait; every
  // message of a computer this one controls goes to its viewer. True when it was used.
  bool OnPeerMessage(const TPeerEnvelope& Message);
  // The same of an envelope's sender, type and whole text.
  bool OnPeerMessage(const QString& From, const QString& Type, const QString& Text) {
    return OnPeerMessage(TPeerEnvelope(From, Type, Text));
  }
  // "IDNOTFOUND" from the server.
  void OnIdNotFound();

  bool Busy() const { return busy_.load(); }
  // True from the moment "init" is written until the wait for its answer ends: the server's
  // "IDNOTFOUND" meanwhile is the answer to it.
  bool WaitsForAnswer() const { return waitsForAnswer_.load(); }
  bool AbortRequested() const { return abort_.load(); }
  QString AnsweringPeerID() const;
  QString CurrentTarget() const;

  static constexpr int kWaitMs = 60000;
  static constexpr int kIosResendMs = 5000;
  static constexpr int kRefusedCloseMs = 3000;
  static constexpr int kFailureCloseMs = 10000;

 private:
  enum class TAttemptEnd { Done, RetryWithNewCode };
  TAttemptEnd attempt(const TConnectRequest& R);
  void InvokeWhereIsHostSocketEndpoint(const QString& Target, const QString& Pwd, const QString& Hashed,
                                       const QString& Token);
  void ParseWhereIsHostResponse(const QString& Pwd, const QString& Hashed);
  void InitConnection(const QString& Id, const QString& Device, const QString& Version);
  void ShowErrorMessages();
  void warn(const QString& Text, const QStringList& Values, int CloseAfterMs);
  void cursor(bool Busy);

  std::shared_ptr<corvane::platform::Clock> clock_;
  std::unique_ptr<TOutgoingHooks> hooks_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> waitsForAnswer_{false};
  bool cursorOn_ = false;  // main thread only
  mutable std::mutex mutex_;
  QString answeringPeer_;
  QString target_;  // the ID of the attempt in flight (empty when none)
};
