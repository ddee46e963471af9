/*
 * Builds the two kinds of invitation code, sends them as peer messages, takes them in and turns a
 * stored one into a connection request. For sending, a free function makes the code from the
 * clock, the own ID and the temporary password, and TInvitations wraps it in JSON. On receipt both
 * handlers decode the code and compare its ID with the sender; one then waits for the user's
 * answer, the other stores the invitation. ConnectionWithInviteCODE later reads a code again and
 * passes a TConnectRequest to the hooks.
 */
#include "UN_Invitations.h"

#include <QTimeZone>

#include <exception>

#include "UN_ConnectBox.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

namespace {

// Gives a fixed 14 digits in UTC, so what follows it in a code starts at a known place: 3 May
// 2024, 09:07:05 becomes "20240503090705".
QString stamp(const QDateTime& Utc) { return Utc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")); }

QString flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

std::string u8(const QString& Text) { return Text.toStdString(); }

}  // namespace

// Counts in UTC, where no clock change can make a day longer or shorter than 24 hours. Two hours
// add 7200 seconds; a negative Value gives an expiry in the past.
QDateTime INV_SessionExpiry(const QDateTime& NowUtc, CT_TimeUnit Unit, int64_t Value) {
  const QDateTime now = NowUtc.toUTC();
  switch (Unit) {
    case CT_TimeUnit::Seconds: return now.addSecs(Value);
    case CT_TimeUnit::minutes: return now.addSecs(Value * 60);
    case CT_TimeUnit::hours: return now.addSecs(Value * 3600);
    case CT_TimeUnit::days: return now.addDays(Value);
  }
  // Any other unit leaves the expiry at the present moment.
  return now;
}

QString INV_ConnectBackCode(const QDateTime& NowUtc, const QString& OwnId, const QString& TempPassword) {
  return CB_MakeConnectCode(NowUtc.toUTC().addSecs(TInvitations::kConnectBackMinutes * 60), OwnId, TempPassword);
}

// The parts are joined without separators, so their widths matter: 14 digits of expiry, nine of
// the ID and 64 of the digest make 87 characters before encryption.
QString INV_SessionInviteCode(const QDateTime& ExpiryUtc, const QString& OwnId, const QString& TempPassword) {
  return EncryptWithPassword(stamp(ExpiryUtc) + OwnId + SHA256Hex(TempPassword), GF_InvitationKey());
}

// Starts from a copy of Before, so what a branch does not set is kept. Going from 3 unread to 0
// hides the badge and disables the button but leaves ShowHint and Hint alone. If the button was
// already disabled, only Text changes.
TBadgeState INV_Badge(int Unread, const TBadgeState& Before) {
  TBadgeState s = Before;
  s.Text = QString::number(Unread);
  if (Unread <= 0) {
    if (s.Enabled) {
      s.BadgeVisible = false;
      s.Text = QStringLiteral("0");
      s.Enabled = false;
    }
    return s;
  }
  s.BadgeVisible = true;
  s.Enabled = true;
  s.ShowHint = true;
  // The number is not filled in here: "@1" stays in the text for whoever translates it.
  s.Hint = Unread == 1 ? QStringLiteral(LF_TEXT("You have a new invite")) : QStringLiteral(LF_TEXT("You have @1 new invites"));
  return s;
}

TInvitations::TInvitations(std::unique_ptr<TInvitationHooks> Hooks) : hooks_(std::move(Hooks)) {}

QDateTime TInvitations::now() const { return hooks_->NowUtc(); }

QString TInvitations::tr(const QString& Text) const { return hooks_->Translate(Text); }

void TInvitations::SendInviteToConnect(const QString& PeerId, bool Logged) {
  UN_Guard(QStringLiteral("TPrimaryForm.SendInviteToConnect2"), [&] {
    const TSignalOwnValues own = hooks_->OwnValues();
    const QString code = INV_ConnectBackCode(now(), own.id, hooks_->TempPassword());
    TSignalJson payload;
    payload["code"] = u8(code);
    const QString text = QString::fromStdString(SP_Write(payload, TJsonWriter::GeneralNoUnicodeEscape));
    if (Logged) GF_WriteLog(QStringLiteral("[TPrimaryForm.SendInviteToConnect2] Send to server INVITE to ") + PeerId);
    if (text.isEmpty()) return;
    hooks_->SendText(PrepareJSONMessage(own, PeerId, QStringLiteral("invite"), text));
  });
}

bool TInvitations::SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                       const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                       bool ShareClipboard, bool NeedApprovation) {
  const TSignalOwnValues own = hooks_->OwnValues();
  // The expiry and code are made once, before the loop, so all recipients get the same text and
  // the same end of validity. An empty list sends nothing and returns true.
  const QString code = INV_SessionInviteCode(INV_SessionExpiry(now(), UnitToInc, ValueToInc), own.id,
                                             hooks_->TempPassword());
  TSignalJson payload;
  payload["code"] = u8(code);
  payload["note"] = u8(note);
  payload["AllowFileSharing"] = u8(flag(AllowFileSharing));
  payload["AllowOnlyVieving"] = u8(flag(AllowOnlyVieving));
  payload["ShareClipboard"] = u8(flag(ShareClipboard));
  payload["NeedApprovation"] = u8(flag(NeedApprovation));
  const QString text = QString::fromStdString(SP_Write(payload, TJsonWriter::General));
  for (const QString& entry : tslIdDest) {
    const QString id = SF_RemoveSpaces(entry);
    // With "123 456 789", "12" and "987654321", the first gets its message, the second ends the
    // call and the third is not reached.
    if (!GF_IsValidID(id)) return false;
    hooks_->SendText(PrepareJSONMessage(own, id, QStringLiteral("session_invite"), text));
  }
  return true;
}

