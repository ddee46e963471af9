/*
 * Reads and edits session descriptions and small texts for the peer connection. parseSdp turns
 * text into a message the caller owns, and the functions taking a whole message accept null and
 * walk its media sections by index. Codec lookup considers "video" sections, while the
 * message-size and pieces functions touch "application" sections alone. The upper-case codec name
 * that firstSupportedCodec finds is the spelling decoderFactories compares with.
 */
#include "SdpHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace corvane::engine {

const char* const kCodecPreferences =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true;"
    "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true;"
    "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
    "packetization-mode=(string)1,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    // An item of blanks alone has no first non-blank, so the erase runs to npos and empties it; "
    // a , ,b" gives "a" and "b".
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::string lower(std::string s) {
  // A negative char is undefined input for std::tolower, hence the unsigned char parameter.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

GstSDPMessage* parseSdp(const std::string& text) {
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK) {
    // A failed parse can still leave an allocated message behind.
    if (msg) gst_sdp_message_free(msg);
    return nullptr;
  }
  return msg;
}

// Payload and codec of the first format of a video section that this library encodes.
bool firstSupportedCodec(const GstSDPMedia* media, std::string& codec, int& payload) {
  // Formats form the outer loop so that their order decides, not the order of the rtpmap lines:
  // with formats 98 96, VP9 on 98 wins even if the rtpmap of 96 stands first.
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int pt = std::atoi(gst_sdp_media_get_format(media, i));
    // The trailing blank keeps payload 9 from matching "96 VP8/90000".
    const std::string prefix = std::to_string(pt) + " ";
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
      if (g_strcmp0(attr->key, "rtpmap") || !attr->value) continue;
      std::string value = attr->value;
      if (value.rfind(prefix, 0) != 0) continue;
      std::string name = value.substr(prefix.size());
      // "VP8/90000" becomes "VP8"; without a slash the whole name stays.
      name = name.substr(0, name.find('/'));
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      if (name == "VP8" || name == "VP9" || name == "H264") {
        codec = name;
        payload = pt;
        return true;
      }
    }
  }
  // codec and payload keep the caller's values here.
  return false;
}

std::string firstVideoCodec(const GstSDPMessage* sdp) {
  if (!sdp) return {};
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    std::string codec;
    int payload = 0;
    // A video section without a supported codec does not end the search; the next one is tried.
    if (firstSupportedCodec(media, codec, payload)) return codec;
  }
  return {};
}

std::vector<std::string> decoderFactories(const std::string& codec) {
  if (codec == "VP8") return {"rtpvp8depay", "vp8dec", "videoconvert", "appsink"};
  if (codec == "VP9") return {"rtpvp9depay", "vp9dec", "videoconvert", "appsink"};
  if (codec == "H264") return {"rtph264depay", "h264parse", "avdec_h264", "videoconvert", "appsink"};
  return {};
}

void setMaxMessageSize(GstSDPMessage* sdp, size_t size) {
  if (!sdp) return;
  const std::string value = std::to_string(size);
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    // The accessor's pointer leads into the message itself, so edits through it change sdp in
    // place.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    // Walking backwards keeps the indices still to visit valid after a removal, and repeated
    // attributes all go before the single new one is added.
    for (guint a = gst_sdp_media_attributes_len(media); a > 0; --a)
      if (g_strcmp0(gst_sdp_media_get_attribute(media, a - 1)->key, "max-message-size") == 0)
        gst_sdp_media_remove_attribute(media, a - 1);
    gst_sdp_media_add_attribute(media, "max-message-size", value.c_str());
  }
}

void markJoinsPieces(GstSDPMessage* sdp) {
  if (!sdp) return;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    // The check makes a second call harmless: no duplicate is added.
    if (!gst_sdp_media_get_attribute_val(media, kPiecesAttribute)) gst_sdp_media_add_attribute(media, kPiecesAttribute, "");
  }
}

bool joinsPieces(const GstSDPMessage* sdp) {
  if (!sdp) return false;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a)
      if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, kPiecesAttribute) == 0) return true;
  }
  return false;
}

}  // namespace corvane::engine
