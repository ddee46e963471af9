// Split and join of data-channel messages larger than one SCTP message.
#include "MessageFraming.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace corvane::engine::framing;

namespace {

std::vector<std::vector<uint8_t>> splitAll(const std::vector<uint8_t>& msg, size_t maxPiece) {
  std::vector<std::vector<uint8_t>> pieces;
  split(msg.data(), msg.size(), maxPiece, [&](const uint8_t* h, size_t hl, const uint8_t* p, size_t pl) {
    std::vector<uint8_t> piece(h, h + hl);
    piece.insert(piece.end(), p, p + pl);
    pieces.push_back(std::move(piece));
    return true;
  });
  return pieces;
}

std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
  return v;
}

}  // namespace

TEST(MessageFraming, SplitsIntoPiecesThatJoinBackWhole) {
  struct Case {
    size_t size;
    size_t maxPiece;
    size_t pieces;
  };
  // kMaxPiece: a 64 KiB message and its kind byte are one piece; kDefaultMaxPiece (a peer that
  // advertises no larger message) needs two for it.
  const Case cases[] = {{0, kMaxPiece, 1},
                        {1, kMaxPiece, 1},
                        {65535, kMaxPiece, 1},
                        {65536, kMaxPiece, 1},
                        {65537, kMaxPiece, 2},
                        {65532 + 65536, kMaxPiece, 2},
                        {65532 + 65537, kMaxPiece, 3},
                        {1048576, kMaxPiece, 17},
                        {65535, kDefaultMaxPiece, 1},
                        {65536, kDefaultMaxPiece, 2},
                        {65531 + 65535, kDefaultMaxPiece, 2},
                        {65531 + 65536, kDefaultMaxPiece, 3},
                        {1048576, kDefaultMaxPiece, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, pieces of " << c.maxPiece);
    auto msg = bytes(c.size);
    auto pieces = splitAll(msg, c.maxPiece);
    EXPECT_EQ(pieces.size(), c.pieces);
    EXPECT_EQ(pieceCount(c.size, c.maxPiece), c.pieces);
    Joiner joiner(1u << 30);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].size(), c.maxPiece);
      auto r = joiner.add(pieces[i].data(), pieces[i].size(), out);
      EXPECT_EQ(r, i + 1 == pieces.size() ? Joiner::Result::Complete : Joiner::Result::Incomplete);
    }
    EXPECT_EQ(out, msg);
    EXPECT_FALSE(joiner.pending());
  }
}

// A tag and its data handed over apart make the same pieces as the joined message, whatever
// piece the border between them falls in.
TEST(MessageFraming, TagAndDataApartMakeTheSamePiecesAsJoined) {
  for (size_t tagLength : {size_t(0), size_t(1), size_t(2), size_t(4)}) {
    for (size_t dataLength : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(1048576)}) {
      SCOPED_TRACE(testing::Message() << "tag " << tagLength << ", data " << dataLength);
      const auto joined = bytes(tagLength + dataLength);
      const std::vector<uint8_t> tag(joined.begin(), joined.begin() + tagLength);
      const std::vector<uint8_t> data(joined.begin() + tagLength, joined.end());
      const Segment segments[] = {{tag.data(), tag.size()}, {data.data(), data.size()}};
      std::vector<std::vector<uint8_t>> pieces;
      ASSERT_TRUE(splitRanges(joined.size(), kMaxPiece, [&](const uint8_t* h, size_t hl, size_t offset, size_t pl) {
        std::vector<uint8_t> piece(h, h + hl);
        piece.resize(hl + pl);
        copyRange(segments, 2, offset, pl, piece.data() + hl);
        pieces.push_back(std::move(piece));
        return true;
      }));
      EXPECT_EQ(pieces, splitAll(joined, kMaxPiece));
    }
  }
}

