// Two processes, one connection through the engine library's C interface: the four ordered data
// channels carry messages up to the largest one whole and in order, statistics arrive, and after
// close nothing calls back.
#include "EngineFixture.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

using namespace corvane::test;

namespace {

struct Recv {
  int channel = 0;
  size_t length = 0;
  uint64_t hash = 0;
};

Recv parseRecv(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  Recv r;
  in >> word >> r.channel >> r.length >> r.hash;
  return r;
}

}  // namespace

TEST(EngineDataChannels, MessagesUpToTheLargestArriveWholeAndInOrderBothWays) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;

  // Local -> remote: 1 byte, the largest message GStreamer's SCTP receiver hands on whole
  // (66304 bytes; above it comes in pieces) and its neighbour and a file chunk's size on the main
  // channel, one message on each of the other three; after the refusals below one more byte on
  // the main channel.
  const std::vector<size_t> sizes = {1, 66304, 66303, 60030, 1};
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    if (i + 1 == sizes.size()) {
      // Above the largest message, and an empty one (which would end the channel): refused
      // here, nothing is sent, and the channel carries on.
      EXPECT_FALSE(a.send(0, std::vector<uint8_t>(RTC_MAX_JOINED_MESSAGE + 1)));
      EXPECT_FALSE(a.send(0, {}));
    }
    auto m = patternMessage(0, i, sizes[i]);
    ASSERT_TRUE(a.sendWithRetry(0, m, 60000)) << "size " << sizes[i];
    sent.push_back(std::move(m));
  }
  for (int ch = 1; ch < 4; ++ch) ASSERT_TRUE(a.sendWithRetry(ch, patternMessage(uint8_t(ch), 0, 60000), 60000));

  // The remote side reports each message with the index of the (remote-opened) channel it came on.
  std::map<int, std::vector<Recv>> byChannel;
  for (size_t n = 0; n < sizes.size() + 3; ++n) {
    std::string line;
    ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000)) << "message " << n;
    Recv r = parseRecv(line);
    byChannel[r.channel].push_back(r);
  }
  EXPECT_EQ(byChannel.size(), 4u) << "one remote channel per local channel";
  // Find the channel that carried the main-channel sequence and check order and content.
  const std::vector<Recv>* main = nullptr;
  for (auto& [ch, list] : byChannel)
    if (list.size() == sizes.size()) main = &list;
  ASSERT_NE(main, nullptr);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ((*main)[i].length, sizes[i]) << "message " << i;
    EXPECT_EQ((*main)[i].hash, hashBytes(sent[i])) << "message " << i;
  }

  // Remote -> local: three messages on each of the remote side's own channels.
  for (int ch = 0; ch < 4; ++ch) {
    c.remote->send("SEND " + std::to_string(ch) + " 65536 3");
    std::string line;
    ASSERT_TRUE(c.remote->waitLine("SENT " + std::to_string(ch), line, 60000));
    EXPECT_EQ(line, "SENT " + std::to_string(ch) + " 3");
  }
  ASSERT_TRUE(a.waitUntil([&] { return a.messageCount() >= 12; }, 60000));
  auto got = a.takeMessages();
  std::map<int, uint32_t> nextSeq;
  for (auto& m : got) {
    ASSERT_EQ(m.data.size(), 65536u);
    EXPECT_GE(m.channel, 100) << "arrives on a channel the remote side opened";
    const uint8_t origin = m.data[0];
    const uint32_t seq = (uint32_t(m.data[1]) << 24) | (uint32_t(m.data[2]) << 16) | (uint32_t(m.data[3]) << 8) |
                         m.data[4];
    EXPECT_EQ(seq, nextSeq[origin]++) << "in order on channel " << int(origin);
    EXPECT_EQ(m.data, patternMessage(origin, seq, 65536));
  }
  EXPECT_EQ(a.remoteChannels(), 4);

  // Counters kept by the engine.
  int64_t maxQueue = 0, bytesSent = 0, bytesReceived = 0;
  int32_t msgsSent = 0, msgsReceived = 0;
  ASSERT_TRUE(rtc_get_dc_statistics(a.channel(0), &maxQueue, &msgsSent, &msgsReceived, &bytesSent, &bytesReceived));
  size_t total = 0;
  for (auto s : sizes) total += s;
  EXPECT_EQ(msgsSent, int32_t(sizes.size()));
  EXPECT_EQ(bytesSent, int64_t(total));
  EXPECT_GT(maxQueue, 0);
  EXPECT_GE(rtc_get_buffered_amount(a.channel(0)), 0);

  // Statistics: webrtcbin's own figures (a session of data channels only has no RTP or ICE
  // entries) plus the engine's data-channel counts.
  auto stats = a.stats(60000);
  bool pair = false, dcSent = false;
  for (auto& s : stats) {
    if (s.type == "peer-connection") pair = true;
    if (s.type == "data-channel" && s.key == "messagesSent" && s.value == std::to_string(sizes.size())) dcSent = true;
  }
  EXPECT_TRUE(pair);
  EXPECT_TRUE(dcSent);

  EXPECT_EQ(a.iceState.load(), RTC_ICE_COMPLETED);
  EXPECT_GT(c.localCandidates.load(), 0);
  EXPECT_EQ(c.foreignCandidates.load(), 0) << "only 127.0.0.1 is gathered";
}

