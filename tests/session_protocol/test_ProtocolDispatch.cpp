// The session words on the component: who may send which word, malformed input, the order of
// texts handed over from the main thread, the clipboard forms of each peer version and chat.

#include <QRegularExpression>

#include <atomic>
#include <thread>
#include <tuple>

#include "FakeMonitorProvider.h"
#include "ProtocolFixture.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "RTCGlobalFunctions.h"
#include "RecordingInputInjector.h"
#include "RecordingScreenPlatform.h"

namespace {

using session_test::Values;
using session_test::WaitFor;

class Protocol : public session_test::ProtocolFixture {
 protected:
  void SetUp() override {
    ProtocolFixture::SetUp();
    dc->OnReceiveCMDAppMessage.Set([this](const QString& id, const QString& msg) {
      std::lock_guard l(lock);
      commands.push_back((id + ":" + msg).toStdString());
    });
  }
  std::vector<std::string> takeCommands() {
    std::lock_guard l(lock);
    return std::exchange(commands, {});
  }

  std::vector<std::string> commands;
};

TEST_F(Protocol, EveryGatedWordChecksSenderDirectionAndRights) {
  const auto full = addPeerOffMain("F", true);
  TPeerValues viewOnly = Values();
  viewOnly.AllowOnlyWieving = true;
  const auto view = addPeerOffMain("V", true, viewOnly);
  const auto unregistered = addPeerOffMain("U", true);
  dc->GetControls().RemoveById("U");
  const auto host = addPeerOffMain("H", false);
  ASSERT_TRUE(full && view && unregistered && host);
  ASSERT_TRUE(view->GetOnlyWieving());

  // Words that need control and act visibly through the application's command event.
  const char* gated[] = {"|Exec|CRebPC|", "|Exec|CAutoUpdate|", "|Exec|CReboot|"};
  const struct {
    TPeerRef peer;
    const char* id;
    bool acts;
    const char* why;
  } senders[] = {{full, "F", true, nullptr},
                 {view, "V", false, "view only"},
                 {unregistered, "U", false, "unknown sender"},
                 {host, "H", false, "wrong direction"}};
  for (const char* word : gated) {
    const QString w = QString::fromUtf8(word).section('|', 2, 2);
    for (const auto& s : senders) {
      receive(s.peer, word);
      const auto got = takeCommands();
      if (s.acts) {
        EXPECT_EQ(got, std::vector<std::string>{std::string(s.id) + ":" + w.toStdString()}) << word;
      } else {
        EXPECT_TRUE(got.empty()) << word << " from " << s.id;
        EXPECT_TRUE(log().contains(QStringLiteral("refused Exec from %1 (%2)").arg(s.id, s.why))) << word << s.id;
      }
    }
  }
  // A word of the controller side at a host, and the privacy screen lifted by a viewer.
  receive(full, "|CORIGHTS|0|1|1|");
  receive(view, "|CRBlScr|0|");
  receive(view, "|ChangeActiveMonitor|1|");
  receive(view, "|CVQuality|VQ_Ultra|");
  receive(view, "|UAreFreezed|");
  const QString text = log();
  for (const char* line : {"refused CORIGHTS from F (wrong direction)", "refused CRBlScr from V (view only)",
                           "refused ChangeActiveMonitor from V (view only)", "refused CVQuality from V (view only)",
                           "refused UAreFreezed from V (view only)"})
    EXPECT_TRUE(text.contains(line)) << line;
  // Refusals carry the word, never its fields.
  receive(host, "|Exec|CInvCon|secret-field|");
  EXPECT_FALSE(log().contains("secret-field"));

  // Input: desktop events and the JSON form alike.
  const QString before = dc->IDControlLastAction();
  dc->ClientWebRTCReceiveDesktopEvent(view, "M|1|2|");
  receive(view, JsonCmd_SimulateInput("x", "us"));
  receive(host, JsonCmd_SimulateInput("x", "us"));
  EXPECT_EQ(dc->IDControlLastAction(), before);
  dc->ClientWebRTCReceiveDesktopEvent(full, "M|1|2|");
  EXPECT_EQ(dc->IDControlLastAction(), "F");
}

// Every word that changes the host: refused from a view-only controller, acting for one with
// control. Both have every other right (files, private mode, shared clipboard).
TEST_F(Protocol, WordsThatChangeTheHostNeedControl) {
  fake_engine::Settings().capturerCount = 1;  // a screen to stream, so the monitor can change
  const auto monitors = std::make_shared<corvane::test::FakeMonitorProvider>();
  monitors->addMonitor({QStringLiteral("LEFT"), QRect(0, 0, 1280, 720), true}, {{1280, 720, 60, 24}, {800, 600, 60, 24}});
  monitors->addMonitor({QStringLiteral("RIGHT"), QRect(1280, 0, 800, 600), false}, {{800, 600, 60, 24}});
  const auto lock = std::make_shared<corvane::test::RecordingLock>();
  dc->SetScreenPlatform(std::make_shared<corvane::test::RecordingInputInjector>(), monitors,
                        std::make_shared<corvane::test::StillPointer>(), lock);
  dc->LoadMonitorsInfo();
  std::atomic<int> pastes{0}, monitorChanges{0};
  dc->OnReceiveClipboard.Set([&](const TPeerRef&, const QString& format, const QString&) {
    if (format == "ACSPEPASTE") pastes.fetch_add(1);
  });
  dc->OnActiveMonitorChange.Set([&](int) { monitorChanges.fetch_add(1); });
  dc->SetShareClipboard(true);
  TPeerValues all = Values();
  all.ShareFiles = all.ShareClipboard = true;
  all.PrivateMode = true;
  TPeerValues viewOnly = all;
  viewOnly.AllowOnlyWieving = true;
  const auto full = addPeerOffMain("F", true, all);
  const auto view = addPeerOffMain("V", true, viewOnly);
  ASSERT_TRUE(full && view);
  ASSERT_TRUE(view->GetOnlyWieving() && view->GetPrivateMode() && full->GetPrivateMode());

  const auto state = [&] {
    return std::make_tuple(monitors->powerOn(), dc->LockLocalInput(), pastes.load(), monitorChanges.load(),
                           monitors->applied().size());
  };
  // In an order in which each word changes what the one before it left.
  const char* words[] = {"|PowerOFFMon|",        "|PowerONMon|",      "|CRBlScr|1|text|title|", "|CRBlScr|0|",
                         "|DOSPEPASTE|",         "|ACSPEPASTE|",      "|ChangeActiveMonitor|1|",
                         "|CHSRes|0|800x600|0|"};
  for (const char* word : words) {
    const auto before = state();
    receive(view, word);
    EXPECT_EQ(state(), before) << word << " from a view-only controller";
    EXPECT_TRUE(log().contains(QStringLiteral("refused %1 from V (view only)").arg(QString(word).section('|', 1, 1))))
        << word;
    receive(full, word);
    EXPECT_NE(state(), before) << word << " from a controller with control";
  }
  // Asking for the privacy screen's state needs no control.
  const auto answers = [&] {
    const auto texts = sentTexts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("|PRVMode|", 0) == 0; });
  };
  const auto answered = answers();
  receive(view, "|CRBlScr|2|");
  EXPECT_EQ(answers(), answered + 1);
}

