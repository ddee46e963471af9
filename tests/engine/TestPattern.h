#pragma once
// Recognisable test messages: byte 0 the sending channel, bytes 1-4 the sequence number, then a
// pattern derived from both, so that order, length and content can be checked on arrival.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::test {

inline std::vector<uint8_t> patternMessage(uint8_t channel, uint32_t seq, size_t size) {
  std::vector<uint8_t> m(size);
  if (size > 0) m[0] = channel;
  for (size_t i = 1; i < size && i < 5; ++i) m[i] = uint8_t(seq >> (8 * (4 - i)));
  for (size_t i = 5; i < size; ++i) m[i] = uint8_t(i * 131 + seq * 7 + (i >> 9));
  return m;
}

inline uint64_t hashBytes(const std::vector<uint8_t>& data) {  // FNV-1a
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace corvane::test
