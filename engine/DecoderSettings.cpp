/*
 * Builds the receiving half of a video pipeline as text and later adjusts its decoder's thread
 * count. The count written into the text is only a starting value: a probe on the decoder's sink
 * pad replaces it when caps with a usable size arrive. Both halves depend on the element name
 * "vdec", so followPictureSize needs a bin that already holds that decoder.
 */
#include "DecoderSettings.h"

#include "CodecThreads.h"

namespace corvane::engine {

std::string videoReceiveDescription(const std::string& codec, int threads) {
  const std::string t = std::to_string(threads);
  const std::string depay =
      codec == "VP8"   ? "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec name=vdec threads=" + t
      : codec == "VP9" ? "rtpvp9depay request-keyframe=true wait-for-keyframe=true ! vp9dec name=vdec threads=" + t
                       : "rtph264depay request-keyframe=true wait-for-keyframe=true ! h264parse ! "
                         "avdec_h264 name=vdec max-threads=" + t;
  return "queue ! " + depay +
         " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=vsink sync=false max-buffers=2 drop=true";
}

namespace {

// Returns OK on every path, so the event always travels on to the decoder, after the new count is
// set.
GstPadProbeReturn onDecoderCaps(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (!caps || gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
  int w = 0, h = 0;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", &w);
  gst_structure_get_int(s, "height", &h);
  // Caps lacking a width or height leave the zeros in place, and the decoder then keeps its
  // earlier count.
  if (w <= 0 || h <= 0) return GST_PAD_PROBE_OK;
  GstElement* decoder = gst_pad_get_parent_element(pad);
  if (!decoder) return GST_PAD_PROBE_OK;
  const int threads = decoderThreads(w, h, availableCores());
  // The property name differs by decoder: avdec_h264 has max-threads, the VP8 and VP9 decoders
  // threads.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "max-threads"))
    g_object_set(decoder, "max-threads", threads, nullptr);
  else if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "threads"))
    g_object_set(decoder, "threads", guint(threads), nullptr);
  gst_object_unref(decoder);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void followPictureSize(GstElement* bin) {
  GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "vdec");
  if (!decoder) return;
  if (GstPad* sink = gst_element_get_static_pad(decoder, "sink")) {
    // The probe stays installed, so caps announcing another size later set the count again.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecoderCaps, nullptr, nullptr);
    gst_object_unref(sink);
  }
  gst_object_unref(decoder);
}

}  // namespace corvane::engine
