/*
 * Turns a codec name into gst-launch text for a low-delay encoder and its payloader. Each function
 * picks its branch independently, so both need the same codec string for the two parts to fit
 * together.
 */
#include "EncoderSettings.h"

namespace corvane::engine {

std::string encoderDescription(const std::string& codec, int bps, int threads) {
  const std::string t = std::to_string(threads);
  if (codec == "VP8")
    return "vp8enc name=enc deadline=1 cpu-used=8 threads=" + t +
           " end-usage=cbr lag-in-frames=0 error-resilient=partitions "
           "dropframe-threshold=25 keyframe-max-dist=300 token-partitions=0 buffer-size=1000 buffer-initial-size=500 "
           "buffer-optimal-size=600 undershoot=95 max-quantizer=56 target-bitrate=" + std::to_string(bps);
  if (codec == "VP9")
    return "vp9enc name=enc deadline=1 cpu-used=8 threads=" + t +
           " row-mt=true end-usage=cbr lag-in-frames=0 "
           "error-resilient=default dropframe-threshold=25 keyframe-max-dist=300 buffer-size=1000 "
           "buffer-initial-size=500 buffer-optimal-size=600 undershoot=95 max-quantizer=56 target-bitrate=" +
           std::to_string(bps);
  // x264enc takes kilobits per second, while the VP8 and VP9 encoders take bits: 2500900 bps
  // becomes 2500 here. The profile is chosen through the caps after the encoder.
  return "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=300 bframes=0 threads=" + t +
         " bitrate=" + std::to_string(bps / 1000) + " ! video/x-h264,profile=constrained-baseline";
}

std::string payloaderDescription(const std::string& codec) {
  if (codec == "VP8") return "rtpvp8pay mtu=1200 picture-id-mode=15-bit";
  if (codec == "VP9") return "rtpvp9pay mtu=1200 picture-id-mode=15-bit";
  // An interval of -1 repeats the parameter sets with every IDR frame, so a receiver can start
  // decoding at any of them.
  return "rtph264pay mtu=1200 config-interval=-1 aggregate-mode=zero-latency";
}

}  // namespace corvane::engine