// A tag and its data handed over apart arrive as one message, tag first, up to the largest
// message; above it the send is refused. Both descriptions advertise the largest message and that
// they join the pieces of a large one.
TEST(EngineDataChannels, TaggedSendsArriveWholeUpToTheLargestMessage) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;

  struct Case {
    std::vector<uint8_t> tag;
    size_t total;  // tag and data
  };
  const std::vector<Case> cases = {{{'1'}, 1}, {{'1'}, 65535}, {{'1'}, 65536}, {{'C', 0, 'E', 0}, 65536}, {{'4', 0}, 2}};
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < cases.size(); ++i) {
    const auto& tag = cases[i].tag;
    const auto data = patternMessage(uint8_t(i), i, cases[i].total - tag.size());
    ASSERT_TRUE(a.waitUntil([&] { return a.sendTagged(0, tag, data); }, 60000)) << "message " << i;
    std::vector<uint8_t> whole(tag);
    whole.insert(whole.end(), data.begin(), data.end());
    sent.push_back(std::move(whole));
  }
  // Refused whole when tag and data together exceed the largest message, however they divide.
  EXPECT_FALSE(a.sendTagged(0, {'1'}, std::vector<uint8_t>(RTC_MAX_JOINED_MESSAGE)));
  EXPECT_FALSE(a.sendTagged(0, std::vector<uint8_t>(RTC_MAX_JOINED_MESSAGE, '1'), {0}));
  for (size_t i = 0; i < sent.size(); ++i) {
    std::string line;
    ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000)) << "message " << i;
    const Recv r = parseRecv(line);
    EXPECT_EQ(r.length, sent[i].size()) << "message " << i;
    EXPECT_EQ(r.hash, hashBytes(sent[i])) << "message " << i;
  }

  const auto descriptions = c.descriptions();
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0].rfind("offer ", 0), 0u);
  EXPECT_EQ(descriptions[1].rfind("answer ", 0), 0u);
  for (const auto& d : descriptions) {
    EXPECT_NE(d.find("a=max-message-size:" + std::to_string(RTC_MAX_MESSAGE_SIZE) + "\r\n"), std::string::npos) << d;
    EXPECT_NE(d.find("a=x-corvane-pieces\r\n"), std::string::npos) << d;
  }
}

namespace {

// A folder listing as the file-list channel carries it: "2", "L", the folder and one entry per
// line, every line ended by CR LF, with as many entries as make it longer than minSize bytes.
std::vector<uint8_t> folderListing(size_t minSize) {
  std::string list = "2LC:\\Data\\\r\n";
  for (int n = 0; list.size() <= minSize; ++n)
    list += "F|report-" + std::to_string(n) + ".txt|20240131235959|32|" + std::to_string(1000 + n) + "\r\n";
  return {list.begin(), list.end()};
}

}  // namespace

