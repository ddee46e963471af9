// Secure sending: which peer states send, the retries on a refusing peer counted on the
// fake clock, each kind on its sender, file chunks on one fresh channel per call, clipboard
// texts cut on a character boundary; and the liveness watchdog.

#include <gtest/gtest.h>

#include <QStringDecoder>

#include "ComponentFixture.h"
#include "QXTCControlsWatchdog.h"

namespace {

using session_test::DesktopControl;
using session_test::Values;
using session_test::WaitFor;

// The fake library records refused sends as well, so a difference between two readings counts
// attempts, not deliveries.
int Sends() { return int(fake_engine::SentMessages().size()); }

// The size is passed explicitly because UTF-16 data holds zero bytes: the letter b is 62 00, and a
// plain C string would end after its first byte.
std::string Str(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

// Sends a text word with an empty binary part. The channel handle is a throwaway zero, since a
// text goes out on the peer's own main channel.
bool SendText(TQXTCDesktopControl& dc, const QString& id, const QString& text, int timeout = 3000) {
  std::uint64_t channel = 0;
  return dc.SecureSendPackToPeer(id, TPackType::PkT_TXT, text, channel, false, QByteArray(), timeout);
}

TEST_F(DesktopControl, EachPeerStateSendsOrRefusesAtOnce) {
  const auto peer = addPeerOffMain("P");
  struct Case {
    TPeerConnectionStatus status;
    bool sends;
  } const cases[] = {{TPeerConnectionStatus::pcNEW, true},          {TPeerConnectionStatus::pcCHECKING, true},
                     {TPeerConnectionStatus::pcCONNECTING, true},   {TPeerConnectionStatus::pcCONNECTED, true},
                     {TPeerConnectionStatus::pcCOMPLETED, true},    {TPeerConnectionStatus::pcCLOSED, false},
                     {TPeerConnectionStatus::pcDISCONNECTED, false}, {TPeerConnectionStatus::pcFAILED, false}};
  // One peer passes through the whole table, so each round takes its own baseline of sends and
  // pauses. A refused state must show neither an attempt nor a pause.
  for (const auto& c : cases) {
    peer->SetConnectionStatus(c.status);
    const int before = Sends(), sleeps = clock->sleeps();
    EXPECT_EQ(SendText(*dc, "P", "|x|"), c.sends) << int(c.status);
    EXPECT_EQ(Sends() - before, c.sends ? 1 : 0) << int(c.status);
    EXPECT_EQ(clock->sleeps(), sleeps) << int(c.status);
  }
  // An absent peer and a kind outside the table are refused without a wait.
  EXPECT_FALSE(SendText(*dc, "nobody", "|x|"));
  // The table left the peer in pcFAILED, which alone would refuse the send. Connecting it again
  // makes the unknown kind the only possible reason for the refusal below.
  peer->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTED);
  std::uint64_t channel = 0;
  const int before = Sends();
  EXPECT_FALSE(dc->SecureSendPackToPeer("P", static_cast<TPackType>(10), "", channel, false, "x", 3000));
  EXPECT_EQ(Sends(), before);
  // Unlike the differences in the loop, this is the total for the test, so it also covers the
  // absent peer and the unknown kind.
  EXPECT_EQ(clock->sleeps(), 0);
}

TEST_F(DesktopControl, ARefusingPeerIsRetriedEvery50msUntilMoreThanTheTimeOutHasPassed) {
  addPeerOffMain("P");
  // From here the fake refuses each send but still records it, which lets the test count the
  // attempts.
  fake_engine::Settings().sendResult = false;
  // The fake clock moves only on the pauses: the attempt made when exactly the time-out has
  // passed is followed by one more, after which more than the time-out has passed.
  struct Case {
    // Attempts fall at 0, 50, 100 ms and so on, and stop once the elapsed time is greater than the
    // time-out. For 100 that is 0, 50, 100 and 150, four attempts; for 99 the one at 100 is
    // already past it, three. For 3000 there are 61 attempts up to 3000 and one at 3050, 62 in
    // all. With -1 the first attempt is already late, so there is no second.
    int timeout;
    int attempts;
  } const cases[] = {{3000, 62}, {100, 4}, {99, 3}, {0, 2}, {-1, 1}};
  for (const auto& c : cases) {
    const int before = Sends(), sleeps = clock->sleeps();
    const std::int64_t start = clock->steadyMs();
    EXPECT_FALSE(SendText(*dc, "P", "|x|", c.timeout));
    EXPECT_EQ(Sends() - before, c.attempts) << c.timeout;
    // A pause lies between two attempts and none follows the last one, hence one fewer than the
    // attempts.
    EXPECT_EQ(clock->sleeps() - sleeps, c.attempts - 1) << c.timeout;
    EXPECT_GT(clock->steadyMs() - start, c.timeout) << c.timeout;
  }
}

TEST_F(DesktopControl, EveryKindGoesToItsSender) {
  const auto peer = addPeerOffMain("P");
  QString label;
  // A channel of its own for file chunks, apart from the peer's three standing ones, so a message
  // sent on the wrong channel shows up.
  const TRtcHandle file = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
  const TRtcHandle main = peer->DataChannel(), de = peer->DataChannelDE(), fb = peer->DataChannelFB();
  struct Case {
    TPackType kind;
    TRtcHandle channel;
    // The expected end of the message. For some kinds it includes the digit written before the
    // payload, for the others only the payload is compared.
    std::string suffix;
  } const cases[] = {{TPackType::PkT_TXT, main, "0|txt|"},
                     {TPackType::PkT_CLipTXT, main, "clip"},
                     {TPackType::PkT_ClipFile, main, "9clip"},
                     {TPackType::PkT_FileChunk, file, "1clip"},
                     {TPackType::PkT_Icon, main, "6clip"},
                     {TPackType::PkT_DesktopEvent, de, "3clip"},
                     {TPackType::PkT_ChatMSG, main, "5clip"},
                     {TPackType::PkT_FileToPrintChunk, main, "8clip"},
                     {TPackType::PkT_FileList, fb, "clip"},
                     {TPackType::PkT_FileListOO, fb, "clip"}};
  for (const auto& c : cases) {
    // The file channel is offered to each kind, but only PkT_FileChunk may use it. The other kinds
    // must pick the peer's main, DE or FB channel in spite of it.
    std::uint64_t channel = file;
    const size_t before = fake_engine::SentMessages().size();
    EXPECT_TRUE(dc->SecureSendPackToPeer("P", c.kind, "|txt|", channel, false, "clip", 3000)) << int(c.kind);
    const auto sent = fake_engine::SentMessages();
    // Stops the test here, because without a new message the last entry would belong to the
    // previous kind.
    ASSERT_EQ(sent.size(), before + 1) << int(c.kind);
    EXPECT_EQ(sent.back().channel, c.channel) << int(c.kind);
    const std::string& bytes = sent.back().bytes;
    // The length is checked first: for a message shorter than the suffix the subtraction would
    // wrap around and compare would throw.
    EXPECT_TRUE(bytes.size() >= c.suffix.size() && bytes.compare(bytes.size() - c.suffix.size(), c.suffix.size(),
                                                                 c.suffix) == 0)
        << int(c.kind) << " " << bytes;
  }
}

TEST_F(DesktopControl, ARetriedChunkLeavesOneChannelBehind) {
  addPeerOffMain("P");
  const size_t channels = fake_engine::Channels().size();
  fake_engine::Settings().sendResult = false;
  std::uint64_t channel = 0;
  // The flag asks for a new channel, and a time-out of 100 gives four attempts. The channel must
  // be made once before the retries; one per attempt would leave four behind.
  EXPECT_FALSE(dc->SecureSendPackToPeer("P", TPackType::PkT_FileChunk, "", channel, true, "chunk", 100));
  ASSERT_EQ(fake_engine::Channels().size(), channels + 1);
  const auto made = fake_engine::Channels().back();
  // The handle comes back through the reference argument even though the send failed, so the
  // caller can go on with that channel.
  EXPECT_EQ(made.handle, channel);
  EXPECT_EQ(made.label.size(), 18u);
  EXPECT_EQ(made.priority, int(TQXTCDataChannelPriority::DPC_kLow));
  // The caller sends the next chunk on the channel it got.
  fake_engine::Settings().sendResult = true;
  // With the flag off the given handle is reused, and the channel count checked below stays the
  // same.
  EXPECT_TRUE(dc->SecureSendPackToPeer("P", TPackType::PkT_FileChunk, "", channel, false, "next", 100));
  EXPECT_EQ(fake_engine::SentMessages().back().channel, channel);
  EXPECT_EQ(fake_engine::Channels().size(), channels + 1);
}

TEST_F(DesktopControl, LongClipboardTextsAreCutOnACharacterBoundary) {
  addPeerOffMain("P");
  // Returns the whole recorded message. It may carry framing before the payload, so the checks
  // below compare its end.
  auto sentClipboard = [&](const QByteArray& data) {
    std::uint64_t channel = 0;
    EXPECT_TRUE(dc->SecureSendPackToPeer("P", TPackType::PkT_CLipTXT, "", channel, false, data, 3000));
    return fake_engine::SentMessages().back().bytes;
  };
  // UTF-8: a three-byte character across the limit is left out whole.
  const QByteArray utf8 = QByteArray(62999, 'a') + QString(QChar(0x20AC)).toUtf8() + "tail";
  std::string sent = sentClipboard(utf8);
  // The limit is 63000 bytes. The euro sign takes bytes 62999 to 63001, so a plain cut would keep
  // its first byte, E2. The message must end with the 62999 letters, which also shows that the
  // tail is gone.
  EXPECT_TRUE(sent.size() >= 62999 && sent.compare(sent.size() - 62999, 62999, std::string(62999, 'a')) == 0);
  EXPECT_EQ(sent.find("\xE2"), std::string::npos);
  // UTF-16LE: a surrogate pair across the limit is left out whole.
  QString text(31499, QChar('b'));
  // The 31499 letters fill 62998 bytes. The high surrogate takes the next two, up to exactly
  // 63000, and the low one would follow. A cut at the limit is even, yet it would leave half a
  // pair, so the text must end at 62998.
  text += QString::fromUcs4(U"\U0001F600") + "tail";
  const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  sent = sentClipboard(utf16);
  const std::string expected = Str(utf16.left(62998));
  EXPECT_TRUE(sent.size() >= expected.size() &&
              sent.compare(sent.size() - expected.size(), expected.size(), expected) == 0);
  // 3D D8 is the high surrogate D83D in little-endian order; finding it would mean that half of
  // the pair was sent.
  EXPECT_EQ(sent.find("\x3D\xD8"), std::string::npos);
  // Plain ASCII: exactly the limit.
  sent = sentClipboard(QByteArray(70000, 'c'));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 'c'), 63000);
}

