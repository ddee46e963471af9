#pragma once
// The connect box of the home page: what CONNECT makes of the ID box and the password box
// (plain ID and password, a remembered password, a pending link, a connect code) before an
// attempt is handed to ConnectToHost, and the connect codes themselves. The boxes are passed
// as values, so the decisions run without a window.

#include <QDateTime>
#include <QString>

#include <functional>

#include "UN_OutgoingConnection.h"

class TRememberedHostPasswords;

// The home page's boxes as CONNECT finds them and leaves them.
struct TConnectBoxes {
  enum class TFocus { None, Id, Password };
  QString IdText;
  QString IdPrompt;
  bool IdPromptError = false;
  QString PasswordText;
  QString PasswordPrompt;
  bool PasswordPromptError = false;
  QString Label;  // the message label under the boxes
  TFocus Focus = TFocus::None;
};

struct TConnectBoxHooks {
  // The ID belongs to a controller connected to this computer right now.
  std::function<bool(const QString& Id)> IsConnectedController;
  std::function<void(const TConnectRequest&)> ConnectToHost;
  TRememberedHostPasswords* Remembered = nullptr;
  // The pending link's password (plain or a digest); taking it drops it.
  std::function<QString()> TakePendingPassword;
  std::function<QString(const QString&)> Translate;  // default: as given
};

// Colour of a prompt shown in error: red 244, green 67, blue 12.
inline constexpr unsigned kConnectPromptErrorColor = 0xF4430C;

// A password given as its digest: 64 hexadecimal digits.
bool CB_IsPasswordDigest(const QString& Password);
// The CONNECT button. With the password box empty, a pending link password goes first: a
// digest is remembered for the ID and sent as hashed, a plain password is sent as plain.
void CB_ConnectClick(TConnectBoxes& Boxes, const TConnectBoxHooks& Hooks);
// Connects with a connect code (empty: the ID box's text). Origin "INVITE": the code is in the
// invitation form, else scrambled. HashedFlag goes to the attempt as given.
void ConnectionWithConnectCODE(const QString& Code, const QString& HashedFlag, const QString& Origin,
                               TConnectBoxes& Boxes, const TConnectBoxHooks& Hooks);
// Ctrl+I in the ID box: the ID in groups of three when the trimmed box holds a valid ID, else
// empty (nothing to invite).
QString CB_InviteTarget(const QString& IdBoxText);

// A connect code's parts. Plain: expiry "yyyymmddhhnnss" in UTC, 9-digit ID, password.
struct TConnectCodeParts {
  QString ExpiryText;
  QString Id;
  QString Password;
};
TConnectCodeParts CB_SplitPlainCode(const QString& Plain);
// A code read: its parts, its expiry (UTC; invalid when the code did not decode) and whether
// that expiry has passed (GF_Clock). InvitationForm: encrypted with the invitation key, else
// scrambled.
struct TReadCode {
  TConnectCodeParts Parts;
  QDateTime ExpiryUtc;
  bool Expired = true;
};
TReadCode CB_ReadCode(const QString& Code, bool InvitationForm);
// The expiry as the log writes it ("dd/mm/yyyy hh:nn", local time); empty when none.
QString CB_ExpiryForLog(const TReadCode& Read);
// The scrambled form of a code for Id and Password that expires at ExpiryUtc.
QString CB_MakeConnectCode(const QDateTime& ExpiryUtc, const QString& Id, const QString& Password);