// GStreamer's SCTP hands a message above 66304 bytes on in pieces; between two peers of the
// library a larger message still arrives whole, both ways: a folder listing just above that
// size, one above the largest single message, the sizes around a piece's edge, and a short
// message that starts like a piece.
TEST(EngineDataChannels, LargeMessagesArriveWholeBetweenTwoPeersOfTheLibrary) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;

  const std::vector<std::vector<uint8_t>> sent = {
      folderListing(66304), folderListing(RTC_MAX_MESSAGE_SIZE), patternMessage(2, 0, RTC_WHOLE_MESSAGE_SIZE),
      patternMessage(2, 1, RTC_WHOLE_MESSAGE_SIZE + 1), patternMessage(2, 2, 2 * (RTC_WHOLE_MESSAGE_SIZE - 1)),
      patternMessage(2, 3, 2 * (RTC_WHOLE_MESSAGE_SIZE - 1) + 1), patternMessage(1, 5, 3)};
  for (size_t i = 0; i < sent.size(); ++i)
    ASSERT_TRUE(a.sendWithRetry(2, sent[i], 60000)) << "message " << i << " of " << sent[i].size() << " bytes";
  // A tag and data handed over apart, cut across the tag.
  const std::vector<uint8_t> tag(RTC_WHOLE_MESSAGE_SIZE, '7'), data = patternMessage(2, 4, 10);
  ASSERT_TRUE(a.waitUntil([&] { return a.sendTagged(2, tag, data); }, 60000));
  std::vector<uint8_t> tagged(tag);
  tagged.insert(tagged.end(), data.begin(), data.end());
  for (size_t i = 0; i <= sent.size(); ++i) {
    const auto& want = i < sent.size() ? sent[i] : tagged;
    std::string line;
    ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000)) << "message " << i;
    const Recv r = parseRecv(line);
    EXPECT_EQ(r.length, want.size()) << "message " << i;
    EXPECT_EQ(r.hash, hashBytes(want)) << "message " << i;
  }

  // The other way: from the remote side's own file-list channel.
  c.remote->send("SEND 2 66305 2");
  std::string line;
  ASSERT_TRUE(c.remote->waitLine("SENT 2", line, 60000));
  ASSERT_TRUE(a.waitUntil([&] { return a.messageCount() >= 2; }, 60000));
  const auto got = a.takeMessages();
  ASSERT_EQ(got.size(), 2u);
  for (uint32_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].data, patternMessage(2, i, 66305)) << "message " << i;
}

// The buffered amount is what a channel holds that its SCTP sender has not taken yet: a burst
// raises it until a send would go above RTC_MAX_SEND_QUEUE and is refused, and it comes back to
// nothing once every byte went, pieces of a large message included.
TEST(EngineDataChannels, TheBufferedAmountCountsWhatTheChannelHoldsUntilItWent) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;
  std::string line;
  c.remote->send("COUNT");
  ASSERT_TRUE(c.remote->waitLine("COUNTING", line, 30000));
  const auto counted = [&] {
    c.remote->send("COUNTED?");
    if (!c.remote->waitLine("COUNTED ", line, 30000)) return uint64_t(0);
    std::istringstream in(line.substr(8));
    uint64_t messages = 0, bytes = 0;
    in >> messages >> bytes;
    return bytes;
  };
  ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, 0, 10), 60000));
  uint64_t sent = 10;

  const std::vector<uint8_t> chunk(60000, 0x5a);
  int n = 0;
  for (; n < 1000 && a.send(0, chunk); ++n) sent += chunk.size();
  ASSERT_LT(n, 1000) << "the queue never filled";
  const int64_t held = rtc_get_buffered_amount(a.channel(0));
  EXPECT_GT(held, 0);
  EXPECT_LE(held, int64_t(RTC_MAX_SEND_QUEUE));
  ASSERT_TRUE(a.waitUntil([&] { return rtc_get_buffered_amount(a.channel(0)) == 0; }, 60000));
  ASSERT_TRUE(a.waitUntil([&] { return counted() == sent; }, 60000)) << "counted " << counted() << " of " << sent;

  // The largest queue in one message, in pieces: it goes once the queue is empty, and is given
  // back piece by piece.
  const std::vector<uint8_t> largest(RTC_MAX_SEND_QUEUE, 0x5a);
  ASSERT_TRUE(a.waitUntil([&] { return a.send(0, largest); }, 60000));
  sent += RTC_MAX_SEND_QUEUE;
  EXPECT_GT(rtc_get_buffered_amount(a.channel(0)), 0);
  ASSERT_TRUE(a.waitUntil([&] { return rtc_get_buffered_amount(a.channel(0)) == 0; }, 60000));
  ASSERT_TRUE(a.waitUntil([&] { return counted() == sent; }, 60000)) << "counted " << counted() << " of " << sent;
}

