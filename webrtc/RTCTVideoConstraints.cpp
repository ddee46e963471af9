/*
 * Copies the size, frame-rate and bit-rate limits as they are from another TVideoConstraints; any
 * other source type goes to TPersistent::Assign.
 */
#include "RTCTVideoConstraints.h"

void TVideoConstraints::Assign(const TPersistent& Source) {
  if (const auto* src = dynamic_cast<const TVideoConstraints*>(&Source)) {
    MaxWidth = src->MaxWidth;
    MaxFramerate = src->MaxFramerate;
    MinFramerate = src->MinFramerate;
    MaxHeight = src->MaxHeight;
    MinBitRate = src->MinBitRate;
    MaxBitRate = src->MaxBitRate;
    StartBitRate = src->StartBitRate;
    return;
  }
  TPersistent::Assign(Source);
}
