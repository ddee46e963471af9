#pragma once
// The security options of incoming connections: what a controller may do on this computer,
// read from the two local databases. The program keeps the current reading in
// GV_SecurityOptions; a reload replaces the whole object, so a reader on another thread
// keeps the reading it took until it lets it go.
//
// The options fail closed: when a database is missing or cannot be read, incoming sessions
// need the local user's approval and may only view, a controller's request to elevate asks the
// local user, and the program log says why.

#include <QString>
#include <QStringList>

#include <memory>

#include "UN_GlobalVars.h"

class TDBUser;

struct ST_SecurityOptions {
  bool ShareClipoard = false;
  bool NeedAuthToConn = false;
  bool AllowOnlyViewing = false;
  bool AllowFileSharing = false;
  bool AllowChangeScreenResoultion = false;
  bool AllowRemoveDesktopBackGround = false;
  bool AllowPrivacyMode = false;
  // Asked unless the user stored "0": a reading that is not there asks too.
  bool RequestConfirmationToElevate = true;
  bool RestrictedArea = false;
  bool NotAllowAddAddressBook = false;
  QStringList RestrictIpOrIDArea;
  // Filled from readable databases.
  bool Loaded = false;
};

// A new reading from the system and user databases (the program's own when not given).
std::shared_ptr<ST_SecurityOptions> LoadSecurityOptions();
std::shared_ptr<ST_SecurityOptions> LoadSecurityOptions(TDBUser* SystemDB, TDBUser* UserDB);

// The current reading; null until the program has loaded one.
extern TGuarded<std::shared_ptr<const ST_SecurityOptions>> GV_SecurityOptions;
