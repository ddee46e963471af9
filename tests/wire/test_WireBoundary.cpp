// The engine library beside a plain webrtcbin peer in one process: what a sender hands the
// library is what the other end's SCTP message holds, byte for byte, both ways, up to the
// largest message the receiving side advertises; a larger send is refused and sends nothing.
#include "EnginePeer.h"
#include "PlainPeer.h"
#include "QXTCPrintCodec.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace corvane::test;

namespace {

// What a plain webrtcbin peer advertises and so takes in one message (RFC 8841's default too).
constexpr size_t kLargest = 65536;

// The engine offers with its four channels, the plain peer answers; signalling lines are queued
// and handed over on the test's thread.
class Boundary {
 public:
  Boundary() {
    EnginePeer::initLibrary();
    engine.onSignal = [this](const std::string& line) { queue(toPlain_, line); };
    plain.onDescription = [this](const std::string& type, const std::string& sdp) {
      queue(toEngine_, "SDP " + type + " " + EnginePeer::base64(sdp));
    };
    plain.onCandidate = [this](int mline, const std::string& candidate) {
      queue(toEngine_, "ICE " + std::to_string(mline) + " - " + EnginePeer::base64(candidate));
    };
  }

  bool start() {
    if (!plain.ok() || !engine.create("111") || !engine.offer()) return false;
    return waitUntil([&] { return plain.hasOpenChannel("DataChannel_") && plain.hasOpenChannel("DataChannelDE_"); },
                     60000);
  }

  // Hands queued signalling over until the condition holds.
  bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return plain.waitUntil(
        [&] {
          pump();
          return condition();
        },
        timeoutMs);
  }

  EnginePeer engine;
  PlainPeer plain;
  std::string engineOffer;

 private:
  void queue(std::deque<std::string>& to, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(line);
  }
  void pump() {
    std::deque<std::string> toPlain, toEngine;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      toPlain.swap(toPlain_);
      toEngine.swap(toEngine_);
    }
    for (const auto& line : toPlain) {
      const EnginePeer::Signal s = EnginePeer::parseSignal(line);
      if (s.word == "SDP") plain.setRemoteDescription(s.type, s.text);
      if (s.word == "ICE") plain.addCandidate(s.mline, s.text);
    }
    for (const auto& line : toEngine) engine.handleSignal(line);
  }
  std::mutex mutex_;
  std::deque<std::string> toPlain_, toEngine_;
};

std::vector<uint8_t> withTag(char tag, size_t total, uint32_t seq) {
  std::vector<uint8_t> m = patternMessage(uint8_t(seq), seq, total);
  if (!m.empty()) m[0] = uint8_t(tag);
  return m;
}

const size_t kSizes[] = {1, 1024, 60 * 1024, kLargest};

}  // namespace

TEST(WireBoundary, EngineSendsArriveAsTheExactBytesAndALargerSendIsRefused) {
  Boundary b;
  ASSERT_TRUE(b.start());
  // Each size once through rtc_send_dataByte on the main channel and once through
  // rtc_send_tagged (tag and data handed over apart) on the desktop-event channel.
  std::vector<std::vector<uint8_t>> sent;
  uint32_t seq = 0;
  for (size_t size : kSizes) {
    const auto main = withTag('0', size, seq++);
    ASSERT_TRUE(b.waitUntil([&] { return b.engine.send(0, main); }, 30000)) << "size " << size;
    sent.push_back(main);
    const auto event = withTag('3', size, seq++);
    const std::vector<uint8_t> tag(event.begin(), event.begin() + 1), data(event.begin() + 1, event.end());
    ASSERT_TRUE(b.waitUntil([&] { return b.engine.sendTagged(1, tag, data); }, 30000)) << "size " << size;
    sent.push_back(event);
  }
  // One byte above what the plain peer takes: refused at once, through both exports, and nothing
  // goes out.
  EXPECT_FALSE(b.engine.send(0, withTag('0', kLargest + 1, seq)));
  EXPECT_FALSE(b.engine.sendTagged(0, {'1'}, std::vector<uint8_t>(kLargest)));
  const auto last = withTag('5', 3, seq++);
  ASSERT_TRUE(b.engine.send(0, last));
  sent.push_back(last);

  ASSERT_TRUE(b.waitUntil([&] { return b.plain.messageCount() >= sent.size(); }, 60000));
  std::vector<std::vector<uint8_t>> onMain, onEvents;
  for (const auto& m : b.plain.messages()) {
    EXPECT_FALSE(m.text);
    (m.label.rfind("DataChannelDE_", 0) == 0 ? onEvents : onMain).push_back(m.bytes);
  }
  std::vector<std::vector<uint8_t>> wantMain, wantEvents;
  for (const auto& m : sent) (m[0] == '3' ? wantEvents : wantMain).push_back(m);
  ASSERT_EQ(onMain.size(), wantMain.size());
  ASSERT_EQ(onEvents.size(), wantEvents.size());
  for (size_t i = 0; i < wantMain.size(); ++i) EXPECT_EQ(onMain[i], wantMain[i]) << "main message " << i;
  for (size_t i = 0; i < wantEvents.size(); ++i) EXPECT_EQ(onEvents[i], wantEvents[i]) << "event message " << i;

  // The engine advertises exactly what it accepts in one message.
  EXPECT_EQ(b.plain.remoteMaxMessageSize(), static_cast<long long>(RTC_MAX_MESSAGE_SIZE));
}