TEST_F(Protocol, ClipboardRequestsFollowTheSharingOption) {
  const auto full = addPeerOffMain("F", true);
  std::atomic<int> reads{0};
  dc->OnReceiveClipboard.Set([&](const TPeerRef&, const QString& format, const QString&) {
    if (format == "READ" || format == "CLIPTXT") reads.fetch_add(1);
  });
  dc->SetShareClipboard(false);
  receive(full, "|RECBR|");
  dc->ClientWebRTCReceiveClipBoard(full, TextToUtf16LE("x"));
  EXPECT_EQ(reads.load(), 0);
  EXPECT_TRUE(log().contains("refused RECBR from F (clipboard not shared)"));
  dc->SetShareClipboard(true);
  receive(full, "|RECBR|");
  dc->ClientWebRTCReceiveClipBoard(full, TextToUtf16LE("x"));
  EXPECT_EQ(reads.load(), 2);
}

TEST_F(Protocol, MalformedInputIsLoggedAndDropped) {
  const auto full = addPeerOffMain("F", true);
  const auto sentBefore = fake_engine::SentMessages().size();
  const struct {
    const char* text;
    const char* logged;  // nullptr: handled by a word that reads its default
  } cases[] = {
      {"", "not a word from F"},
      {"Exec CRebPC", "not a word from F"},
      {"|NoSuchWord|1|", "unknown word from F"},
      {"|Exec", nullptr},
      {"|", "unknown word from F"},
      {"|ChangeActiveMonitor|x|", nullptr},
      {"|CHSRes|x|name|", nullptr},
      {"|CHSRes|x|1280x720|0|", "[ClientWebRTCReceiveData]: (|CHSRes|x|1280x720|0|) EX: 'x' is not a valid integer value"},
      {R"({"Command":"SendMeFile","FileId":"1"})", "refused SendMeFile from F (no file sharing)"},
      {"|SendMeFile|a|b|", "refused SendMeFile from F (no file sharing)"},
  };
  for (const auto& c : cases) {
    receive(full, QString::fromUtf8(c.text));
    if (c.logged) {
      EXPECT_TRUE(log().contains(c.logged)) << c.text;
    }
  }
  // JSON without a command, or with an unknown one, is dropped without a line.
  const QString before = log();
  for (const char* text : {"42", "[1,2]", R"({"Value":"x"})", R"({"Command":"Nope"})"}) receive(full, text);
  EXPECT_EQ(log().count('\n'), before.count('\n') + 1) << "only the mark";
  // A desktop event that is not UTF-8 is dropped with its line.
  dc->ClientWebRTCReceiveDesktopEvent(full, QByteArray("M|\xff\xfe|", 5));
  EXPECT_NE(dc->IDControlLastAction(), "F");
  EXPECT_TRUE(log().contains("[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: F"));
  dc->ClientWebRTCReceiveDesktopEvent(full, QByteArray());
  EXPECT_TRUE(takeCommands().empty());
  EXPECT_EQ(fake_engine::SentMessages().size(), sentBefore);
}

