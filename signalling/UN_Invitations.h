#pragma once
// Invitations between computers, carried as peer messages over the signalling server: the
// request to connect back ("invite", a short-lived scrambled code with this computer's ID and
// temporary password) and the session invitation ("session_invite", an encrypted code with
// the digest of that password and the rights offered), their receipt, the connection made
// from a stored session invitation and the bell badge of unread invitations.
//
// Everything outside comes through TInvitationHooks, so the rules run without a window. A
// received "invite" connects back only to the computer that sent it and only after the local
// user agreed; a session invitation is stored only when its code decodes, has not expired and
// carries the sender's own ID.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_OutgoingConnection.h"
#include "UN_SignallingProtocol.h"

// A received session invitation as it is stored.
struct TStoredInvite {
  QString id;  // a new GUID
  QString code, note, remoteIdFrom;
  QDateTime dtScad;  // expiry, local time
  QString AllowFileSharing, AllowOnlyVieving, ShareClipboard, NeedApprovation;
};

// What the invitations need outside themselves. The program answers every one with its real
// work; tests answer with recordings.
class TInvitationHooks {
 public:
  virtual ~TInvitationHooks() = default;
  virtual void SendText(const QString& Text) = 0;  // the signalling websocket
  virtual TSignalOwnValues OwnValues() = 0;
  virtual QString TempPassword() = 0;
  virtual QDateTime NowUtc() = 0;  // the program: the codes' clock (GF_Clock)
  // Receipt of "invite": asks the local user whether to connect back to From. Returns at once;
  // Answer(true when the user agreed) is called when the user answered, on the main thread
  // (before the call returns when the question is not asked).
  virtual void AskToConnectBack(const QString& From, std::function<void(bool Agreed)> Answer) = 0;
  virtual void RevertConnection(const QString& Id, const QString& Code) = 0;
  // Receipt of "session_invite".
  virtual bool Store(const TStoredInvite& Invite) = 0;
  virtual void Notice(const QString& Title, const QString& Text) = 0;  // tray notice
  virtual void RecountUnread() = 0;                                     // the bell-badge thread
  // Connecting with a stored invitation.
  virtual void HomeLabel(const QString& Text) = 0;
  virtual void ConnectToHost(const TConnectRequest& Request) = 0;
  virtual QString Translate(const QString& Text) = 0;
};

// Validity of a session invitation: Value added to NowUtc in Unit (other units add nothing).
QDateTime INV_SessionExpiry(const QDateTime& NowUtc, CT_TimeUnit Unit, int64_t Value);
// The codes. Connect-back: expiry (now + 60 minutes), own ID, temporary password, scrambled.
// Session invitation: expiry, own ID, SHA-256 hex of the temporary password, encrypted with
// the invitation key.
QString INV_ConnectBackCode(const QDateTime& NowUtc, const QString& OwnId, const QString& TempPassword);
QString INV_SessionInviteCode(const QDateTime& ExpiryUtc, const QString& OwnId, const QString& TempPassword);

// What the bell button shows for n unread invitations, from its enabled state.
struct TBadgeState {
  QString Text;
  bool BadgeVisible = false;
  bool Enabled = false;
  bool ShowHint = false;
  QString Hint;  // untranslated; "@1" the number
};
TBadgeState INV_Badge(int Unread, const TBadgeState& Before);

class TInvitations {
 public:
  explicit TInvitations(std::unique_ptr<TInvitationHooks> Hooks);

  // "invite" to PeerId with a fresh connect-back code. Logged: the variant the viewer pipe uses.
  void SendInviteToConnect(const QString& PeerId, bool Logged = false);
  // "session_invite" to each ID of the list in order, blanks removed; false at the first
  // entry that is not a nine-digit ID (the entries before it have gone out).
  bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                           const QString& note, bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                           bool NeedApprovation);

  // Receipts; Payload is null when the message carried none. True when acted upon (for "invite":
  // the user is asked, and the connection back follows the answer).
  bool ReceiveInvite(const QString& From, const TSignalJson& Payload);
  bool ReceiveSessionInvite(const QString& From, const TSignalJson& Payload);

  // Connects with a stored session invitation.
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed_password, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation);

  static constexpr int kConnectBackMinutes = 60;

 private:
  QDateTime now() const;
  QString tr(const QString& Text) const;
  std::unique_ptr<TInvitationHooks> hooks_;
  // Held by this object only: an answer that comes after it is gone is dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
