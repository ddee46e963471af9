/*
 * Overlays the login identity with the current display values and hands the finished message to a
 * sender.
 */
#include "UN_DisplaySettings.h"

#include "UN_MainFormVars.h"

TSignalLoginValues DS_DisplaySettingsValues(TSignalLoginValues Identity) {
  Identity.screen_width = GV_ScreenWidth.load();
  Identity.screen_height = GV_ScreenHeight.load();
  Identity.num_monitor = GV_MonitorCount.load();
  Identity.active_monitor = GV_ActiveMonitor.load();
  return Identity;
}

bool DS_UpdateDisplaySettings(const TSignalLoginValues& V, const std::function<bool()>& Connected,
                              const std::function<void(const QString&)>& Send) {
  // Both callbacks are tested for being set before Connected is called, so an empty one yields
  // false.
  if (!Connected || !Send || !Connected()) return false;
  Send(SP_UpdateDisplaySettings(V));
  return true;
}
