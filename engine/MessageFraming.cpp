/*
 * Cuts messages into pieces of bounded size and joins them again. A message that fits goes as one
 * piece behind a one-byte header; a longer one starts with a five-byte header holding its total
 * length, high byte first, and goes on in pieces with one-byte headers. These carry no offset, so
 * Joiner needs them in sending order and knows the end by comparing the bytes gathered with the
 * announced total.
 */
#include "MessageFraming.h"

#include <algorithm>
#include <cstring>

namespace corvane::engine::framing {

// With length 20 and maxPiece 10 the first piece holds 5 bytes and the other 15 need two pieces of
// up to 9, so the result is 3. maxPiece must be at least 6, as in splitRanges.
size_t pieceCount(size_t length, size_t maxPiece) {
  if (length + 1 <= maxPiece) return 1;
  size_t rest = length - (maxPiece - 5);
  return 1 + (rest + (maxPiece - 1) - 1) / (maxPiece - 1);
}

bool splitRanges(size_t length, size_t maxPiece,
                 const std::function<bool(const uint8_t*, size_t, size_t, size_t)>& emit) {
  // Six bytes leave room for one byte of content after the long header, and the length must fit
  // its four-byte field.
  if (maxPiece < 6 || length > 0xffffffffu) return false;
  if (length + 1 <= maxPiece) {
    const uint8_t header = kWhole;
    return emit(&header, 1, 0, length);
  }
  const uint8_t first[5] = {kFirst, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                            uint8_t(length)};
  size_t part = maxPiece - 5;
  // A false from emit ends the split at once; pieces emitted before it are not taken back.
  if (!emit(first, 5, 0, part)) return false;
  size_t offset = part;
  const uint8_t next = kNext;
  while (offset < length) {
    part = std::min(maxPiece - 1, length - offset);
    if (!emit(&next, 1, offset, part)) return false;
    offset += part;
  }
  return true;
}

bool split(const uint8_t* data, size_t length, size_t maxPiece,
           const std::function<bool(const uint8_t*, size_t, const uint8_t*, size_t)>& emit) {
  if (length && !data) return false;
  return splitRanges(length, maxPiece, [&](const uint8_t* header, size_t headerLength, size_t offset, size_t part) {
    return emit(header, headerLength, length ? data + offset : data, part);
  });
}

void copyRange(const Segment* segments, size_t count, size_t offset, size_t length, uint8_t* out) {
  for (size_t i = 0; i < count && length; ++i) {
    const Segment& s = segments[i];
    // Offset 7 over segments of 5 and 10 bytes skips the first and starts at byte 2 of the second.
    if (offset >= s.length) {
      offset -= s.length;
      continue;
    }
    const size_t n = std::min(length, s.length - offset);
    std::memcpy(out, s.data + offset, n);
    out += n;
    length -= n;
    offset = 0;
  }
}

Joiner::Result Joiner::add(const uint8_t* piece, size_t length, std::vector<uint8_t>& message) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  const Result result = add(piece, length, message, data, size);
  // A whole message is still inside the piece and has to be copied; a joined one is in message
  // already.
  if (result == Result::Complete && data != message.data()) message.assign(data, data + size);
  return result;
}

// On Complete, data points into piece for a whole message and into message for a joined one, so it
// is valid only as long as that memory.
Joiner::Result Joiner::add(const uint8_t* piece, size_t length, std::vector<uint8_t>& message, const uint8_t*& data,
                           size_t& size) {
  data = nullptr;
  size = 0;
  if (!piece || length < 1) return Result::Dropped;
  switch (piece[0]) {
    case kWhole:
      if (active_) buffer_.clear();  // an unfinished message is lost
      active_ = skipping_ = false;
      if (length - 1 > maxMessage_) return Result::Dropped;
      data = piece + 1;
      size = length - 1;
      return Result::Complete;
    case kFirst: {
      active_ = skipping_ = false;
      buffer_.clear();
      if (length < 5) return Result::Dropped;
      total_ = (size_t(piece[1]) << 24) | (size_t(piece[2]) << 16) | (size_t(piece[3]) << 8) | size_t(piece[4]);
      // After a refusal active_ stays false, so the pieces that follow are dropped until a new
      // message starts.
      if (total_ > maxMessage_ || length - 5 > total_) {
        skipping_ = true;
        return Result::Dropped;
      }
      // The buffer grows with the pieces that arrive, never to the announced size at once:
      // a peer can announce any size up to the bound and send nothing more.
      buffer_.assign(piece + 5, piece + length);
      active_ = true;
      break;
    }
    case kNext:
      if (!active_) return Result::Dropped;  // also while skipping a refused message
      // More bytes than announced void the whole message, not just this piece.
      if (buffer_.size() + (length - 1) > total_) {
        active_ = false;
        buffer_.clear();
        return Result::Dropped;
      }
      buffer_.insert(buffer_.end(), piece + 1, piece + length);
      break;
    default:
      return Result::Dropped;
  }
  // A first piece that already holds the full total completes here too.
  if (buffer_.size() < total_) return Result::Incomplete;
  message = std::move(buffer_);
  buffer_ = {};
  active_ = false;
  total_ = 0;
  data = message.data();
  size = message.size();
  return Result::Complete;
}

}  // namespace corvane::engine::framing
