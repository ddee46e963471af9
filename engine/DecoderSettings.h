#pragma once
// The receiving end of a video track, as a gst-launch description, and the rule that gives its
// decoder threads. The benchmarks' plain webrtcbin reference decodes with the same text and rule,
// so both receive alike.

#include <gst/gst.h>

#include <string>

namespace corvane::engine {

// "VP8", "VP9" or "H264" (anything else: H264): queue, depayloader, decoder named "vdec" with
// threads threads, conversion to BGRx and an appsink named "vsink" that keeps at most two frames.
std::string videoReceiveDescription(const std::string& codec, int threads);

// Gives the decoder "vdec" of bin the threads its picture size needs once the caps announce the
// size, before the decoder opens (libvpx and libav open on the caps or on the first frame after
// them).
void followPictureSize(GstElement* bin);

}  // namespace corvane::engine
