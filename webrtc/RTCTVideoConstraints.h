#pragma once
// Sizes (pixels), frame rates (frames per second) and bit rates (bits per second) of the
// local video. 0 means not set for the size and frame-rate fields.

#include <cstdint>

#include "RTCPersistent.h"

class TVideoConstraints : public TPersistent {
 public:
  std::int32_t MaxWidth = 0;
  std::int32_t MaxFramerate = 0;
  std::int32_t MinFramerate = 0;
  std::int32_t MaxHeight = 0;
  std::int32_t MinBitRate = 0;
  std::int32_t MaxBitRate = 0;
  std::int32_t StartBitRate = 0;

  void Assign(const TPersistent& Source) override;
  QString ClassName() const override { return QStringLiteral("TVideoConstraints"); }
};