TEST(WireBoundary, PlainSendsReachTheEngineAsTheExactBytes) {
  Boundary b;
  ASSERT_TRUE(b.start());
  std::vector<std::vector<uint8_t>> sent;
  uint32_t seq = 0;
  for (size_t size : kSizes) {
    auto m = withTag('0', size, seq++);
    std::string error;
    ASSERT_TRUE(b.plain.send("DataChannel_", m, &error)) << "size " << size << ": " << error;
    sent.push_back(std::move(m));
  }
  // A string message is the same bytes, nothing added in front.
  ASSERT_TRUE(b.plain.sendText("DataChannel_", "0|IAMAL|"));
  sent.push_back({'0', '|', 'I', 'A', 'M', 'A', 'L', '|'});
  // webrtcbin holds the plain side to what the engine advertised.
  std::string error;
  EXPECT_FALSE(b.plain.send("DataChannel_", std::vector<uint8_t>(kLargest + 1, '0'), &error));

  ASSERT_TRUE(b.waitUntil([&] { return b.engine.messageCount() >= sent.size(); }, 60000));
  const auto got = b.engine.takeMessages();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].channel, 0) << "message " << i;
    EXPECT_EQ(got[i].data, sent[i]) << "message " << i;
  }
}

// A full print chunk (tag, 30-byte header, 102400 data bytes, 32-digit checksum) to a peer that
// advertises 256 KiB goes as one SCTP message of exactly its bytes. A receiver on GStreamer 1.22
// (the plain peer here) hands it on in pieces of 66304 bytes and the rest, which together are
// the message; a send above the library's largest is refused.
TEST(WireBoundary, AFullPrintChunkIsOneMessageToAPeerThatTakesItAndTheLargestIsKept) {
  Boundary b;
  b.plain.advertiseMaxMessageSize = 262144;
  ASSERT_TRUE(b.start());
  const auto chunk = withTag('8', 102463, 7);
  ASSERT_TRUE(b.waitUntil([&] { return b.engine.send(0, chunk); }, 30000));
  EXPECT_FALSE(b.engine.send(0, withTag('8', RTC_MAX_MESSAGE_SIZE + 1, 8)));
  const auto last = withTag('5', 3, 9);
  ASSERT_TRUE(b.engine.send(0, last));
  std::vector<uint8_t> joined;
  ASSERT_TRUE(b.waitUntil(
      [&] {
        const auto got = b.plain.messages();
        return !got.empty() && got.back().bytes == last;
      },
      60000));
  const auto got = b.plain.messages();
  // got: the pieces of the chunk, then the last message.
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    if (i + 2 < got.size()) { EXPECT_EQ(got[i].bytes.size(), 66304u) << "piece " << i; }
    joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
  }
  EXPECT_EQ(joined, chunk);
  EXPECT_EQ(b.plain.remoteMaxMessageSize(), static_cast<long long>(RTC_MAX_MESSAGE_SIZE));
}

