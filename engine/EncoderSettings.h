#pragma once
// The encoder and payloader of a video sender, as gst-launch descriptions. The benchmarks' plain
// webrtcbin reference builds its encoder from the same text, so both encode alike.

#include <string>

namespace corvane::engine {

// "VP8", "VP9" or "H264" (anything else: H264) at bps bits per second; the encoder is named "enc".
std::string encoderDescription(const std::string& codec, int bps, int threads);
// The RTP payloader of codec (without its payload type).
std::string payloaderDescription(const std::string& codec);

}  // namespace corvane::engine