TEST(MessageFraming, RefusesBrokenOrOversizedSequences) {
  std::vector<uint8_t> out;
  // A continuation without a first piece, an unknown kind, an empty piece.
  {
    Joiner j(1000);
    const uint8_t next[] = {kNext, 1, 2};
    const uint8_t unknown[] = {0x7f, 1};
    EXPECT_EQ(j.add(next, sizeof next, out), Joiner::Result::Dropped);
    EXPECT_EQ(j.add(unknown, sizeof unknown, out), Joiner::Result::Dropped);
    EXPECT_EQ(j.add(next, 0, out), Joiner::Result::Dropped);
  }
  // A first piece announcing more than the joiner accepts: it and its continuations are dropped
  // before anything is allocated; the next whole message passes.
  {
    Joiner j(100);
    const uint8_t first[] = {kFirst, 0, 0, 1, 0, 9, 9};
    const uint8_t next[] = {kNext, 9};
    const uint8_t whole[] = {kWhole, 5, 6};
    EXPECT_EQ(j.add(first, sizeof first, out), Joiner::Result::Dropped);
    EXPECT_EQ(j.add(next, sizeof next, out), Joiner::Result::Dropped);
    EXPECT_EQ(j.add(whole, sizeof whole, out), Joiner::Result::Complete);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 6}));
  }
  // Continuations beyond the announced length drop the message.
  {
    Joiner j(1000);
    const uint8_t first[] = {kFirst, 0, 0, 0, 3, 1, 2};
    const uint8_t tooMuch[] = {kNext, 3, 4};
    EXPECT_EQ(j.add(first, sizeof first, out), Joiner::Result::Incomplete);
    EXPECT_EQ(j.add(tooMuch, sizeof tooMuch, out), Joiner::Result::Dropped);
    EXPECT_FALSE(j.pending());
  }
  // A new first piece replaces an unfinished message.
  {
    Joiner j(1000);
    const uint8_t first[] = {kFirst, 0, 0, 0, 4, 1};
    const uint8_t again[] = {kFirst, 0, 0, 0, 2, 7};
    const uint8_t next[] = {kNext, 8};
    EXPECT_EQ(j.add(first, sizeof first, out), Joiner::Result::Incomplete);
    EXPECT_EQ(j.add(again, sizeof again, out), Joiner::Result::Incomplete);
    EXPECT_EQ(j.add(next, sizeof next, out), Joiner::Result::Complete);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8}));
  }
}

// A peer announces the largest message the joiner accepts and sends only small pieces: what is
// held follows what arrived, not the announcement.
TEST(MessageFraming, HoldsWhatArrivedNotWhatWasAnnounced) {
  const size_t announced = 16u * 1024u * 1024u;
  Joiner j(announced);
  std::vector<uint8_t> out;
  const uint8_t first[] = {kFirst, uint8_t(announced >> 24), uint8_t(announced >> 16), uint8_t(announced >> 8),
                           uint8_t(announced), 1, 2, 3};
  ASSERT_EQ(j.add(first, sizeof first, out), Joiner::Result::Incomplete);
  EXPECT_LT(j.heldBytes(), 4096u);
  std::vector<uint8_t> next(1 + 60000, 7);
  next[0] = kNext;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(j.add(next.data(), next.size(), out), Joiner::Result::Incomplete);
  EXPECT_GE(j.heldBytes(), 3u + 10u * 60000u);
  EXPECT_LT(j.heldBytes(), 4u * (3u + 10u * 60000u));  // grown with the pieces, far below 16 MiB
  // A message that does complete is whole.
  const size_t total = 3 + 60000;
  Joiner k(announced);
  const uint8_t small[] = {kFirst, 0, 0, uint8_t(total >> 8), uint8_t(total), 1, 2, 3};
  ASSERT_EQ(k.add(small, sizeof small, out), Joiner::Result::Incomplete);
  ASSERT_EQ(k.add(next.data(), next.size(), out), Joiner::Result::Complete);
  ASSERT_EQ(out.size(), total);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[total - 1], 7);
}


TEST(MessageFraming, WholeMessageIsHandedOnFromThePieceItself) {
  Joiner joiner(1u << 20);
  std::vector<uint8_t> joined;
  const uint8_t* data = nullptr;
  size_t size = 0;
  const uint8_t whole[] = {kWhole, 'a', 'b', 'c'};
  ASSERT_EQ(joiner.add(whole, sizeof whole, joined, data, size), Joiner::Result::Complete);
  EXPECT_EQ(data, whole + 1);
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(joined.empty());

  // A joined message is handed on from the joiner's buffer, complete.
  const auto msg = bytes(kMaxPiece * 2);
  const auto pieces = splitAll(msg, kMaxPiece);
  ASSERT_EQ(pieces.size(), 3u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto r = joiner.add(pieces[i].data(), pieces[i].size(), joined, data, size);
    ASSERT_EQ(r, i + 1 < pieces.size() ? Joiner::Result::Incomplete : Joiner::Result::Complete);
  }
  EXPECT_EQ(data, joined.data());
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), msg);
}
