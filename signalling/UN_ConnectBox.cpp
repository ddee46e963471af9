/*
 * Turns the contents of the ID and password boxes into a connection request, and builds and reads
 * the connect codes that can replace both. A click tries the ID box as a connect code first, then
 * as a plain ID, and for a plain ID takes the password from the box, a pending link or the
 * remembered ones, in that order. Each path makes at most one ConnectToHost call; the others leave
 * a prompt, a label or a log line. The state lives in the boxes and hooks that the caller passes
 * in.
 */
#include "UN_ConnectBox.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <exception>

#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_RememberedHostPasswords.h"
#include "UN_StringFunctions.h"

namespace {

QString tr(const TConnectBoxHooks& H, const QString& Text) { return H.Translate ? H.Translate(Text) : Text; }

TConnectRequest plainRequest(const QString& Id, const QString& Pwd, const QString& Hashed) {
  TConnectRequest r;
  r.HostId = Id;
  r.Pwd = Pwd;
  r.Hashed_password = Hashed;
  return r;
}

}  // namespace

// Cuts by position, as the code has no separators: "20300131120000123456789abcd" gives
// "20300131120000", "123456789" and "abcd". A text that is too short gives empty parts, which the
// callers reject by their expiry and ID checks.
TConnectCodeParts CB_SplitPlainCode(const QString& Plain) {
  return TConnectCodeParts{Plain.left(14), Plain.mid(14, 9), Plain.mid(23).trimmed()};
}

// Id must be exactly nine characters without blanks, or CB_SplitPlainCode would cut the ID and
// password at the wrong places.
QString CB_MakeConnectCode(const QDateTime& ExpiryUtc, const QString& Id, const QString& Password) {
  return ScrambleToHex(ExpiryUtc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + Id + Password);
}

bool CB_IsPasswordDigest(const QString& Password) {
  static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  return digest.match(Password).hasMatch();
}

void CB_ConnectClick(TConnectBoxes& B, const TConnectBoxHooks& H) {
  B.IdPrompt = tr(H, QStringLiteral("Destination ID"));
  B.PasswordPrompt = QStringLiteral("Password");
  // Errors of the previous click are cleared before any check, so only this click's result shows.
  B.IdPromptError = B.PasswordPromptError = false;
  B.Label.clear();

  if (GF_IsValidConnectionCode(B.IdText)) {
    ConnectionWithConnectCODE(B.IdText, QStringLiteral("0"), QString(), B, H);
    return;
  }
  const QString id = SF_RemoveSpaces(B.IdText);
  if (!GF_IsValidID(id)) {
    B.IdText.clear();
    B.IdPrompt = tr(H, QStringLiteral("Wrong ID"));
    B.IdPromptError = true;
    return;
  }
  if (H.IsConnectedController && H.IsConnectedController(id)) {
    B.Label = tr(H, QStringLiteral("Unable to connect due to the remote client is connected to you to control"));
    return;
  }
  if (!B.PasswordText.trimmed().isEmpty()) {
    // Counted without outer blanks: "abc " is refused, "abcd" goes on.
    if (B.PasswordText.trimmed().size() <= 3) {
      B.PasswordText.clear();
      B.PasswordPrompt = tr(H, QStringLiteral("At least 4 chars long"));
      B.PasswordPromptError = true;
      B.Focus = TConnectBoxes::TFocus::Password;
      return;
    }
    // The attempt takes both boxes.
    if (H.ConnectToHost) H.ConnectToHost(plainRequest(QString(), QString(), QStringLiteral("0")));
    return;
  }
  // Taken only after the ID passed and the password box proved empty, because taking drops it; an
  // earlier return leaves it pending.
  const QString pending = H.TakePendingPassword ? H.TakePendingPassword() : QString();
  if (!pending.isEmpty()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.BT_connettiClick] im connectiog to HOST: ") + id);
    // A link may carry the password itself or its digest; each goes as what it is.
    if (!CB_IsPasswordDigest(pending)) {
      if (H.ConnectToHost) H.ConnectToHost(plainRequest(id, pending, QStringLiteral("0")));
      return;
    }
    // No return here: the digest is stored, then read back by the lookup below and sent with the
    // flag "1".
    if (H.Remembered) H.Remembered->RememberHostPassword(id, pending, QStringLiteral("1"));
  }
  const QString remembered = H.Remembered ? H.Remembered->GetLastHostPwd(id) : QString();
  if (remembered.isEmpty()) {
    B.PasswordPrompt = tr(H, QStringLiteral("Password not set"));
    B.PasswordPromptError = true;
    B.Focus = TConnectBoxes::TFocus::Password;
    return;
  }
  if (H.ConnectToHost) H.ConnectToHost(plainRequest(id, remembered, QStringLiteral("1")));
}

TReadCode CB_ReadCode(const QString& Code, bool InvitationForm) {
  const QString plain = InvitationForm ? DecryptWithPassword(Code, GF_InvitationKey()) : UnscrambleFromHex(Code);
  TReadCode r;
  r.Parts = CB_SplitPlainCode(plain);
  r.ExpiryUtc = QDateTime::fromString(r.Parts.ExpiryText, QStringLiteral("yyyyMMddHHmmss"));
  // fromString reads the digits as local time. This relabels the same digits as UTC without
  // converting them; without it the expiry would be off by the computer's UTC offset.
  r.ExpiryUtc.setTimeZone(QTimeZone::utc());
  // An unreadable expiry counts as expired, and so does one equal to the present moment.
  r.Expired = !r.ExpiryUtc.isValid() || r.ExpiryUtc <= GF_Clock()().toUTC();
  return r;
}

QString CB_ExpiryForLog(const TReadCode& Read) {
  return Read.ExpiryUtc.isValid() ? Read.ExpiryUtc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QString();
}

void ConnectionWithConnectCODE(const QString& Code, const QString& HashedFlag, const QString& Origin,
                               TConnectBoxes& B, const TConnectBoxHooks& H) {
  try {
    const QString code = Code.isEmpty() ? B.IdText : Code;
    if (code.isEmpty()) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE] invalid id "));
      return;
    }
    const TReadCode read = CB_ReadCode(code, Origin == QLatin1String("INVITE"));
    if (read.Expired) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE] String validity expired ") +
                  CB_ExpiryForLog(read));
      B.Label = QStringLiteral("String validity expired");
      return;
    }
    // Reached only with a readable, unexpired date, so this catches codes whose ID part is wrong;
    // only the log tells of it.
    if (!GF_IsValidID(read.Parts.Id)) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE] invalid id ") + read.Parts.Id);
      return;
    }
    if (H.ConnectToHost) H.ConnectToHost(plainRequest(read.Parts.Id, read.Parts.Password, HashedFlag));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE] error ") + QString::fromUtf8(e.what()), true);
  }
}

QString CB_InviteTarget(const QString& IdBoxText) {
  const QString id = SF_RemoveSpaces(IdBoxText.trimmed());
  return GF_IsValidID(id) ? SF_FormatID(id) : QString();
}
