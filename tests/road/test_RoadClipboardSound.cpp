// What two people share once the supporter sees the host's screen, through the real programs
// on both computers: the host's copied text at the supporter, and the host's sound at the
// supporter's speakers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "PulseServer.h"
#include "RoadFeatures.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "RoadClipboardSound.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The lines of every log of a computer that mention one of Words (any case), for failure messages.
std::string logLines(const RoadComputer& c, const QStringList& Words) {
  QString out = QStringLiteral("---- ") + c.Name + QLatin1Char('\n');
  for (const QString& line : c.AllLogs().split(QLatin1Char('\n')))
    for (const QString& w : Words)
      if (line.contains(w, Qt::CaseInsensitive)) {
        out += line + QLatin1Char('\n');
        break;
      }
  return out.right(12000).toStdString();
}
std::string clipLines(const RoadComputer& c) { return logLines(c, {QStringLiteral("clip")}); }
std::string soundLines(const RoadComputer& c) {
  return logLines(c, {QStringLiteral("audio"), QStringLiteral("sound"), QStringLiteral("pulse")});
}

// A tone and its frequency in the supporter's recording.
auto toneOf(double Hz) {
  return [Hz](const std::vector<std::int16_t>& s) { return soundLevel(s) > 0.02 && std::fabs(toneFrequency(s) - Hz) < 3.0; };
}

// One pair of computers for every case: the supporter sees the host's screen, and the host's
// user has switched on sending the computer's sound (off unless chosen). Nothing a case does
// changes what the next one starts from.
class RoadClipboardSound : public ::testing::Test {
 protected:
  struct Pair {
    // Each computer has its own sound server, as each desktop session has (it outlives the
    // programs, as a session's does).
    PulseServer hostSound, supporterSound;
    Road road;
    // Each program starts with its computer's server: the host's first, the supporter's as soon
    // as the host's program runs (the supporter's starts once the host signed in).
    std::unique_ptr<ComputerSoundServers> servers;
    std::string failure;  // the first step that failed, empty when the session is up

    Pair() {
      if (!hostSound.ok() || !supporterSound.ok()) {
        failure = "a sound server did not start";
        return;
      }
      servers = std::make_unique<ComputerSoundServers>(road, hostSound.address(), supporterSound.address());
      road.Host.SetUserSetting(QStringLiteral("EnableSystemAudio"), QStringLiteral("1"));
      if (!road.Start()) failure = "start: " + road.Failure.toStdString();
      else if (!road.ShowPattern()) failure = "the test pattern did not show";
      else if (!road.ConnectAndSee(false)) failure = "connect: " + road.Failure.toStdString();
    }
  };

  static void SetUpTestSuite() { pair_ = new Pair; }
  static void TearDownTestSuite() {
    delete pair_;
    pair_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(pair_->failure, "") << "the shared session did not come up"; }

  static Pair* pair_;
};
RoadClipboardSound::Pair* RoadClipboardSound::pair_ = nullptr;

TEST_F(RoadClipboardSound, TheHostsCopiedTextCanBePastedAtTheSupporter) {
  Road& road = pair_->road;
  // The host's user copies a line (with characters beyond ASCII): the supporter can paste it;
  // a second copy replaces the first.
  for (const QString& copied : {QStringLiteral("copied on the host: Grüße 5"), QStringLiteral("second copy 5")}) {
    ClipboardOwner hostCopy(road.Host.Display(), copied.toUtf8());
    ASSERT_TRUE(hostCopy.ok());
    EXPECT_TRUE(road.Wait([&] { return clipboardText(road.Supporter.Display()) == copied; }, kStepMs))
        << "supporter pastes \"" << clipboardText(road.Supporter.Display()).toStdString() << "\"\n"
        << clipLines(road.Host) << clipLines(road.Supporter);
  }
}

TEST_F(RoadClipboardSound, TheHostsSoundReachesTheSupportersSpeakers) {
  constexpr int kWindowMs = 300;
  Road& road = pair_->road;
  // A tone plays on the host's speakers; the supporter's speakers play it.
  PulseTone tone(pair_->hostSound, PulseServer::kSpeakers, 660);
  PulseRecording heard(pair_->supporterSound, PulseServer::kSpeakersMonitor);
  ASSERT_TRUE(tone.ok() && heard.ok());
  const auto last = [&] {
    const auto s = heard.last(kWindowMs);
    return "level " + std::to_string(soundLevel(s)) + ", frequency " + std::to_string(toneFrequency(s)) + "\n";
  };
  EXPECT_TRUE(road.Wait([&] { return toneOf(660)(heard.last(kWindowMs)); }, kStepMs))
      << last() << soundLines(road.Host) << soundLines(road.Supporter);
}

}  // namespace
