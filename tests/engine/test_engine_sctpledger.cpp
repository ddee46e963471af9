// The ledger a connection's close waits on: message bytes handed to SCTP against those the far
// side's SACKs acknowledge, read off SCTP packets built here.
#include "SctpLedger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using corvane::engine::SctpLedger;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value in network byte order, high byte first: 0x01020304 is appended as 01 02 03 04.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A chunk: type, flags, length, value, padded to four bytes.
Bytes chunk(uint8_t type, const Bytes& value) {
  // The length field counts the four header bytes and the value but not the padding, so it is set
  // before the zeros go on: a 3-byte message makes a 15-byte value, a length of 19 and 20 bytes in
  // the packet.
  Bytes c{type, 0, uint8_t((value.size() + 4) >> 8), uint8_t(value.size() + 4)};
  c.insert(c.end(), value.begin(), value.end());
  while (c.size() % 4) c.push_back(0);
  return c;
}

// A DATA chunk (type 0): twelve bytes of fields come before the message bytes, and only the
// message bytes count in the expected sums.
Bytes data(uint32_t tsn, uint32_t ppid, size_t length) {
  Bytes v;
  put32(v, tsn);
  put32(v, 0);  // stream, sequence
  put32(v, ppid);
  v.resize(v.size() + length, 0x5a);
  return chunk(0, v);
}

// A SACK chunk (type 3): the cumulative number acknowledges every TSN up to and including itself.
Bytes sack(uint32_t cumulative) {
  Bytes v;
  put32(v, cumulative);
  put32(v, 65536);  // window
  put32(v, 0);      // no gap blocks, no duplicates
  return chunk(3, v);
}

// Chunks arrive already padded, so joining them keeps each on a four-byte boundary. The header
// stays zero, checksum included, and the cases still expect such packets to be counted.
Bytes packet(std::initializer_list<Bytes> chunks) {
  Bytes p(12, 0);  // ports, tag, checksum
  for (const Bytes& c : chunks) p.insert(p.end(), c.begin(), c.end());
  return p;
}

// Hand uses only bytes; Out and In use only packet.
struct Step {
  enum Kind { Hand, Out, In } kind;
  Bytes packet;
  uint64_t bytes = 0;
};

// The two expected values hold after the last step, not after each one.
struct Case {
  const char* name;
  std::vector<Step> steps;
  bool allAcknowledged;
  uint64_t acknowledged;
};

}  // namespace

TEST(SctpLedger, CountsWhatTheFarSideAcknowledged) {
  const Case cases[] = {
      {"nothing handed over", {}, true, 0},
      {"sent, not yet acknowledged", {{Step::Hand, {}, 100}, {Step::Out, packet({data(10, 53, 100)})}}, false, 0},
      {"an older acknowledgement",
       {{Step::Hand, {}, 100}, {Step::Out, packet({data(10, 53, 100)})}, {Step::In, packet({sack(9)})}},
       false,
       0},
      {"acknowledged",
       {{Step::Hand, {}, 100}, {Step::Out, packet({data(10, 53, 100)})}, {Step::In, packet({sack(10)})}},
       true,
       100},
      {"handed over, still in SCTP", {{Step::Hand, {}, 100}, {Step::In, packet({sack(10)})}}, false, 0},
      {"a message in two chunks of one packet, with padding",
       {{Step::Hand, {}, 7},
        {Step::Out, packet({data(1, 51, 3), data(2, 51, 4)})},
        {Step::In, packet({sack(1)})}},
       false,
       3},
      {"the second chunk acknowledged too",
       {{Step::Hand, {}, 7},
        {Step::Out, packet({data(1, 51, 3), data(2, 51, 4)})},
        {Step::In, packet({sack(1)})},
        {Step::In, packet({sack(2)})}},
       true,
       7},
      {"a retransmission counts once",
       {{Step::Hand, {}, 50},
        {Step::Out, packet({data(4, 53, 50)})},
        {Step::Out, packet({data(4, 53, 50)})},
        {Step::In, packet({sack(4)})},
        {Step::Out, packet({data(4, 53, 50)})},
        {Step::In, packet({sack(4)})}},
       true,
       50},
      {"the channel protocol's own messages are not counted",
       {{Step::Out, packet({data(1, 50, 20)})}, {Step::In, packet({sack(1)})}},
       true,
       0},
      {"across the wrap of the sequence numbers",
       {{Step::Hand, {}, 30},
        {Step::Out, packet({data(0xFFFFFFFFu, 53, 10), data(0, 53, 20)})},
        {Step::In, packet({sack(0)})}},
       true,
       30},
      {"a chunk longer than its packet ends the reading",
       {{Step::Hand, {}, 10},
        {Step::Out, [] {
           Bytes p = packet({data(1, 53, 10)});
           // Byte 14 is the high byte of the first chunk's length, after the 12-byte header, type
           // and flags. The length goes from 26 to 16410 in a 40-byte packet, so the chunk is not
           // recorded and the later SACK of TSN 1 acknowledges nothing.
           p[14] = 0x40;  // the chunk claims 16 KB
           return p;
         }()},
        {Step::In, packet({sack(1)})}},
       false,
       0},
      {"a SACK after data in one packet",
       {{Step::Hand, {}, 8}, {Step::Out, packet({data(9, 53, 8)})}, {Step::In, packet({data(77, 53, 5), sack(9)})}},
       true,
       8},
  };
  for (const Case& c : cases) {
    // A fresh ledger for each case, since the cases reuse the same TSNs.
    SctpLedger ledger;
    for (const Step& s : c.steps) {
      if (s.kind == Step::Hand) ledger.handed(s.bytes);
      if (s.kind == Step::Out) ledger.outgoing(s.packet.data(), s.packet.size());
      if (s.kind == Step::In) ledger.incoming(s.packet.data(), s.packet.size());
    }
    EXPECT_EQ(ledger.allAcknowledged(), c.allAcknowledged) << c.name;
    EXPECT_EQ(ledger.acknowledged(), c.acknowledged) << c.name;
  }
}