// A channel the far side closed refuses what is sent on it from then on, as it refused before it
// opened, and holds nothing.
TEST(EngineDataChannels, AChannelTheFarSideClosedRefusesSends) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;
  ASSERT_TRUE(a.waitUntil([&] { return a.remoteChannels() == 4; }, 60000));
  // Which of the channels the far side opened is its channel 1: the one its message comes on.
  c.remote->send("SEND 1 10 1");
  ASSERT_TRUE(a.waitUntil([&] { return a.messageCount() >= 1; }, 60000));
  const rtc_handle channel = a.remoteChannel(a.takeMessages().front().channel - 100);
  ASSERT_NE(channel, 0u);
  const std::vector<uint8_t> message = patternMessage(1, 0, 100);
  const auto send = [&] { return rtc_send_dataByte(channel, message.data(), uint32_t(message.size())); };
  ASSERT_TRUE(send());
  std::string line;
  ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000));

  c.remote->send("CLOSE 1");
  ASSERT_TRUE(c.remote->waitLine("CLOSED 1", line, 30000));
  ASSERT_TRUE(a.waitUntil([&] { return !send(); }, 60000));
  EXPECT_FALSE(send());
  ASSERT_TRUE(a.waitUntil([&] { return rtc_get_buffered_amount(channel) == 0; }, 60000));
  // The other channels carry on.
  ASSERT_TRUE(a.sendWithRetry(0, message, 60000));
}

TEST(EngineDataChannels, NoCallbackRunsAfterClose) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;
  ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, 0, 10), 60000));
  ASSERT_TRUE(a.waitUntil([&] { return a.remoteChannels() == 4; }, 60000));
  c.remote->send("STREAM 0");
  ASSERT_TRUE(a.waitUntil([&] { return a.messageCount() > 20; }, 60000));
  const rtc_handle channel = a.channel(0);
  a.close();
  // The far side keeps streaming until it is told to stop: its messages after the close come
  // to nothing here.
  c.remote->send("STOP");
  std::string stopped;
  ASSERT_TRUE(c.remote->waitLine("STOPPED", stopped, 30000));
  EXPECT_EQ(a.callbacksAfterClose.load(), 0u);
  // The handles of a closed connection are refused, not followed.
  EXPECT_FALSE(rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(rtc_get_buffered_amount(channel), -1);
  EXPECT_EQ(rtc_close(a.pc(), 0), -1);
}

// A channel asked for inside a message callback (webrtcbin's own thread, as a host answering a
// request for a file chunk does): the call returns at once, and what is sent on the channel
// before it opened arrives on the other side, whole and on that channel.
TEST(EngineDataChannels, AChannelMadeInsideAMessageCallbackCarriesWhatWasSentBeforeItOpened) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;
  ASSERT_TRUE(a.waitUntil([&] { return a.remoteChannels() == 4; }, 60000));
  const std::vector<std::vector<uint8_t>> chunks = {patternMessage(9, 0, 70000), patternMessage(9, 1, 10)};
  DCCallback none{nullptr, nullptr};
  std::atomic<bool> asked{false}, returned{false}, sent{false};
  a.onMessage = [&](const ReceivedMessage&) {
    if (asked.exchange(true)) return;
    const rtc_handle channel = rtc_create_datachannel(a.pc(), "DataChannelFile_9", &none, 1, RTC_PRIORITY_VERY_LOW);
    bool ok = channel != 0;
    for (const auto& m : chunks) ok = ok && rtc_send_dataByte(channel, m.data(), uint32_t(m.size()));
    sent = ok;
    returned = true;
  };
  c.remote->send("SEND 0 10 1");
  ASSERT_TRUE(a.waitUntil([&] { return returned.load(); }, 30000)) << "the callback does not return";
  EXPECT_TRUE(sent.load());
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string line;
    ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000)) << "message " << i;
    const Recv r = parseRecv(line);
    EXPECT_EQ(r.channel, 104) << "on the fifth channel, the new one";
    EXPECT_EQ(r.length, chunks[i].size()) << "message " << i;
    EXPECT_EQ(r.hash, hashBytes(chunks[i])) << "message " << i;
  }
}
