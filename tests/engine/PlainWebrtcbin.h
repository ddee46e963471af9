#pragma once
// What every plain webrtcbin peer of the tests and benchmarks sets up the same way: ICE held to
// 127.0.0.1 (no TCP candidates, no UPnP) and the stock depayloader and decoder of a received
// video pad.

#include <gst/gst.h>

#include <string>

namespace corvane::test {

inline void restrictToLoopback(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  gboolean ok = FALSE;
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  GObject* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
    g_object_set(agent, "upnp", FALSE, nullptr);
  if (agent) g_object_unref(agent);
  g_object_unref(ice);
}

// "queue ! <depayloader> ! <decoder>" for the encoding of a webrtcbin source pad (VP8 when it
// names none).
inline std::string decoderFor(GstPad* pad) {
  std::string codec = "VP8";
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    if (const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name")) codec = name;
    gst_caps_unref(caps);
  }
  return "queue ! " +
         std::string(codec == "VP9"    ? "rtpvp9depay request-keyframe=true wait-for-keyframe=true ! vp9dec"
                     : codec == "H264" ? "rtph264depay request-keyframe=true wait-for-keyframe=true ! avdec_h264"
                                       : "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec");
}

}  // namespace corvane::test
