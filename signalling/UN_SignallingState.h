#pragma once
// The state of the connection to the signalling server as the user sees it: the value, the
// flags that tell the display thread to redraw, and the texts, colours and tray icons of each
// state.

#include <QColor>
#include <QString>

#include <QDateTime>
#include <QList>

#include <atomic>
#include <functional>

#include "UN_CustomTypes.h"

class TConnectionStateHolder {
 public:
  // Stores a changed state, raises the redraw flag and logs it. False when unchanged.
  bool updateAppState(CT_TClientState State);
  CT_TClientState GetClientStatus() const { return status_.load(); }
  bool GetUpdateStatus() const { return updateStatus_.load(); }
  bool GetUpdateLabelStatus() const { return updateLabelStatus_.load(); }
  void SetUpdateLabelStatus(bool V) { updateLabelStatus_ = V; }
  // The display has been refreshed.
  void ClearUpdateFlags() {
    updateStatus_ = false;
    updateLabelStatus_ = false;
  }

 private:
  std::atomic<CT_TClientState> status_{CT_TClientState::Disconnected};
  std::atomic<bool> updateStatus_{false};
  std::atomic<bool> updateLabelStatus_{false};
};

struct TStateDisplay {
  QColor Bullet;
  QString StatusLine;     // translated
  int TrayIcon = 1;
  QString BalloonText;    // of SetFormStatus (translated; empty: none)
  QString LabelBalloonText;  // of UpdateStateLabel (translated; empty: nothing is shown)
};
// CustomServer: the signalling host is not the default relay. InboundListed: the home page
// lists an incoming connection. DisplayName: the program's display name.
TStateDisplay SS_Display(CT_TClientState State, bool CustomServer, const QString& Host, int Port,
                         bool StartedByService, bool InboundListed, const QString& DisplayName);

// The program's status for the local management service, written into section "CH" of the
// companion file and (except "CHREBRFP") into the user's database when connected.
struct TConsoleStatusInput {
  QString Id;               // own ID without blanks
  QString HostPassword;     // the password incoming controllers give
  bool ConsoleAllowed = false;
  qint64 Pid = 0;
  QDateTime NowUtc;
  bool StartedByService = false;
  QString ExeName;
  QString ProgramVersion;   // four numbers joined by "."
  QString VersionText;
  QString Host;
  int Port = 0;
  bool Rebranded = false;
  QString RebrandingAU;
};
struct TConsoleStatusKey {
  QString Key, IniValue, DbValue;
  bool InDb = true;
};
// The keys in the order they are written. Encrypt: the machine-key encryption of "CHLN".
QList<TConsoleStatusKey> SS_ConsoleStatusKeys(const TConsoleStatusInput& In,
                                              const std::function<QString(const QString&)>& Encrypt);