namespace {

// An option of the engine library for the connections made while it lives; the default after.
class EngineOption {
 public:
  EngineOption(const char* name, const char* value) : name_(name) { set(value); }
  ~EngineOption() { set(""); }

 private:
  void set(const char* value) {
    const rtc_handle constraints = rtc_create_constraints();
    rtc_add_option(rtc_get_options(constraints, 1), name_, value);
    rtc_destroy_constraints(constraints);
  }
  const char* name_;
};

// The process's standard error (where the engine logs, warnings included as in the program)
// goes to a file the test reads meanwhile.
class StderrFile {
 public:
  StderrFile() {
    rtc_set_debug_level(2);
    char path[] = "/tmp/wire-stderr-XXXXXX";
    fd_ = mkstemp(path);  // mode 0600
    path_ = path;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrFile() {
    rtc_set_debug_level(3);
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
    unlink(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

constexpr size_t kPiece = 65535;  // bytes of a message in one piece (and its mark)

// The pieces of message m as a peer of the library sends them; the last one left out when
// unfinished.
std::vector<std::vector<uint8_t>> piecesOf(const std::vector<uint8_t>& m, bool unfinished = false) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < m.size(); at += kPiece) {
    const size_t n = std::min(kPiece, m.size() - at);
    std::vector<uint8_t> p{uint8_t(at + n < m.size() ? 0x01 : 0x02)};
    p.insert(p.end(), m.begin() + at, m.begin() + at + n);
    pieces.push_back(std::move(p));
  }
  if (unfinished) pieces.pop_back();
  return pieces;
}

}  // namespace

// A peer that says it joins pieces opens four channels and leaves on each a message of five
// pieces unfinished: each far below the largest message, together above the connection's budget
// (1 MiB here). Some are dropped with a log line, the others arrive whole when finished; the
// dropped bytes are freed, since afterwards each channel carries such a message again, one after
// the other. A fifth channel, beyond the cap (4 here), is closed at once and never announced.
TEST(WireBoundary, PiecesOnAllChannelsShareOneBudgetAndChannelsBeyondTheCapAreRefused) {
  EnginePeer::initLibrary();
  const EngineOption budget("CorvaneJoinBudget", "1048576"), cap("CorvaneMaxRemoteChannels", "4");
  const StderrFile log;
  Boundary b;
  b.plain.advertisePieces = true;
  ASSERT_TRUE(b.start());
  const int channels = 4;
  for (int k = 0; k < channels; ++k) b.plain.createChannel("attack" + std::to_string(k));
  ASSERT_TRUE(b.waitUntil(
      [&] {
        for (int k = 0; k < channels; ++k)
          if (!b.plain.hasOpenChannel("attack" + std::to_string(k))) return false;
        return b.engine.remoteChannels() == channels;
      },
      60000));

  auto message = [](int k, uint32_t round) { return patternMessage(uint8_t(k), round, 5 * kPiece + 10); };
  auto send = [&](int k, const std::vector<uint8_t>& piece) {
    std::string error;
    EXPECT_TRUE(b.plain.send("attack" + std::to_string(k), piece, &error)) << error;
  };
  for (int k = 0; k < channels; ++k)
    for (const auto& piece : piecesOf(message(k, 0), true)) send(k, piece);
  const std::string dropped = "a message in pieces is dropped: the connection holds";
  ASSERT_TRUE(b.waitUntil([&] { return log.has(dropped); }, 60000)) << log.text();
  for (int k = 0; k < channels; ++k) send(k, piecesOf(message(k, 0)).back());
  // Each channel then carries such a message again, one channel after the other.
  std::vector<ReceivedMessage> got;
  auto arrived = [&](const std::vector<uint8_t>& want) {
    for (auto& m : b.engine.takeMessages()) got.push_back(std::move(m));
    return std::any_of(got.begin(), got.end(), [&](const ReceivedMessage& m) { return m.data == want; });
  };
  for (int k = 0; k < channels; ++k) {
    for (const auto& piece : piecesOf(message(k, 1))) send(k, piece);
    ASSERT_TRUE(b.waitUntil([&] { return arrived(message(k, 1)); }, 60000)) << "channel " << k << "\n" << log.text();
  }
  // What arrived of the first messages (before the second on their channel) is whole.
  size_t firstRound = 0;
  for (const auto& m : got) {
    ASSERT_FALSE(m.data.empty());
    const int k = m.data[0];
    ASSERT_LT(k, channels);
    if (m.data == message(k, 0)) ++firstRound;
    else EXPECT_EQ(m.data, message(k, 1));
  }
  EXPECT_EQ(got.size(), firstRound + channels);
  EXPECT_GE(firstRound, 1u);
  EXPECT_LT(firstRound, size_t(channels)) << "the budget is the connection's, not each channel's";

  b.plain.createChannel("attack4");
  EXPECT_TRUE(b.waitUntil([&] { return log.has("data channel attack4 refused"); }, 60000)) << log.text();
  EXPECT_TRUE(b.waitUntil([&] { return b.plain.hasClosedChannel("attack4"); }, 60000));
  EXPECT_EQ(b.engine.remoteChannels(), channels);
}

namespace {

// A print chunk message (tag, header, dataLength bytes, 32-character sum) of total bytes: the
// data fills what the header and the sum leave; its header names claimed data bytes.
std::vector<uint8_t> printChunk(size_t total, size_t claimed) {
  const size_t dataLength = total - 1 - 30 - 32;
  char header[32];
  std::snprintf(header, sizeof header, "8abcdefghijklmnopqr002003%06zu", claimed);
  std::vector<uint8_t> m(header, header + 31);
  for (size_t i = 0; i < dataLength; ++i) m.push_back(uint8_t('a' + i % 26));
  for (int i = 0; i < 32; ++i) m.push_back(uint8_t("0123456789ABCDEF"[i % 16]));
  return m;
}

}  // namespace

// A peer without the piece mark sends a print chunk above what its SCTP hands on whole, which
// the engine's SCTP cuts into pieces of 66304 bytes and the rest: with the print length reader
// on the connection it arrives whole. A message of exactly 66304 bytes stays one message, with a
// reader (its length says so) or without one, and is never joined to the next; a piece whose
// rest does not come is dropped with a log line, and what came in its place arrives on its own.
TEST(WireBoundary, APlainPeersCutPrintChunkArrivesWholeAndNothingElseIsJoined) {
  EnginePeer::initLibrary();
  const StderrFile log;
  Boundary b;
  b.plain.advertiseMaxMessageSize = 262144;  // webrtcbin sends up to the smaller of both sides'
  ASSERT_TRUE(b.start());
  ASSERT_EQ(rtc_set_length_reader(b.engine.pc(), '8', &corvane::protocol::PrintChunkMessageLength), 0);
  const auto chunk = printChunk(102463, 102400);
  const auto exact = printChunk(RTC_SCTP_PIECE_SIZE, RTC_SCTP_PIECE_SIZE - 63);
  const auto exactText = withTag('0', RTC_SCTP_PIECE_SIZE, 3);
  const auto orphan = printChunk(RTC_SCTP_PIECE_SIZE, 102400);  // claims a rest that never comes
  const std::vector<uint8_t> a{'5', 'a'}, c{'5', 'c'}, d{'5', 'd'};
  const std::vector<std::vector<uint8_t>> sent = {chunk, exact, a, exactText, c, orphan, d, chunk};
  for (const auto& m : sent) {
    std::string error;
    ASSERT_TRUE(b.plain.send("DataChannel_", m, &error)) << error;
  }
  std::vector<std::vector<uint8_t>> want = sent;
  want.erase(want.begin() + 5);  // the orphan piece
  std::vector<std::vector<uint8_t>> got;
  ASSERT_TRUE(b.waitUntil(
      [&] {
        for (auto& m : b.engine.takeMessages()) got.push_back(std::move(m.data));
        return got.size() >= want.size();
      },
      60000));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "message " << i;
  EXPECT_TRUE(log.has("the pieces of a message of 102463 bytes do not add up, the 66304 bytes that came are dropped"))
      << log.text();
}