// ---- Liveness ----------------------------------------------------------------------------

class Liveness : public DesktopControl {
 protected:
  void SetUp() override {
    DesktopControl::SetUp();
    watchdog = std::make_unique<TTHControlsAreConnected>(dc, clock);
    // The watchdog is told before the counter moves, so a test that sees the counter rise knows
    // the watchdog has already handled the event.
    dc->OnPeerEvent.Set([this](const QString& id, TPerrEvent e) {
      watchdog->PeerEvent(id, e);
      events.fetch_add(1);
    });
  }
  void TearDown() override {
    watchdog.reset();
    DesktopControl::TearDown();
  }
  // The watchdog runs on its own thread.
  void check() { std::thread([&] { watchdog->Execute(); }).join(); }
  // Counts the probes since the start of the test, so the expected numbers add up over the rounds.
  // Other words on the same channel are left out by comparing the exact text.
  int probes(const std::shared_ptr<TPeer>& peer) {
    int n = 0;
    for (const auto& s : fake_engine::SentMessages())
      if (s.channel == peer->DataChannel() && s.bytes == "0|ARUAL|") ++n;
    return n;
  }
  std::unique_ptr<TTHControlsAreConnected> watchdog;
  std::atomic<int> events{0};
};

TEST_F(Liveness, ASilentControllerIsProbedFourTimesThenClosed) {
  const auto peer = addPeerOffMain("C");
  // The rounds run at 0, 5000, 10000 and 15000 ms. Each adds one probe and leaves the peer in
  // place; the fifth, at 20000, closes it without another probe.
  for (int i = 1; i <= 4; ++i) {
    check();
    EXPECT_EQ(probes(peer), i);
    EXPECT_TRUE(client->ContainPeer("C"));
    clock->advance(5000);
  }
  check();
  EXPECT_EQ(probes(peer), 4);
  EXPECT_FALSE(client->ContainPeer("C"));
  // Marked disconnected, or already taken out by the pointer thread's sweep of those.
  TControlRef c;
  if (dc->GetControls().TryGetControl("C", c)) {
    EXPECT_TRUE(c->GetDisconnected());
  } else {
    EXPECT_TRUE(WaitFor([&] { return deletedIds() == std::vector<std::string>{"C"}; }));
  }
}

