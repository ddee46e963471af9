/*
 * Fills one table of presets when the program starts and translates between qualities and their
 * names. Lookups return copies, and the name functions use each quality's numeric value as its
 * position in the name list.
 */
#include "QXTCVideQualityParameters.h"

const TQXTCVideoQualitySettings GV_VideoQualitySettings;

TQXTCVideoQualitySettings::TQXTCVideoQualitySettings() {
  // The values follow the struct's field order, with the maximum bit rate before the minimum:
  // VQ_Poor has 1 to 5 frames, starts at 300000 and ranges from 200000 to 800000.
  LVideoQuality[TQXTCVideoQualty::VQ_NONE] = {5, 30, 1000000, 5000000, 300000};
  LVideoQuality[TQXTCVideoQualty::VQ_Poor] = {1, 5, 300000, 800000, 200000};
  LVideoQuality[TQXTCVideoQualty::VQ_Lower] = {2, 10, 800000, 1500000, 400000};
  LVideoQuality[TQXTCVideoQualty::VQ_Medium] = {10, 15, 1500000, 2000000, 1000000};
  LVideoQuality[TQXTCVideoQualty::VQ_Highest] = {10, 30, 2000000, 3000000, 1000000};
  LVideoQuality[TQXTCVideoQualty::VQ_Ultra] = {15, 30, 5000000, 8000000, 3000000};
}

TQXTCVideoQualityParameter TQXTCVideoQualitySettings::GetVideoParameters(TQXTCVideoQualty VideoQuality) const {
  std::lock_guard lock(FLock);
  auto it = LVideoQuality.find(VideoQuality);
  if (it == LVideoQuality.end()) it = LVideoQuality.find(TQXTCVideoQualty::VQ_NONE);
  return it->second;
}

namespace {
constexpr const char* kNames[] = {"VQ_NONE", "VQ_Poor", "VQ_Lower", "VQ_Medium", "VQ_Highest", "VQ_Ultra"};
}

std::optional<TQXTCVideoQualty> VideoQualityFromRequest(const QString& Name) {
  for (int i = 1; i <= 5; ++i)
    if (Name == QLatin1String(kNames[i])) return static_cast<TQXTCVideoQualty>(i);
  return std::nullopt;
}

QString VideoQualityName(TQXTCVideoQualty Quality) {
  // A negative value becomes a large unsigned one, so the single upper check covers both ends.
  const auto i = static_cast<unsigned>(Quality);
  return i <= 5 ? QString::fromLatin1(kNames[i]) : QString();
}
