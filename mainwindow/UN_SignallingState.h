#pragma once
// The state of the connection to the signalling server as the user sees it: the value, the
// flags that tell the display thread to redraw, and the texts, colours and tray icons of each
// state.

#include <QColor>
#include <QString>

#include <atomic>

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
};
// CustomServer: the signalling host is not the default relay. InboundListed: the home page
// lists an incoming connection. DisplayName: the program's display name.
TStateDisplay SS_Display(CT_TClientState State, bool CustomServer, const QString& Host, int Port,
                         bool StartedByService, bool InboundListed, const QString& DisplayName);
