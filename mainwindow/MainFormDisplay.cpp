// What the main window tells the server and the connected controllers after a display change.

#include "MainForm.h"
#include "QXTCDesktopControl.h"
#include "UN_DisplaySettings.h"
#include "UN_GlobalFunctions.h"
#include "UN_MainFormEngines.h"
#include "UN_MainFormVars.h"
#include "UN_SignallingClient.h"
#include "WebrtcClientVcl.h"

void TPrimaryForm::SendDisplaySettingsToServer() {
  // The signalling connection lives on the main thread; the monitor events of the session
  // engine come on its threads.
  OnMain([this] {
    if (!DS_UpdateDisplaySettings(DS_DisplaySettingsValues(SC_ProgramLoginValues()), services_.SocketConnected,
                                  services_.SendToSocketServer))
      GF_WriteLog(QStringLiteral("[UpdateDisplaySettings] not connected: the server is not told"));
  }, false);
}

void TPrimaryForm::SendMonitorsUpdateToControls(int Active) {
  const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
  if (!dc) return;
  // The session engine's list as the display has it now: the count it announces and the
  // monitor it points the capture at come from it.
  dc->LoadMonitorsInfo();
  dc->SendMonitorsUpdate(Active);
}

void TPrimaryForm::SendChangeResolutionToControls(int Width, int Height) {
  const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
  if (!dc) return;
  dc->LoadMonitorsInfo();
  // The capture keeps the area of the monitor it was started on: started again on the shown
  // monitor it takes the monitor's new size, and the controllers' pictures follow.
  const auto client = engines_->rtcClient;
  const int active = GV_ActiveMonitor.load();
  if (!client || !client->ChangeMonitor(active))
    GF_WriteLog(QStringLiteral("[SendChangeResolution] no capture restarted on monitor %1").arg(active));
  dc->SendChangeResolution(Width, Height);
}
