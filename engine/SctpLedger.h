#pragma once
// What a connection's data channels handed to SCTP and how much of it the far side's SCTP has
// acknowledged, read off the SCTP packets themselves: the DATA chunks going out (before DTLS)
// and the cumulative acknowledgements of the SACK chunks coming in (after DTLS). A channel
// counts a message as gone once SCTP has taken it; this tells when it has arrived.

#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::engine {

// The first element made by the factory Name inside Bin, at any depth (a counted reference), or
// null.
GstElement* elementOfFactory(GstElement* bin, const char* name);

class SctpLedger : public std::enable_shared_from_this<SctpLedger> {
 public:
  // Bytes of a message a data channel handed over.
  void handed(uint64_t bytes);
  // One SCTP packet that leaves, or one that came in.
  void outgoing(const uint8_t* packet, size_t length);
  void incoming(const uint8_t* packet, size_t length);
  // Everything handed over has been acknowledged.
  bool allAcknowledged();
  // Bytes acknowledged so far (grows while the far side acknowledges).
  uint64_t acknowledged();

  // Watches the packets of SCTP's encoder and decoder inside webrtcbin (the first time both
  // are there); true once it does.
  bool watch(GstElement* webrtc);
  bool watching();

 private:
  std::mutex mutex_;
  uint64_t handed_ = 0, acknowledged_ = 0;
  std::map<uint32_t, uint32_t> outstanding_;  // TSN -> bytes of a message's DATA chunk
  bool haveAck_ = false;
  uint32_t cumulativeAck_ = 0;
  bool watching_ = false;
};

}  // namespace corvane::engine
