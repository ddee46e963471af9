#pragma once
// Helpers of the peer connection for session descriptions and texts.

#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

namespace corvane::engine {

// Codec preferences of a video sender's transceiver: VP8, VP9, H264 with NACK, PLI and FIR.
extern const char* const kCodecPreferences;

// Comma-separated items, blanks around each trimmed, empty items left out.
std::vector<std::string> splitList(const std::string& text);

std::string lower(std::string s);

// The parsed description, or null when it does not parse (free with gst_sdp_message_free).
GstSDPMessage* parseSdp(const std::string& text);

// Sets "a=max-message-size" of every data-channel (application) section to the given value.
void setMaxMessageSize(GstSDPMessage* sdp, size_t size);

// The attribute of data-channel sections that says this side joins the pieces of a large message.
inline constexpr const char* kPiecesAttribute = "x-corvane-pieces";

// Adds the attribute above to every data-channel (application) section that lacks it.
void markJoinsPieces(GstSDPMessage* sdp);

// True when a data-channel (application) section of the description carries the attribute above.
bool joinsPieces(const GstSDPMessage* sdp);

// Payload and codec of the first format of a video section that this library encodes.
bool firstSupportedCodec(const GstSDPMedia* media, std::string& codec, int& payload);

// The codec of the first video section that names one this library handles ("VP8", "VP9",
// "H264"), empty when none does.
std::string firstVideoCodec(const GstSDPMessage* sdp);

// The element factories of the branch that receives and decodes a video codec (none for a
// codec this library does not handle).
std::vector<std::string> decoderFactories(const std::string& codec);

}  // namespace corvane::engine
