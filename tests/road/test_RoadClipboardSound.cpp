// What two people share once the supporter sees the host's screen, through the real programs
// on both computers: the host's copied text at the supporter, and the host's sound at the
// supporter's speakers.

#include <gtest/gtest.h>

#include <cmath>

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

TEST(RoadClipboardSound, TheHostsCopiedTextCanBePastedAtTheSupporter) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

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

// A tone and its frequency in the supporter's recording.
auto toneOf(double Hz) {
  return [Hz](const std::vector<std::int16_t>& s) { return soundLevel(s) > 0.02 && std::fabs(toneFrequency(s) - Hz) < 3.0; };
}

TEST(RoadClipboardSound, TheHostsSoundReachesTheSupportersSpeakers) {
  constexpr int kWindowMs = 300;
  // Each computer has its own sound server, as each desktop session has (it outlives the
  // programs, as a session's does).
  PulseServer hostSound, supporterSound;
  ASSERT_TRUE(hostSound.ok() && supporterSound.ok());
  Road road;
  // Each program starts with its computer's server: the host's first, the supporter's as soon
  // as the host's program runs (the supporter's starts once the host signed in).
  const ComputerSoundServers servers(road, hostSound.address(), supporterSound.address());
  // The host's user has switched on sending the computer's sound (off unless chosen).
  road.Host.SetUserSetting(QStringLiteral("EnableSystemAudio"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // A tone plays on the host's speakers; the supporter's speakers play it.
  PulseTone tone(hostSound, PulseServer::kSpeakers, 660);
  PulseRecording heard(supporterSound, PulseServer::kSpeakersMonitor);
  ASSERT_TRUE(tone.ok() && heard.ok());
  const auto last = [&] {
    const auto s = heard.last(kWindowMs);
    return "level " + std::to_string(soundLevel(s)) + ", frequency " + std::to_string(toneFrequency(s)) + "\n";
  };
  EXPECT_TRUE(road.Wait([&] { return toneOf(660)(heard.last(kWindowMs)); }, kStepMs))
      << last() << soundLines(road.Host) << soundLines(road.Supporter);
}

}  // namespace
