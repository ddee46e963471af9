// Two processes, each with one client component on the real engine library, connected through
// a TURN relay of the test's own (coturn on 127.0.0.1, long-term credentials). With relay only
// every candidate either side offers is a relayed one and the statistics show the selected pair
// relayed at both ends; without it the same two sides meet directly. Picture and data flow
// either way.

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "TempRoot.h"
#include "TurnServer.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::PeerProcess;

// The candidate type ("host", "srflx", "relay", ...) of an ICE line's candidate.
std::string candidateType(const std::string& iceLine) {
  // The candidate holds spaces, so it travels hex-encoded as the fourth word of the line. A
  // decoded text containing " typ relay raddr" gives "relay".
  std::istringstream in(iceLine);
  std::string word, mline, mid, candidate;
  in >> word >> mline >> mid >> candidate;
  const std::string text = corvane::test::unhex(candidate).toStdString();
  const auto typ = text.find(" typ ");
  if (typ == std::string::npos) return {};
  // The 5 is the length of " typ ". When the type ends the text, the inner find returns npos and
  // substr simply takes the rest.
  const auto start = typ + 5;
  return text.substr(start, text.find(' ', start) - start);
}

// What the controller sees: frames, event lines, statistics values, candidate types.
class Seen {
 public:
  void frame() {
    std::lock_guard lock(m_);
    ++frames_;
    cv_.notify_all();
  }
  void line(const std::string& l) {
    std::lock_guard lock(m_);
    lines_.push_back(l);
    cv_.notify_all();
  }
  // Statistics arrive one key at a time, so a report is gathered per id here, and each value wakes
  // the waiters to try again. A repeated key overwrites the earlier value.
  void stat(const QString& id, const QString& type, const QString& key, const QString& value) {
    std::lock_guard lock(m_);
    stats_[id.toStdString()][key.toStdString()] = value.toStdString();
    types_[id.toStdString()] = type.toStdString();
    cv_.notify_all();
  }
  bool waitFrames(int n, std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return frames_ >= n; });
  }
  // Lines are kept, so one that arrived before the wait began is still found.
  bool waitLine(const std::string& l, std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), l) != lines_.end(); });
  }
  // The candidate types of the selected pair (local, remote) once the statistics name them.
  bool waitSelectedPair(std::pair<std::string, std::string>& pair, std::chrono::seconds limit) {
    // The predicate runs with the lock held, which selectedPair relies on because it takes none
    // itself. On a timeout pair is left as it was.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return selectedPair(pair); });
  }
  // Called before each new request, so that a pair named by an earlier report cannot satisfy the
  // next wait.
  void clearStats() {
    std::lock_guard lock(m_);
    stats_.clear();
    types_.clear();
  }

 private:
  // An unknown id or key gives an empty string, so look-ups can be nested: a missing candidate id
  // just leads to another empty result.
  std::string value(const std::string& id, const std::string& key) const {
    const auto s = stats_.find(id);
    if (s == stats_.end()) return {};
    const auto v = s->second.find(key);
    return v == s->second.end() ? std::string() : v->second;
  }
  // Follows the ids from a transport entry to its selected pair and on to that pair's two
  // candidates. While any link has not arrived yet the result is false, and pair is written only
  // when both types are known.
  bool selectedPair(std::pair<std::string, std::string>& pair) const {
    for (const auto& [id, type] : types_) {
      if (type != "transport") continue;
      const std::string selected = value(id, "selected-candidate-pair-id");
      if (selected.empty()) continue;
      const std::string local = value(value(selected, "local-candidate-id"), "candidate-type");
      const std::string remote = value(value(selected, "remote-candidate-id"), "candidate-type");
      if (local.empty() || remote.empty()) continue;
      pair = {local, remote};
      return true;
    }
    return false;
  }

  std::mutex m_;
  std::condition_variable cv_;
  int frames_ = 0;
  std::vector<std::string> lines_;
  std::map<std::string, std::map<std::string, std::string>> stats_;
  std::map<std::string, std::string> types_;
};

struct RelayCase {
  bool relayOnly;
  // Compared for equality, so a kind that never shows up fails the test just as an unexpected one
  // does; repeats of a kind collapse in the set.
  std::set<std::string> candidateTypes;  // of every candidate both sides send
  std::string pairType;                  // of both ends of the selected pair
};

void PrintTo(const RelayCase& c, std::ostream* out) { *out << (c.relayOnly ? "relay only" : "all candidates"); }

class ClientRelay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(ClientRelay, PictureAndDataFlowAndTheSelectedPairIsOfTheExpectedKind) {
  const RelayCase c = GetParam();
  corvane::test::TempRoot root;
  corvane::test::TurnServer turn(root.path());
  ASSERT_TRUE(turn.ok()) << turn.error().toStdString();
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  // Has to come before the host process starts, since a child takes its environment from its
  // parent at that moment.
  xvfb.exportDisplay();  // the host process captures this display

