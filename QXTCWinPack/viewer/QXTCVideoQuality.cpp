/*
 * Forwards preset lookups to the session engine's shared table, GV_VideoQualitySettings.
 */
#include "QXTCVideoQuality.h"

TQXTCVideoQualityParameter GetVideoParameters(TQXTCVideoQualty Quality) {
  return GV_VideoQualitySettings.GetVideoParameters(Quality);
}
