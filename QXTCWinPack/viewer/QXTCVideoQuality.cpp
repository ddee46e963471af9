#include "QXTCVideoQuality.h"

TQXTCVideoQualityParameter GetVideoParameters(TQXTCVideoQualty Quality) {
  switch (Quality) {
    case TQXTCVideoQualty::VQ_Poor:
      return {1, 5, 300000, 800000, 200000};
    case TQXTCVideoQualty::VQ_Lower:
      return {2, 10, 800000, 1500000, 400000};
    case TQXTCVideoQualty::VQ_Medium:
      return {10, 15, 1500000, 2000000, 1000000};
    case TQXTCVideoQualty::VQ_Highest:
      return {10, 30, 2000000, 3000000, 1000000};
    case TQXTCVideoQualty::VQ_Ultra:
      return {15, 30, 5000000, 8000000, 3000000};
    case TQXTCVideoQualty::VQ_NONE:
      break;
  }
  return {5, 30, 1000000, 5000000, 300000};
}
