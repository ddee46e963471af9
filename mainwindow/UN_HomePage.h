#pragma once

#include <QString>

// How a rebranded build trims the home page: a receive-only build drops everything used to
// connect to other computers, keeps the remote-control and options buttons only when asked,
// and a build without invitations hides the invitation button. The options bar is as wide
// as the buttons left on it.

struct THomePageRebranding {
  bool Applies = false;               // rebranding data is present
  bool HideConnectControls = false;   // "ro": target ID and password, CONNECT, address book, ...
  bool HideRemoteAndOptions = false;  // "ro" without "rs"
  bool HideInvitation = false;        // "einv" off
  bool DisableAccount = false;        // "ro"
  int LeftLogoWidth = -1;             // 37 with "ro"; -1 unchanged
  int OptionsBarButtons = 6;
};

THomePageRebranding HP_RebrandedHomePage(bool Rebranded, bool ReceiveOnly, bool KeepRemoteButtons, bool Invitations);

// What CONNECT (and Enter in either box) makes of the two boxes of the home page: no ID
// (ask for it), not an ID nor a connect code, a password of 3 characters or less, no password
// (nothing is remembered in this version), or a request that can go on.
enum class THomeConnectCheck { AskForId, WrongId, ShortPassword, PasswordNotSet, Connect };
THomeConnectCheck HP_CheckConnectBoxes(const QString& IdBox, const QString& PasswordBox);
