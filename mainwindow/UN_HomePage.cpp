#include "UN_HomePage.h"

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
  if (!Invitations) {
    r.HideInvitation = true;
    r.OptionsBarButtons -= 1;
  }
  return r;
}