TEST_F(Liveness, AnyMessageResetsTheCount) {
  const auto peer = addPeerOffMain("C");
  check();
  check();
  // Both rounds ran at the same clock reading and both probed: a controller not yet heard from
  // gets no waiting time between probes.
  ASSERT_EQ(probes(peer), 2);
  // The controller answers on its text channel.
  fake_engine::Deliver(peer->DataChannel(), "0|IAMAL|");
  // The event arrives asynchronously. Reading the attempt count before it has been handled could
  // still show the old value.
  ASSERT_TRUE(WaitFor([&] { return events.load() == 1; }));
  TControlRef c;
  ASSERT_TRUE(dc->GetControls().TryGetControl("C", c));
  EXPECT_EQ(c->GetAttemptToContact(), 0);
  check();  // heard of just now: no probe
  EXPECT_EQ(probes(peer), 2);
  // After a message the controller is left alone for a while; 6000 ms of silence is long enough
  // for probing to start again, counted from one.
  clock->advance(6000);
  check();
  EXPECT_EQ(probes(peer), 3);
  EXPECT_EQ(c->GetAttemptToContact(), 1);
}

TEST_F(Liveness, OlderControllersAreNeverProbed) {
  const auto peer = addPeerOffMain("Old", true, Values(40703003));
  // Six rounds are one more than it takes to close a silent controller of the default version, so
  // this one must be exempt from the closing as well as from the probes.
  for (int i = 0; i < 6; ++i) {
    check();
    clock->advance(5000);
  }
  EXPECT_EQ(probes(peer), 0);
  EXPECT_TRUE(client->ContainPeer("Old"));
}

// A second Start and a second Stop must do no harm. There is no value to check: the test passes
// when the calls return.
TEST_F(Liveness, TheWatchdogThreadStopsWhenAsked) {
  watchdog->Start();
  watchdog->Start();
  watchdog->Stop();
  watchdog->Stop();
  SUCCEED();
}

}  // namespace