  auto controller = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
  ASSERT_TRUE(controller->ReadyForConnection());
  controller->SetLogFileName(QDir(root.path()).filePath(QStringLiteral("client")));
  TIceServers servers;
  TIceServer& server = servers.Add();
  server.Url = turn.url();
  server.UserName = turn.user();
  server.Password = turn.password();
  controller->SetIceServers(servers);
  controller->SetRelayOnly(c.relayOnly);

  Seen seen;
  // Lines from the host and lines the controller sends both add to the set, from separate
  // callbacks, so it has its own lock.
  std::mutex typesLock;
  std::set<std::string> types;
  const auto noteType = [&](const std::string& line) {
    if (line.rfind("ICE ", 0) != 0) return;
    std::lock_guard lock(typesLock);
    types.insert(candidateType(line));
  };
  corvane::test::reportEventLines(*controller, [&](const std::string& l) { seen.line(l); });
  controller->OnRenderFrame.Set([&](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int, int) {
    if (!local && id == QLatin1String("HOST")) seen.frame();
  });
  controller->OnGetStats.Set([&](const TPeerSender&, const QString& id, std::int64_t, const QString& type,
                                 const QString& key, const QString& value) { seen.stat(id, type, key, value); });
  controller->SetActive(true);

  // The two directions refer to each other: the host's callback needs fromHost, and the
  // controller's sender needs the host. The pointer and the empty function break the circle; both
  // are filled in before start, because calling an empty std::function throws.
  PeerProcess* hostRef = nullptr;
  std::function<void(const std::string&)> fromHost;
  PeerProcess host([&](const std::string& line) {
    noteType(line);
    fromHost(line);
  });
  fromHost = corvane::test::signalling(controller, QStringLiteral("HOST"), [&](const std::string& line) {
    noteType(line);
    if (hostRef) hostRef->send(line);
  });
  hostRef = &host;
  // The host gets the same relay and the same policy as the controller, so the expected types hold
  // for both ends.
  ASSERT_TRUE(host.start(WEBRTC_CLIENT_PEER, {ENGINE_PATH, turn.url().toStdString(), turn.user().toStdString(),
                                              turn.password().toStdString(), c.relayOnly ? "relay" : "all"}));

  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  // The peer is added before the host is told to make its offer, so it exists when the offer
  // arrives.
  auto peer = controller->AddPeer(QStringLiteral("HOST"), controller->FindEndPoint(), false, values);
  ASSERT_TRUE(peer);
  host.send("OFFER CTRL");

  // The host's screen arrives.
  ASSERT_TRUE(seen.waitFrames(3, 90s)) << "no picture; the relay's log:\n" << turn.log().toStdString();

  // Data both ways.
  const QByteArray chat("relayed \xC3\xA8", 10);
  EXPECT_TRUE(corvane::test::sendWithRetry([&] { return peer->SendChatMessage(chat); }, 30s));
  std::string event;
  ASSERT_TRUE(host.waitLine("EVENT", event, 30000));
  EXPECT_EQ(event, corvane::test::eventLine("Chat", QStringLiteral("CTRL"), chat));
  host.send("SENDALL");
  std::string sent;
  ASSERT_TRUE(host.waitLine("SENT", sent, 60000));
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once: 00 01 FE FF, "|" and "x" make 6.
  EXPECT_TRUE(seen.waitLine(corvane::test::eventLine("Chat", QStringLiteral("HOST"), QByteArray("\x00\x01\xFE\xFF|x", 6)),
                            30s));

  // Every candidate offered, and the pair in use.
  {
    std::lock_guard lock(typesLock);
    EXPECT_EQ(types, c.candidateTypes);
  }
  std::pair<std::string, std::string> pair;
  bool named = false;
  // A report may come before its pair is complete, so the statistics are asked for afresh up to 20
  // times, with 5 seconds each: at most about 100 seconds.
  for (int attempt = 0; attempt < 20 && !named; ++attempt) {
    seen.clearStats();
    controller->GetStats(QStringLiteral("HOST"));
    named = seen.waitSelectedPair(pair, 5s);
  }
  ASSERT_TRUE(named) << "the statistics name no selected candidate pair";
  EXPECT_EQ(pair.first, c.pairType) << "local end of the selected pair";
  EXPECT_EQ(pair.second, c.pairType) << "remote end of the selected pair";

  EXPECT_TRUE(controller->CloseCall(QStringLiteral("HOST"), true));
  EXPECT_TRUE(host.stop(20000));
  controller->SetActive(false);
}

// Without the relay-only policy relayed candidates are still offered, yet the direct pair is the
// one expected to be selected. GoogleTest allows only letters, digits and underscores in these
// suffixes, so they differ from the spaced text of PrintTo.
INSTANTIATE_TEST_SUITE_P(Policies, ClientRelay,
                         ::testing::Values(RelayCase{true, {"relay"}, "relay"},
                                           RelayCase{false, {"host", "relay"}, "host"}),
                         [](const auto& info) { return std::string(info.param.relayOnly ? "RelayOnly" : "AllCandidates"); });

}  // namespace