TEST_F(Protocol, WhichTextsCountAsThePeersActivity) {
  const auto full = addPeerOffMain("F", true);
  std::atomic<int> events{0};
  dc->OnPeerEvent.Set([&](const QString& id, TPerrEvent e) {
    if (id == "F" && e == TPerrEvent::TPE_Msg) events.fetch_add(1);
  });
  const struct {
    const char* text;
    bool activity;
  } cases[] = {
      {"|Exec|Unknown|", false},        {"|Exec|", false},     {"|Exec|CRebPC|", false},
      {"|NoSuchWord|", true},           {"not a word", true},  {"|ImAlive|", true},
      {"|CHSRes|x|name|0|", true},  // a word that raises still counts
      {R"({"Command":"Nope"})", false},
      {"|IAMAL|", true},  // the answer to the host's liveness probe
  };
  for (const auto& c : cases) {
    const int before = events.load();
    receive(full, c.text);
    EXPECT_EQ(events.load() - before, c.activity ? 1 : 0) << c.text;
  }
  // The probe's answer is a word the host knows: no "unknown word" line for it.
  // (A peer of its own, whose lines no limit holds back yet.)
  const auto answering = addPeerOffMain("A", true);
  receive(answering, "|IAMAL|");
  receive(answering, "|IAMAL|");
  EXPECT_FALSE(log().contains("unknown word from A"));
  // An unknown "Exec" command asks nothing of the application.
  EXPECT_EQ(takeCommands(), std::vector<std::string>{"F:CRebPC"});
}

