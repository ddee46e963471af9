/*
 * Decides, without touching a widget, how a rebranded build trims the home page and whether the
 * contents of the two connect boxes can go on to a connection.
 */
#include "UN_HomePage.h"

#include "UN_GlobalFunctions.h"
#include "UN_StringFunctions.h"

THomePageRebranding HP_RebrandedHomePage(bool Rebranded, bool ReceiveOnly, bool KeepRemoteButtons, bool Invitations) {
  THomePageRebranding r;
  if (!Rebranded) return r;
  r.Applies = true;
  r.OptionsBarButtons = 6;
  if (ReceiveOnly) {
    r.LeftLogoWidth = 37;
    r.HideConnectControls = true;
    r.DisableAccount = true;
    r.OptionsBarButtons = 3;
    if (!KeepRemoteButtons) {
      r.HideRemoteAndOptions = true;
      r.OptionsBarButtons = 1;
    }
  }
  // Applied last, on whatever count is left: receive-only with the remote buttons goes from 3 to
  // 2, without them from 1 to 0.
  if (!Invitations) {
    r.HideInvitation = true;
    r.OptionsBarButtons -= 1;
  }
  return r;
}

THomeConnectCheck HP_CheckConnectBoxes(const QString& IdBox, const QString& PasswordBox) {
  const QString typed = IdBox.trimmed();
  if (typed.isEmpty()) return THomeConnectCheck::AskForId;
  // A connection code is accepted before the password is looked at, so that box may be empty.
  if (GF_IsValidConnectionCode(typed)) return THomeConnectCheck::Connect;
  if (!GF_IsValidID(SF_RemoveSpaces(typed))) return THomeConnectCheck::WrongId;
  const QString password = PasswordBox.trimmed();
  if (password.isEmpty()) return THomeConnectCheck::PasswordNotSet;
  return password.size() <= 3 ? THomeConnectCheck::ShortPassword : THomeConnectCheck::Connect;
}
