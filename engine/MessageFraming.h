#pragma once
// Split and join of data-channel messages. One SCTP message holds at most 64 KiB here; a send of
// any size becomes one or more pieces, each starting with a kind byte:
//   0x00 whole message follows
//   0x01 first piece: 4-byte big-endian total length, then the first part
//   0x02 next piece: the next part; the message is complete when the total length is reached
// The channel is ordered, so pieces arrive in order; the sender never interleaves two messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvane::engine::framing {

// Largest piece on the channel, its kind byte included: a message of 64 KiB and its kind byte go
// as one piece. Both ends advertise it in their descriptions ("a=max-message-size"); webrtcbin
// refuses anything above the smaller of the two, and a side that advertises nothing takes
// kDefaultMaxPiece (64 KiB, RFC 8841), so against such a peer a 64 KiB message takes two pieces.
// Larger pieces are not offered: sctpdec hands a message above usrsctp's partial delivery point
// on in parts, as if each were a message of its own.
constexpr size_t kMaxPiece = 65536 + 1;
constexpr size_t kDefaultMaxPiece = 65536;
constexpr uint8_t kWhole = 0x00;
constexpr uint8_t kFirst = 0x01;
constexpr uint8_t kNext = 0x02;

// Calls emit(header, headerLength, part, partLength) for each piece in order; stops and answers
// false when emit does. maxPiece is the largest piece including its header (at least 6).
bool split(const uint8_t* data, size_t length, size_t maxPiece,
           const std::function<bool(const uint8_t* header, size_t headerLength, const uint8_t* part,
                                    size_t partLength)>& emit);

// The same for a message of `length` bytes held elsewhere: emit gets the range of the message
// that follows the header (offset and length), so the caller copies each byte once.
bool splitRanges(size_t length, size_t maxPiece,
                 const std::function<bool(const uint8_t* header, size_t headerLength, size_t offset,
                                          size_t partLength)>& emit);

// A message given as consecutive parts (a tag and its data), none of them joined first.
struct Segment {
  const uint8_t* data;
  size_t length;
};
// Copies bytes [offset, offset + length) of the message made of the segments to out.
void copyRange(const Segment* segments, size_t count, size_t offset, size_t length, uint8_t* out);

// Number of pieces a message of this length becomes.
size_t pieceCount(size_t length, size_t maxPiece);

// Joins pieces back into messages; bounded by the largest message it accepts.
class Joiner {
 public:
  enum class Result { Incomplete, Complete, Dropped };
  explicit Joiner(size_t maxMessage) : maxMessage_(maxMessage) {}
  // On Complete, message holds the whole message (moved out of the joiner).
  Result add(const uint8_t* piece, size_t length, std::vector<uint8_t>& message);
  // The same without copying a message that came whole: on Complete, data and size point
  // into the piece itself (a whole message) or into message (a joined one).
  Result add(const uint8_t* piece, size_t length, std::vector<uint8_t>& message, const uint8_t*& data,
             size_t& size);
  bool pending() const { return active_; }
  // Bytes held for the message being joined (what has arrived, not what was announced).
  size_t heldBytes() const { return buffer_.capacity(); }

 private:
  size_t maxMessage_;
  bool active_ = false;
  bool skipping_ = false;  // after a refused first piece, its next pieces are dropped
  size_t total_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace corvane::engine::framing