// A peer sending junk as fast as it can: each minute its lines stop after the first few and
// one line reports how many were left out; another peer's lines still get through.
TEST_F(Protocol, JunkFromAPeerAddsABoundedNumberOfLinesAMinute) {
  const auto junk = addPeerOffMain("J", true);
  const auto other = addPeerOffMain("O", true);
  constexpr int kTexts = 100000;
  constexpr int kMsPerText = 3;  // 100,000 texts over five minutes of the fake clock
  const int linesBefore = int(log().count('\n'));
  std::thread([&] {
    const QString kinds[] = {"|NoSuchWord|", "junk", "|CHSRes|x|y|0|", "|Exec|Nope|", R"({"Value":1})"};
    for (int i = 0; i < kTexts; ++i) {
      dc->ClientWebRTCReceiveData(junk, kinds[i % 5]);
      if (i % 10 == 9) clock->advance(10 * kMsPerText);
    }
  }).join();
  receive(other, "|NoSuchWord|");
  const QString text = log();
  const qsizetype lines = text.count('\n') - linesBefore;
  const qsizetype minutes = (qsizetype(kTexts) * kMsPerText) / TPeerLogLimit::kMinuteMs + 1;
  EXPECT_LE(lines, minutes * (TPeerLogLimit::kPerMinute + 1) + 2) << "the other peer's line and the mark";
  EXPECT_GE(lines, (minutes - 1) * TPeerLogLimit::kPerMinute);
  EXPECT_TRUE(text.contains(QRegularExpression(R"(\[ClientWebRTCReceiveData\] \d+ lines caused by J left out)")));
  EXPECT_TRUE(text.contains("unknown word from O"));
}

// A JSON word nested far too deep is dropped with one line, before any right is checked and
// before anything copies or writes it back; the peer's next word is handled as ever.
TEST_F(Protocol, AJsonWordNestedTooDeepIsDroppedAndTheNextWordHandled) {
  const auto stranger = addPeerOffMain("U", true);
  dc->GetControls().RemoveById("U");
  const std::string deep(100000, '[');
  for (const char* command : {"SendMeFile", "LogonActive", "NoSuchCommand"})
    receive(stranger, QString::fromStdString(std::string(R"({"Command":")") + command + R"(","Value":)" + deep +
                                             std::string(100000, ']') + "}"));
  receive(stranger, "|NoSuchWord|");
  const QString text = log();
  EXPECT_EQ(text.count("[ClientWebRTCReceiveData] JSON of U dropped: nested deeper than 32 levels"), 3)
      << text.toStdString();
  EXPECT_TRUE(text.contains("unknown word from U"));
}

TEST(PeerLogLimit, FirstFewAMinuteThenTheCount) {
  TPeerLogLimit limit(2);
  const auto admit = [&](const char* id, std::int64_t now) {
    const auto d = limit.Admit(QString::fromLatin1(id), now);
    return std::make_pair(d.Write, d.LeftOut);
  };
  using P = std::pair<bool, std::int64_t>;
  EXPECT_EQ(admit("A", 0), P(true, 0));
  EXPECT_EQ(admit("A", 10), P(true, 0));
  EXPECT_EQ(admit("A", 20), P(false, 0));
  EXPECT_EQ(admit("A", 59999), P(false, 0));
  EXPECT_EQ(admit("B", 59999), P(true, 0));  // each peer has its own minute
  // The minute is over: the count of the two left out comes with the next line.
  EXPECT_EQ(admit("A", 60000), P(true, 2));
  EXPECT_EQ(admit("A", 60001), P(true, 0));
  // A quiet minute after one without losses reports nothing.
  EXPECT_EQ(admit("A", 500000), P(true, 0));
}

TEST_F(Protocol, TextsFromTheMainThreadAreDispatchedInTheirOrder) {
  const auto full = addPeerOffMain("F", true);
  ASSERT_TRUE(session_test::OnMainThread());
  constexpr int kTexts = 1000;
  for (int i = 0; i < kTexts; ++i) dc->ClientWebRTCReceiveData(full, QStringLiteral("|Exec|CInvCon|%1|").arg(i));
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& c : takeCommands()) got.push_back(c);
    return got.size() >= kTexts;
  }));
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[size_t(i)], "F:CInvCon|" + std::to_string(i));
}

