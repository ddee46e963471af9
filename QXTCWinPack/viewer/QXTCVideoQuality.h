#pragma once
// The video-quality presets of a session as the viewer reads them: the session engine's one
// table of frame rates and bit rates per quality.

#include "QXTCVideQualityParameters.h"

// The preset of a quality; an unknown quality gives the VQ_NONE preset.
TQXTCVideoQualityParameter GetVideoParameters(TQXTCVideoQualty Quality);