bool TInvitations::ReceiveInvite(const QString& From, const TSignalJson& Payload) {
  if (!Payload.is_object()) return false;
  const QString code = SP_Str(Payload, "code");
  const QString id = CheckConnectionCODE(code);
  if (id.isEmpty() || code.isEmpty()) return false;
  // The code names the computer to connect to: only the sender's own code is taken.
  if (id != SF_RemoveSpaces(From)) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage] invite refused: the code is not of its sender ") + From,
                true);
    return false;
  }
  // The handling of the message ends here; the user's answer comes later.
  hooks_->AskToConnectBack(id, [this, alive = std::weak_ptr<int>(alive_), id, code](bool Agreed) {
    // Tested before this or hooks_ is touched, because the user may answer after the object was
    // destroyed. The weak pointer does not keep it alive.
    if (alive.expired()) return;
    if (!Agreed) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage] invite from ") + id + QStringLiteral(" not accepted"));
      return;
    }
    hooks_->RevertConnection(id, code);
  });
  return true;
}

bool TInvitations::ReceiveSessionInvite(const QString& From, const TSignalJson& Payload) {
  if (!Payload.is_object() || !SP_Has(Payload, "code")) return false;
  TStoredInvite inv;
  inv.code = SP_Str(Payload, "code");
  inv.note = SP_Str(Payload, "note");
  inv.AllowFileSharing = SP_Str(Payload, "AllowFileSharing");
  inv.AllowOnlyVieving = SP_Str(Payload, "AllowOnlyVieving");
  inv.ShareClipboard = SP_Str(Payload, "ShareClipboard");
  inv.NeedApprovation = SP_Str(Payload, "NeedApprovation");
  TDateTime expiry = 0;
  const QString id = CheckConnectionCODE(inv.code, expiry);
  if (id.isEmpty()) return false;
  // Makes sure that remoteIdFrom, taken from the code, is also the computer that sent the message.
  if (id != SF_RemoveSpaces(From)) {
    GF_WriteLog(
        QStringLiteral("[TPrimaryForm.DoOnPeerMessage] session invite refused: the code is not of its sender ") + From,
        true);
    return false;
  }
  GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage] RECEIVED INVITE FROM ") + id + QStringLiteral(" ") +
              inv.AllowFileSharing + inv.AllowOnlyVieving + inv.ShareClipboard + inv.NeedApprovation);
  inv.id = GF_NewGuidString();
  inv.remoteIdFrom = id;
  inv.dtScad = DTF_ToQDateTime(expiry);
  // An invitation that could not be stored gives no notice. The recount comes after the storing so
  // that it can include the new entry.
  if (!hooks_->Store(inv)) return false;
  hooks_->Notice(id, tr(QStringLiteral("You have received an invite from @1")).replace(QStringLiteral("@1"),
                                                                                      SF_FormatID(id)));
  hooks_->RecountUnread();
  return true;
}

void TInvitations::ConnectionWithInviteCODE(const QString& code, const QString& hashed_password,
                                            const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                            const QString& ShareClipboard, const QString& NeedApprovation) {
  UN_Guard(QStringLiteral("TPrimaryForm.ConnetctionWithConnectCODE2"), [&] {
    if (code.isEmpty()) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE2] invalid id ") + code);
      return;
    }
    const TReadCode read = CB_ReadCode(code, true);
    // Expiry is tested before the ID, and it is the one failure here that the user sees on the
    // home page; the others are only logged.
    if (read.Expired) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE2] String validity expired ") +
                  CB_ExpiryForLog(read));
      hooks_->HomeLabel(QStringLiteral("String validity expired"));
      return;
    }
    if (!GF_IsValidID(read.Parts.Id)) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE2] invalid id ") + read.Parts.Id);
      return;
    }
    TConnectRequest r;
    r.HostId = read.Parts.Id;
    r.Pwd = read.Parts.Password;
    r.Hashed_password = hashed_password;
    // This exact text makes TOutgoingConnection take over the four switches and send them to the
    // host. With any other sender they would be ignored.
    r.sender = QStringLiteral("INVITE");
    r.AllowFileSharing = AllowFileSharing;
    r.AllowOnlyVieving = AllowOnlyVieving;
    r.ShareClipboard = ShareClipboard;
    r.NeedApprovation = NeedApprovation;
    hooks_->ConnectToHost(r);
  });
}