TEST_F(Protocol, HostAnswersRightsAndPrivateMode) {
  TPeerValues v = Values();
  v.AllowOnlyWieving = true;
  v.ShareFiles = false;
  const auto view = addPeerOffMain("V", true, v);
  const auto full = addPeerOffMain("F", true);
  receive(view, "|RERIGHTS|");
  receive(view, "|CRBlScr|2|");
  receive(full, "|RHostInfo|");
  dc->SendPrivateModeStatusToControls("1");
  auto sent = sentTexts();
  for (const char* golden : {"|CORIGHTS|1|0|0|", "|PRVMode|0|", "|IHostInfo|"})
    EXPECT_NE(std::find(sent.begin(), sent.end(), golden), sent.end()) << golden;
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "|PRVMode|1|"), 2);
  // The GUI answer goes straight through the peer.
  receive(full, "|QGUIS|");
  sent = sentTexts();
  ASSERT_FALSE(sent.empty());
  const QString gui = QString::fromStdString(sent.back());
  EXPECT_TRUE(gui == "|GUI|Exp|" || gui == "|GUI|NoExp|" || gui == "|NoGUI|Exp|" || gui == "|NoGUI|NoExp|")
      << gui.toStdString();
}

TEST_F(Protocol, RightsArriveAtTheControllersViewerAndPeer) {
  auto viewer = std::make_shared<session_test::RecordingViewer>("H");
  ASSERT_TRUE(dc->AddDViewer("H", viewer));
  const auto host = addPeerOffMain("H", false);
  std::vector<std::pair<bool, bool>> raised;
  dc->OnReceiveRigths.Set([&](const TPeerRef&, bool control, bool files) { raised.emplace_back(control, files); });
  host->SetPrivateMode(true);
  receive(host, "|CORIGHTS|1|1|");  // five parts: private mode read from the empty last one
  EXPECT_TRUE(host->GetOnlyWieving());
  EXPECT_TRUE(host->GetShareFiles());
  EXPECT_FALSE(host->GetPrivateMode());
  receive(host, "|CORIGHTS|0|0|1|");
  EXPECT_TRUE(host->GetPrivateMode());
  EXPECT_EQ(raised, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
}

TEST_F(Protocol, ClipboardTextTakesTheFormOfThePeersVersion) {
  const QString text = QString::fromUtf8("aé😀");
  const struct {
    int version;
    QByteArray wire;
  } cases[] = {
      {40301001, QByteArray("4") + text.toUtf8()},
      {40504004, QByteArray("4") + TextToUtf16LE(text)},
      {40504005, TextToUtf16LE("CE") + TextToUtf16LE(text)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString id = QStringLiteral("P%1").arg(n++);
    addPeerOffMain(id, true, Values(c.version));
    const auto before = fake_engine::SentMessages().size();
    ASSERT_TRUE(dc->SendClipboardText(id, text));
    const auto sent = fake_engine::SentMessages();
    ASSERT_EQ(sent.size(), before + 1) << c.version;
    EXPECT_EQ(QByteArray::fromStdString(sent.back().bytes), c.wire) << c.version;
  }
}

TEST_F(Protocol, PiecesOfSixtyThreeThousandBytes) {
  addPeerOffMain("P", true, Values(40800001));
  for (const int size : {63000, 63001, 200000}) {
    const QByteArray data(size, 'x');
    const auto before = fake_engine::SentMessages().size();
    ASSERT_TRUE(dc->SecureSendClipboardToPeer("P", data, 3000));
    const auto sent = fake_engine::SentMessages();
    const size_t pieces = size_t((size + 62999) / 63000);
    ASSERT_EQ(sent.size(), before + pieces) << size;
    QByteArray joined;
    for (size_t i = before; i < sent.size(); ++i) {
      const QByteArray b = QByteArray::fromStdString(sent[i].bytes);
      EXPECT_EQ(b.left(4), TextToUtf16LE(i + 1 == sent.size() ? "CE" : "CC"));
      EXPECT_LE(b.size() - 4, 63000);
      joined += b.mid(4);
    }
    EXPECT_EQ(joined, data);
  }
  EXPECT_FALSE(dc->SecureSendClipboardToPeer("P", QByteArray(), 3000));
  EXPECT_FALSE(dc->SecureSendClipboardToPeer("nobody", "x", 3000));
}

TEST_F(Protocol, ReceivedClipboardAndChatDecodeBySendersVersion) {
  const auto oldPeer = addPeerOffMain("O", true, Values(40301001));
  const auto newPeer = addPeerOffMain("N", true, Values(40800001));
  const QString text = QString::fromUtf8("ü😀");
  std::vector<std::string> got;
  dc->OnReceiveClipboard.Set([&](const TPeerRef& p, const QString& format, const QString& t) {
    got.push_back((p->GetIdPeer() + ":" + format + ":" + t).toStdString());
  });
  std::vector<std::string> chat;
  dc->OnReceiveChatMessage.Set([&](const QString& id, const QString& msg) { chat.push_back((id + ":" + msg).toStdString()); });
  dc->ClientWebRTCReceiveClipBoard(oldPeer, text.toUtf8());
  dc->ClientWebRTCReceiveClipBoard(newPeer, TextToUtf16LE(text));
  dc->ClientWebRTCReceiveClipBoard(newPeer, QByteArray());  // empty: no event
  dc->ClientWebRTCReceiveChatMessage(newPeer, text.toUtf8());
  const std::string t = text.toStdString();
  EXPECT_EQ(got, (std::vector<std::string>{"O:CLIPTXT:" + t, "N:CLIPTXT:" + t}));
  EXPECT_EQ(chat, std::vector<std::string>{"N:" + t});
}

TEST_F(Protocol, ChatIsSentOnItsOwnThreadAndAFailureIsLogged) {
  addPeerOffMain("P", true);
  dc->SendChatMessage("P", QString::fromUtf8("ciao é"));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& s : fake_engine::SentMessages())
      if (s.bytes == std::string("5") + "ciao é") return true;
    return false;
  }));
  dc->SendChatMessage("nobody", "x");
  EXPECT_TRUE(WaitFor([&] { return log().contains("[TTHSendChatMessage] sending to nobody failed"); }));
}

