#pragma once
// The video-quality presets of a session: frame rates and bit rates per quality.

#include <cstdint>

#include "UN_CustomTypes.h"

struct TQXTCVideoQualityParameter {
  std::int32_t MinFramerate = 0;
  std::int32_t MaxFramerate = 0;
  std::int32_t StartBitRate = 0;
  std::int32_t MaxBitRate = 0;
  std::int32_t MinBitRate = 0;
};

// The preset of a quality; an unknown quality gives the VQ_NONE preset.
TQXTCVideoQualityParameter GetVideoParameters(TQXTCVideoQualty Quality);
