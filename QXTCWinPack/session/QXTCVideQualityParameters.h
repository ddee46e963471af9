#pragma once
// The video-quality presets: frame rates and bit rates of each quality a controller may ask for.

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "UN_CustomTypes.h"  // TQXTCVideoQualty

struct TQXTCVideoQualityParameter {
  std::int32_t MinFramerate = 0;
  std::int32_t MaxFramerate = 0;
  std::int32_t StartBitRate = 0;
  std::int32_t MaxBitRate = 0;
  std::int32_t MinBitRate = 0;
  friend bool operator==(const TQXTCVideoQualityParameter&, const TQXTCVideoQualityParameter&) = default;
};

class TQXTCVideoQualitySettings {
 public:
  TQXTCVideoQualitySettings();
  // The preset of VideoQuality; VQ_NONE's for a value that has none.
  TQXTCVideoQualityParameter GetVideoParameters(TQXTCVideoQualty VideoQuality) const;

 private:
  mutable std::mutex FLock;
  std::map<TQXTCVideoQualty, TQXTCVideoQualityParameter> LVideoQuality;
};

// The one instance of the process.
extern const TQXTCVideoQualitySettings GV_VideoQualitySettings;

// The preset a controller's request names: "VQ_Poor", "VQ_Lower", "VQ_Medium", "VQ_Highest",
// "VQ_Ultra"; none for any other word (including "VQ_NONE").
std::optional<TQXTCVideoQualty> VideoQualityFromRequest(const QString& Name);
QString VideoQualityName(TQXTCVideoQualty Quality);