TEST_F(Protocol, LogonTextIsSentOnlyToJsonPeers) {
  addPeerOffMain("OLD", true, Values(40301001));
  EXPECT_FALSE(dc->SendLogonInfoStatusMessage("OLD", "x"));
  addPeerOffMain("NEW", true, Values(40800001));
  EXPECT_TRUE(dc->SendLogonInfoStatusMessage("NEW", "p/w"));
  const auto sent = sentTexts();
  EXPECT_EQ(sent.back(), R"({"Command":"LogonActive","Text":"p/w"})");
}

}  // namespace

namespace {

// The recorder library is loaded through the binding the owner gives: its reason when it
// fails, loaded when it succeeds, unloaded when the component goes.
TEST_F(Protocol, RecorderLibraryGoesThroughTheOwnersBinding) {
  dc->SetVideoRecorderDLLPath("/nowhere/");
  EXPECT_FALSE(dc->VideRecorderDLL_Loaded());
  EXPECT_TRUE(log().contains("Error InitializeWrapper in /nowhere/ : no recorder binding"));

  dc->SetRecorderBinding({[](const QString& Folder, QString& Error) {
                            Error = "Can not load : " + Folder + "libKOLTVideoRec.so";
                            return false;
                          },
                          [] {}});
  dc->SetVideoRecorderDLLPath("/opt/x/");
  EXPECT_FALSE(dc->VideRecorderDLL_Loaded());
  EXPECT_TRUE(log().contains("Error InitializeWrapper in /opt/x/ : Can not load : /opt/x/libKOLTVideoRec.so"));

  QString asked;
  int finalized = 0;
  {
    auto other = TQXTCDesktopControl::Create();
    other->SetRecorderBinding({[&](const QString& Folder, QString&) {
                                 asked = Folder;
                                 return true;
                               },
                               [&] { ++finalized; }});
    other->SetVideoRecorderDLLPath("/opt/corvane/");
    EXPECT_TRUE(other->VideRecorderDLL_Loaded());
    EXPECT_EQ(asked, "/opt/corvane/");
    EXPECT_EQ(finalized, 0);
  }
  EXPECT_EQ(finalized, 1);
}

}  // namespace
