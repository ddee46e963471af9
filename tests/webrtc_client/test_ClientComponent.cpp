// The client component and its peers against the in-process fake engine library.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ClientLink.h"
#include "FakeEngine.h"
#include "TempRoot.h"
#include "WebrtcClientVcl.h"

namespace {

using namespace std::chrono_literals;

// Copies by size rather than up to a terminator, so payloads with zero bytes inside, such as the
// three bytes 00 01 FF, compare whole.
std::string str(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }
std::string str(const QString& s) { return s.toStdString(); }

// Writes each UTF-16 code unit low byte first, whatever the host's byte order: 'a' (0x0061)
// becomes 61 00, so "Cab" gives six bytes. No byte order mark is added.
QByteArray utf16le(const QString& s) {
  QByteArray out;
  for (QChar c : s) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// Everything the component raised, as "event:peer:payload" lines.
class Recorder {
 public:
  // The handlers keep a pointer to this recorder, so it has to outlive the component or at least
  // the component's last event. Events that carry plain bytes come through reportEvents; those
  // with a signature of their own are set one by one below and flattened into the same line form,
  // with '|' between their fields.
  void bind(TWebRtcClientVcl& c) {
    corvane::test::reportEvents(c, [this](const char* name, const TPeerSender& s, const QByteArray& d) {
      add(name, s, str(d));
    });
    // The state is recorded as its number in TWebrtcState, which is not the engine's native
    // number: native 0 shows up as "Status:A:7".
    c.OnStatusChanged.Set([this](const TPeerSender& s, TWebrtcState st) { add("Status", s, std::to_string(int(st))); });
    c.OnRemoveRemoteStream.Set([this](const TPeerSender& s) { add("RemoveRemoteStream", s, ""); });
    c.OnAddRemoteStream.Set([this](const TPeerSender& s) { add("AddRemoteStream", s, ""); });
    c.OnSdpCreateSuccess.Set([this](const TPeerSender& s, const QString& t, const QString& sdp) {
      add("Sdp", s, str(t) + "|" + str(sdp));
    });
    c.OnIceCandidate.Set([this](const TPeerSender& s, int m, const QString& mid, const QString& cand) {
      add("Ice", s, std::to_string(m) + "|" + str(mid) + "|" + str(cand));
    });
    c.OnGetStats.Set([this](const TPeerSender& s, const QString& id, std::int64_t ts, const QString& type,
                            const QString& key, const QString& value) {
      add("Stats", s, str(id) + "|" + std::to_string(ts) + "|" + str(type) + "|" + str(key) + "|" + str(value));
    });
    // This event passes the client and a peer id instead of a peer, so the peer field of the line
    // is "-" and the id goes into the payload, as in "Render:-:remote|A|4x2".
    c.OnRenderFrame.Set([this](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int w, int h) {
      add("Render", nullptr,
          std::string(local ? "local" : "remote") + "|" + str(id) + "|" + std::to_string(w) + "x" + std::to_string(h));
    });
  }

  // Empties the list in the same locked step that returns it, so two calls never return the same
  // event. Tests call it once after adding a peer to throw away the setup events and can then
  // compare the next result exactly.
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(lines_, {});
  }
  bool waitFor(const std::string& prefix) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] {
      for (const auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

 private:
  // Events may come from a worker of the component while the test thread reads, hence the lock. A
  // null sender gives "-" in the peer field.
  void add(const char* name, const TPeerSender& s, const std::string& payload) {
    std::lock_guard lock(m_);
    lines_.push_back(std::string(name) + ":" + (s ? str(s->GetIdPeer()) : "-") + ":" + payload);
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Gives each test an emptied fake engine, a component bound to it and a recorder on its events.
// Tests drive the component from one side, call the engine's callbacks from the other, and compare
// the engine's call log and the recorded lines.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the component is made: its constructor already creates the audio modules,
    // whose handles the activation and audio device tests look up later.
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    // A fatal failure here makes googletest skip the test body, so tests need not check the
    // binding again.
    ASSERT_TRUE(client->ReadyForConnection());
    recorder.bind(*client);
  }
  // Members are destroyed in reverse order, which would end the recorder before the client whose
  // handlers point to it. Dropping the client here ends it first, unless a test holds another
  // reference.
  void TearDown() override { client.reset(); }

  // The default version lies above 40504004, so the peer uses the two-byte clipboard tag. The
  // registry keeps the peer alive without the returned pointer; a test that holds the pointer
  // keeps the object past CloseCall and decides itself when it ends.
  std::shared_ptr<TPeer> addPeer(const QString& id, int endpoint = 0, bool control = true, int version = 40800001) {
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = version;
    return client->AddPeer(id, endpoint, control, values);
  }
  // Needs the whole label, since "DataChannel_P1" and "DataChannelDE_P1" are different channels of
  // one peer. Gives the first match, or 0 when no channel has the label.
  TRtcHandle channel(const std::string& label) {
    for (const auto& c : fake_engine::Channels())
      if (c.label == label) return c.handle;
    return 0;
  }
  // Tests take the recorded events right after this call without waiting, so they count on the
  // reader running before Deliver returns.
  void deliver(const std::string& label, const std::string& bytes) { fake_engine::Deliver(channel(label), bytes); }
  // The component puts the day between the base name and the extension, so base "client" becomes
  // "client" + yyyyMMdd + ".log". A file that can't be opened gives an empty string, and a check
  // for a log line then fails instead of crashing.
  QString logText() {
    QFile f(logDir.filePath(QStringLiteral("client")) + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
            QStringLiteral(".log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  corvane::test::TempRoot root;
  QTemporaryDir logDir;
  std::shared_ptr<TWebRtcClientVcl> client;
  Recorder recorder;
};

// Channel labels are a fixed prefix plus the peer's id, and the tests rely on them to find a
// channel. The CONNECTING event comes from inside AddPeer, so a handler can't look the peer up by
// id yet and has to use the sender it is given.
TEST_F(Client, APeerOpensItsFourNamedChannelsAndReportsConnectingBeforeItIsRegistered) {
  client->SetActive(true);
  // Starts as true so that the test also fails when the CONNECTING event does not come.
  bool registeredDuringEvent = true;
  client->OnStatusChanged.Set([&](const TPeerSender& s, TWebrtcState st) {
    if (st == TWebrtcState::CONNECTING) registeredDuringEvent = client->ContainPeer(s->GetIdPeer());
  });
  auto peer = addPeer(QStringLiteral("123456789"));
  ASSERT_TRUE(peer);
  EXPECT_FALSE(registeredDuringEvent);
  EXPECT_TRUE(client->ContainPeer(QStringLiteral("123456789")));
  // The comparison covers the order as well as the arguments. The last argument is the priority: 3
  // for the first two channels, 0 for the FB and FT ones.
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_datachannel"),
            (std::vector<std::string>{
                "rtc_create_datachannel(" + std::to_string(peer->GetPc()) + ",DataChannel_123456789,1,3)",
                "rtc_create_datachannel(" + std::to_string(peer->GetPc()) + ",DataChannelDE_123456789,1,3)",
                "rtc_create_datachannel(" + std::to_string(peer->GetPc()) + ",DataChannelFB_123456789,1,0)",
                "rtc_create_datachannel(" + std::to_string(peer->GetPc()) + ",DataChannelFT_123456789,1,0)"}));
  EXPECT_EQ(fake_engine::Count("rtc_add_stream"), 1);
}

// One message and what it must raise. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits or underscores.
struct ReadCase {
  const char* name;
  // A std::string and not a C string, because several messages hold zero bytes; those are built
  // with an explicit length, since a plain literal would end at its first zero.
  std::string bytes;
  std::vector<std::string> events;  // empty: dropped
};

// Client already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Reader : public Client, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reader, EveryTagRaisesItsEventWithTheRestOfTheMessage) {
  auto peer = addPeer(QStringLiteral("P1"));
  recorder.take();
  deliver("DataChannel_P1", GetParam().bytes);
  EXPECT_EQ(recorder.take(), GetParam().events);
  // Checks the counter in both directions: a dropped message counts once, and a message that
  // raised its event must not be counted too.
  EXPECT_EQ(peer->DroppedMessages(), GetParam().events.empty() ? 1u : 0u);
}

// A print chunk without its leading tag '8': an 18-character label, two 3-digit numbers, a 6-digit
// data length, the data and the checksum. The header is thus 18 + 3 + 3 + 6 = 30 characters. Here
// the numbers are 2 and 10 and the length is 4, which takes "DATA" and leaves "sum".
const std::string kPrint = std::string("abcdefghijklmnopqr") + "002" + "010" + "000004" + "DATA" + "sum";

// The first byte is the tag, and tag '2' may carry a letter that picks the event; an unknown
// letter stays in the payload ("2Qx" gives "Qx"). A clipboard piece is "C\0", then a UTF-16 flag,
// then UTF-16 text, so an odd length or a flag other than C or E is refused. In a print header a
// field that is not decimal reads as 0 ("x02"), but one cut short drops the message: 29 characters
// lack the last length digit, and 32 leave 2 of the 4 data bytes announced.
INSTANTIATE_TEST_SUITE_P(
    Tags, Reader,
    ::testing::Values(
        ReadCase{"Text", "0|HELLO|\xC3\xA8", {"Data:P1:|HELLO|\xC3\xA8"}},
        ReadCase{"EmptyText", "0", {"Data:P1:"}},
        ReadCase{"FileChunk", std::string("1\0\x01\xFF", 4), {"DataByte:P1:" + std::string("\0\x01\xFF", 3)}},
        ReadCase{"ListDeleted", "2Dx", {"FilesDeleted:P1:x"}},
        ReadCase{"ListList", "2Lx", {"FilesList:P1:x"}},
        ReadCase{"ListToDelete", "2Rx", {"FilesToDelete:P1:x"}},
        ReadCase{"ListToSend", "2Sx", {"FilesToSend:P1:x"}},
        ReadCase{"ListOtherLetterKept", "2Qx", {"FilesList:P1:Qx"}},
        ReadCase{"ListWithoutLetter", "2", {"FilesList:P1:"}},
        ReadCase{"DesktopEvent", "3|MM|1|2|", {"DesktopEvent:P1:|MM|1|2|"}},
        ReadCase{"ClipboardTwoByteTag", std::string("4\0ab", 4), {"CliBoard:P1:ab"}},
        ReadCase{"Chat", "5hi", {"Chat:P1:hi"}},
        ReadCase{"Icon", "6png", {"Icon:P1:png"}},
        ReadCase{"ListOO", "7La#b", {"FilesListFOO:P1:L|a#b"}},
        ReadCase{"Print", "8" + kPrint, {"FileToPrint:P1:abcdefghijklmnopqr|2|10|4|sum|DATA"}},
        ReadCase{"PrintNonDecimal", "8abcdefghijklmnopqrx02010000000sum", {"FileToPrint:P1:abcdefghijklmnopqr|0|10|0|sum|"}},
        ReadCase{"Hdrop", "9files", {"CliBoardHDROP:P1:files"}},
        ReadCase{"ClipboardPiece", std::string("C\0E\0a\0", 6), {"CliBoard:P1:" + std::string("a\0", 2)}},
        // Dropped: empty, unknown tags, cut short.
        ReadCase{"Empty", "", {}},
        ReadCase{"UnknownTag", "Zzz", {}},
        ReadCase{"NonAsciiTag", "\xC3\xA8x", {}},
        ReadCase{"ListOOLetterX", "7Xa", {}},
        ReadCase{"ListOOWithoutLetter", "7", {}},
        ReadCase{"PrintHeaderCutShort", "8" + kPrint.substr(0, 29), {}},
        ReadCase{"PrintDataCutShort", "8" + kPrint.substr(0, 32), {}},
        ReadCase{"ClipboardTagCutShort", "4", {}},
        ReadCase{"ClipboardTagNotUtf16", "4ab", {}},
        ReadCase{"ClipboardPieceCutShort", std::string("C\0E", 3), {}},
        ReadCase{"ClipboardPieceOddLength", std::string("C\0E\0a", 5), {}},
        ReadCase{"ClipboardPieceUnknownFlag", std::string("C\0X\0a\0", 6), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropping is per message: neither an empty one nor an unknown tag closes the channel or disturbs
// the message after it. Both are counted on the peer, and the log names the reason and the size,
// here 0 and 1 bytes.
TEST_F(Client, ADroppedMessageIsLoggedAndTheNextOneStillArrives) {
  client->SetLogFileName(logDir.filePath(QStringLiteral("client")));
  auto peer = addPeer(QStringLiteral("P1"));
  recorder.take();
  deliver("DataChannelDE_P1", "");
  deliver("DataChannelDE_P1", "Q");
  deliver("DataChannelDE_P1", "3ok");
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"DesktopEvent:P1:ok"});
  EXPECT_EQ(peer->DroppedMessages(), 2u);
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("[PeerDataChannelMessage] empty, message of 0 bytes dropped (peer P1)")));
  EXPECT_TRUE(log.contains(QStringLiteral("[PeerDataChannelMessage] unknown tag, message of 1 bytes dropped")));
}

// The two versions are the last with the short tag and the first with the long one. Both peers
// live in one client, so the form is chosen per peer: "4ab" and "4\0ab" both raise "ab". Reading a
// long tag as a short one would leave a zero byte in front of the text.
TEST_F(Client, TheClipboardTagIsOneByteUpToVersion40504004AndTwoAfter) {
  auto old = addPeer(QStringLiteral("OLD"), 0, true, 40504004);
  auto now = addPeer(QStringLiteral("NEW"), 1, true, 40504005);
  recorder.take();
  deliver("DataChannel_OLD", "4ab");
  deliver("DataChannel_NEW", std::string("4\0ab", 4));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"CliBoard:OLD:ab", "CliBoard:NEW:ab"}));
  // The writer speaks the form its receiver reads.
  ASSERT_TRUE(old->SendClipboard("xy"));
  ASSERT_TRUE(now->SendClipboard("xy"));
  const auto sent = fake_engine::SentMessages();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, "4xy");
  EXPECT_EQ(sent[1].bytes, std::string("4\0xy", 4));
}

// A piece flagged 'C' is added to the peer's cache, and one flagged 'E' is added, raised and
// clears the cache: "ab", then "abcd", then the event with "abcdef". The cache holds decoded text,
// while the event carries UTF-16LE bytes, 12 for these six characters.
TEST_F(Client, ClipboardPiecesAccumulateUntilTheLastOne) {
  auto peer = addPeer(QStringLiteral("P1"));
  recorder.take();
  // The explicit length keeps the zero byte, which is part of the tag.
  const std::string tag("C\0", 2);
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Cab"))));
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Ccd"))));
  EXPECT_EQ(peer->GetClipboardCache(), QStringLiteral("abcd"));
  EXPECT_TRUE(recorder.take().empty());  // the text is raised once, whole
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Eef"))));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"CliBoard:P1:" + str(utf16le(QStringLiteral("abcdef")))}));
  EXPECT_TRUE(peer->GetClipboardCache().isEmpty());
}

// A full print chunk (102400 data bytes) arrives whole: the engine library joins the pieces a
// peer's SCTP cut it into, by the length reader the print receiver's codec gives it. Each
// connection gets the readers registered before it was made.
TEST_F(Client, AFullPrintChunkIsReadWholeAndItsLengthReaderGoesToTheEngine) {
  auto peer = addPeer(QStringLiteral("P1"));
  // 56 is the character code of '8', the print tag, so the reader is registered for messages that
  // begin with it.
  EXPECT_EQ(fake_engine::CallsOf("rtc_set_length_reader"),
            std::vector<std::string>{"rtc_set_length_reader(" + std::to_string(peer->GetPc()) + ",56,1)"});
  std::string data(102400, '\0');
  // A repeating alphabet instead of one filler byte: a piece lost, doubled or joined in the wrong
  // order would shift the letters and break the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  const std::string sum = "0123456789ABCDEF0123456789ABCDEF";
  // The length is made of 1 tag byte, 30 header bytes, 102400 data bytes and a 32-character
  // checksum. 102400 is also the largest size this test vouches for.
  const std::string chunk = "8abcdefghijklmnopqr002003102400" + data + sum;  // 102463 bytes
  // The reader is told of just one piece's worth of bytes but has to return the length of the
  // whole message. It can do so because the tag and the header with the data length stand at the
  // front: 31 + 102400 + 32 = 102463.
  EXPECT_EQ(corvane::protocol::PrintChunkMessageLength(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                                       RTC_SCTP_PIECE_SIZE),
            std::int64_t(chunk.size()));
  recorder.take();
  deliver("DataChannel_P1", chunk);
  // The event puts the checksum before the data, the reverse of their order in the message.
  EXPECT_EQ(recorder.take(),
            std::vector<std::string>{"FileToPrint:P1:abcdefghijklmnopqr|2|3|102400|" + sum + "|" + data});
  EXPECT_EQ(peer->DroppedMessages(), 0u);
}

// The receiver table: a receiver gets the bytes after its tag with the sending peer; a tag
// without a receiver, or whose receiver was removed, is dropped with a log line.
TEST_F(Client, AReceiverGetsItsTagsBytesAndATagWithoutOneIsDropped) {
  client->SetLogFileName(logDir.filePath(QStringLiteral("client")));
  auto peer = addPeer(QStringLiteral("P1"));
  std::vector<std::string> got;
  // Registered after the peer was added and still used for its channel, so the table is consulted
  // when a message arrives. The handler captures a local by reference, which is one more reason to
  // remove it below.
  client->SetReceiver('Z', [&](const TPeerSender& s, const QByteArray& d) { got.push_back(str(s->GetIdPeer()) + ":" + str(d)); });
  // Just one byte is taken as the tag, so the zero after 'Z' belongs to the payload. A bare "Z"
  // reaches the receiver with empty data and does not count as dropped.
  deliver("DataChannel_P1", std::string("Z\0z", 3));
  deliver("DataChannel_P1", "Z");
  EXPECT_EQ(got, (std::vector<std::string>{"P1:" + std::string("\0z", 2), "P1:"}));
  EXPECT_EQ(peer->DroppedMessages(), 0u);
  // A null receiver removes the entry, and 'Z' is then treated like 'Y', which had none: both are
  // counted and logged with the same text, hence the count of 2 below.
  client->SetReceiver('Z', nullptr);
  deliver("DataChannel_P1", "Zz");
  deliver("DataChannel_P1", "Yy");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(peer->DroppedMessages(), 2u);
  EXPECT_EQ(logText().count(QStringLiteral("[PeerDataChannelMessage] unknown tag, message of 2 bytes dropped (peer P1)")),
            2);
}

// A peer that sends large pieces without an end: the cache stays bounded, nothing is raised,
// and the text after the dropped one arrives whole.
TEST_F(Client, TheClipboardCacheIsBounded) {
  client->SetLogFileName(logDir.filePath(QStringLiteral("client")));
  auto peer = addPeer(QStringLiteral("P1"));
  recorder.take();
  const std::string tag("C\0", 2);
  // One flag plus 512 * 1024 - 1 characters is 524288 UTF-16 units, so each piece is 1 MiB after
  // its tag and adds 524287 characters to the cache.
  const std::string mib = tag + str(utf16le(QStringLiteral("C") + QString(512 * 1024 - 1, QLatin1Char('x'))));
  // Sends 48 * 524287 = 25165776 characters in all. The bound has to lie below that or the log
  // line checked further down would not appear; raise the count if the bound is raised.
  for (int i = 0; i < 48; ++i) {
    deliver("DataChannel_P1", mib);
    // Checked after each piece rather than once at the end, because the cache could pass the bound
    // for a while and be emptied again.
    ASSERT_LE(peer->GetClipboardCache().size(), TPeer::kMaxClipboardCacheChars) << i;
  }
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_TRUE(logText().contains(QStringLiteral("[ReceiveClipboardEX] clipboard text above ")));
  // The pieces of the dropped text up to its last one are dropped too.
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Eend"))));
  EXPECT_TRUE(recorder.take().empty());
  // The 'E' piece before this closed the dropped text, so "ne" and "xt" start afresh and come out
  // as "next", with nothing left over from the flood or from "end".
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Cne"))));
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("Ext"))));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"CliBoard:P1:" + str(utf16le(QStringLiteral("next")))}));
  EXPECT_TRUE(peer->GetClipboardCache().isEmpty());
}

// A text of exactly the bound passes.
TEST_F(Client, AClipboardTextOfTheBoundPasses) {
  addPeer(QStringLiteral("P1"));
  recorder.take();
  const std::string tag("C\0", 2);
  // Two halves add up to the bound only when it is even; with an odd one the text would be a
  // character short and the size check below would fail.
  const qsizetype half = TPeer::kMaxClipboardCacheChars / 2;
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("C") + QString(half, QLatin1Char('a')))));
  deliver("DataChannel_P1", tag + str(utf16le(QStringLiteral("E") + QString(half, QLatin1Char('b')))));
  const auto events = recorder.take();
  ASSERT_EQ(events.size(), 1u);
  // The payload is UTF-16LE, two bytes a character, hence the bound times two after the 12
  // characters of "CliBoard:P1:".
  EXPECT_EQ(events[0].size(), std::string("CliBoard:P1:").size() + size_t(TPeer::kMaxClipboardCacheChars) * 2);
}

// Every sender puts its tag before its data on its channel: handed to the library apart
// (rtc_send_tagged) when it has that export, joined here for rtc_send_data / rtc_send_dataByte
// when it does not.
TEST_F(Client, EverySenderPutsItsTagOnItsChannel) {
  // The export is a global function pointer shared by the tests of this process. It is kept here
  // so that the second round can clear it and the end can put it back.
  const auto taggedExport = jingle::rtc_send_tagged;
  ASSERT_NE(taggedExport, nullptr);
  // Restores the pointer in a destructor because a failing ASSERT leaves the test early, and the
  // tests after it would then run without the export.
  struct Restore {
    jingle::Trtc_send_tagged e;
    ~Restore() { jingle::rtc_send_tagged = e; }
  } restore{taggedExport};
  for (const bool withTagged : {true, false}) {
    SCOPED_TRACE(withTagged ? "library with rtc_send_tagged" : "library without rtc_send_tagged");
    // Empties the list of sent messages so the indexes below start at 0, and undoes the sendResult
    // = false that the first round leaves behind; without it the sends of the second round would
    // fail.
    fake_engine::Reset();
    jingle::rtc_send_tagged = withTagged ? taggedExport : nullptr;
    // A peer above 40504004: the clipboard tag is two bytes.
    auto peer = addPeer(withTagged ? QStringLiteral("P1") : QStringLiteral("P2"));
    QString label;
    // File chunks go to a channel given by the caller, unlike the other senders, which pick one of
    // the peer's named channels themselves.
    const TRtcHandle file = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kMedium);
    QString error;
    EXPECT_TRUE(peer->SendDataToPeer(QStringLiteral("|è|")));
    // Unlike its neighbours this sender returns the text it sent, tag included.
    EXPECT_EQ(peer->SendDataToPeerC(QStringLiteral("x")), QStringLiteral("0x"));
    EXPECT_TRUE(peer->SendDataToPeer(QByteArray("chunk"), file));
    // List form: the letter, then each name closed by CRLF, which gives "La\r\nb\r\n". The OO form
    // on the next line joins the names with '#' and has none at the end: "Sa#b#c".
    EXPECT_TRUE(peer->SendFileListToPeer(QStringList{QStringLiteral("a"), QStringLiteral("b")}, QLatin1Char('L')));
    EXPECT_TRUE(peer->SendFileListToPeerOO(QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                           QLatin1Char('S')));
    // These bytes already start with their tag, so the sender passes them on as they are; a tag
    // put in front would give "22Dready".
    EXPECT_TRUE(peer->SendFileListToPeer(QByteArray("2Dready")));
    EXPECT_TRUE(peer->SendFileToPrinter(QByteArray("pc")));
    EXPECT_TRUE(peer->SendDesktopEvent(QByteArray("|K|")));
    // The flag says whether this is the last piece: true writes 'E' and false 'C'. Together with
    // the clipboard tag that makes a four-byte UTF-16 prefix, while the text is sent as given,
    // even this single byte.
    EXPECT_TRUE(peer->SednClipboardEX(QByteArray("t"), true, error));
    EXPECT_TRUE(peer->SednClipboardEX(QByteArray("t"), false, error));
    EXPECT_TRUE(peer->SendClipboardHDROP(QByteArray("h")));
    EXPECT_TRUE(peer->SendChatMessage(QByteArray("c")));
    EXPECT_TRUE(peer->SendIconToPeer(QByteArray("i")));
    EXPECT_TRUE(peer->SendClipboard(QByteArray("w")));

    const TRtcHandle main = peer->DataChannel(), de = peer->DataChannelDE(), fb = peer->DataChannelFB();
    // One row for each send call above, in the same order, because the results are matched by
    // index. A new sender needs its row at the same position.
    struct Expected {
      TRtcHandle channel;
      std::string bytes;
      std::size_t tagLength;  // 0: a whole message without tag
      bool byteExport;        // when joined here: rtc_send_dataByte, else rtc_send_data
    };
    const std::vector<Expected> expected{{main, "0|\xC3\xA8|", 1, false},
                                         {main, "0x", 1, false},
                                         {file, "1chunk", 1, true},
                                         {fb, "2La\r\nb\r\n", 1, false},
                                         {fb, "7Sa#b#c", 1, false},
                                         {fb, "2Dready", 0, false},
                                         {main, "8pc", 1, false},
                                         {de, "3|K|", 1, true},
                                         {main, std::string("C\0E\0t", 5), 4, true},
                                         {main, std::string("C\0C\0t", 5), 4, true},
                                         {main, "9h", 1, true},
                                         {main, "5c", 1, true},
                                         {main, "6i", 1, true},
                                         {main, std::string("4\0w", 3), 2, true}};
    const auto sent = fake_engine::SentMessages();
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Expected& e = expected[i];
      EXPECT_EQ(sent[i].channel, e.channel) << i;
      EXPECT_EQ(sent[i].bytes, e.bytes) << i;
      // A message without a separate tag goes through the plain export even when the library has
      // rtc_send_tagged, as "2Dready" does in both rounds. The choice between the data and the
      // byte export is therefore checked only for untagged sends.
      const bool tagged = withTagged && e.tagLength > 0;
      EXPECT_EQ(sent[i].tagged, tagged) << i;
      EXPECT_EQ(sent[i].tagLength, tagged ? e.tagLength : 0u) << i;
      if (!tagged) { EXPECT_EQ(sent[i].byteExport, e.byteExport) << i; }
    }
    // A refusal by the engine must come back as false from the sender. The second call repeats
    // this on a per-file channel.
    fake_engine::Settings().sendResult = false;
    EXPECT_FALSE(peer->SendChatMessage(QByteArray("c")));
    EXPECT_FALSE(peer->SendDataToPeer(QByteArray("d"), file));
  }
}

// The label is one letter or digit followed by 17 digits, 18 characters in all, the same width as
// the label field of a print chunk. The caller's string receives it, and the priority is handed to
// the engine as its number.
TEST_F(Client, PerFileChannelsHaveEighteenCharacterLabelsAndCloseWithThePeer) {
  auto peer = addPeer(QStringLiteral("P1"));
  const QRegularExpression shape(QStringLiteral("^[a-zA-Z0-9][0-9]{17}$"));
  std::vector<TRtcHandle> handles;
  for (int priority : {0, 1, 2, 3}) {
    QString label;
    handles.push_back(peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority(priority)));
    EXPECT_TRUE(shape.match(label).hasMatch()) << str(label);
    EXPECT_EQ(fake_engine::CallsOf("rtc_create_datachannel").back(),
              "rtc_create_datachannel(" + std::to_string(peer->GetPc()) + "," + str(label) + ",1," +
                  std::to_string(priority) + ")");
  }
  // Closing one channel takes it out of the peer's list at once and leaves the order of the others
  // alone.
  peer->CloseDataChannel(handles[1]);
  EXPECT_EQ(peer->FileTransferChannels(), (std::vector<TRtcHandle>{handles[0], handles[2], handles[3]}));
  // A message on a per-file channel reaches the reader like any other.
  recorder.take();
  fake_engine::Deliver(handles[0], "1x");
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"DataByte:P1:x"});

  // Read now, since the peer is gone when the calls are compared.
  const TRtcHandle pc = peer->GetPc();
  ASSERT_TRUE(client->CloseCall(QStringLiteral("P1"), false));
  peer.reset();
  // The list shows that handles[1], closed earlier, is not closed a second time, that the rest
  // close newest first (3, 2, 0), and that the peer's four named channels get no close call of
  // their own.
  EXPECT_EQ(fake_engine::CallsOf("rtc_close_datachannel"),
            (std::vector<std::string>{"rtc_close_datachannel(" + std::to_string(handles[1]) + ")",
                                      "rtc_close_datachannel(" + std::to_string(handles[3]) + ")",
                                      "rtc_close_datachannel(" + std::to_string(handles[2]) + ")",
                                      "rtc_close_datachannel(" + std::to_string(handles[0]) + ")"}));
  EXPECT_EQ(fake_engine::CallsOf("rtc_close"), std::vector<std::string>{"rtc_close(" + std::to_string(pc) + ",0)"});
}

// The peer passes through two stages here: closed but still held by the test, then gone. Engine
// callbacks arriving in either stage must raise nothing, so RemoveRemoteStream from the close
// itself is the one event left at the end.
TEST_F(Client, ClosingAPeerRaisesItsEventOnceAndNothingAfter) {
  auto peer = addPeer(QStringLiteral("P1"), 4);
  PeerConnectionCallback* observer = fake_engine::Observer(peer->GetPc());
  ASSERT_TRUE(observer);
  // Copied by value, as is the channel's observer below, because the engine's own pointers need
  // not outlast the close. The arg inside is used again after the peer has gone, so it must not be
  // a bare pointer to the peer.
  const PeerConnectionCallback saved = *observer;  // what a late library thread would still call
  DCCallback dc{};
  for (const auto& c : fake_engine::Channels())
    if (c.label == "DataChannel_P1") dc = *c.observer;
  recorder.take();

  EXPECT_TRUE(client->EndPointTaken(4));
  EXPECT_TRUE(client->CloseCall(QStringLiteral("P1"), true));
  // The first close took the peer out of the registry, so the id is no longer found. The slot is
  // freed by the close too, although the peer object is still alive.
  EXPECT_FALSE(client->CloseCall(QStringLiteral("P1"), true));
  EXPECT_FALSE(client->EndPointTaken(4));
  // The trailing 1 comes from the true given to CloseCall; closing with false gives 0.
  EXPECT_EQ(fake_engine::CallsOf("rtc_close"),
            std::vector<std::string>{"rtc_close(" + std::to_string(peer->GetPc()) + ",1)"});

  // Calls that raced the close find a closed peer, and after the peer has gone nothing.
  const std::string msg = "5late";
  dc.receive_message(dc.arg, reinterpret_cast<const std::uint8_t*>(msg.data()), std::uint32_t(msg.size()));
  saved.icestate_changed(saved.arg, 2);
  peer.reset();
  dc.receive_message(dc.arg, reinterpret_cast<const std::uint8_t*>(msg.data()), std::uint32_t(msg.size()));
  saved.icestate_changed(saved.arg, 2);
  saved.add_stream(saved.arg, fake_engine::MakeRemoteStream());
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"RemoveRemoteStream:P1:"});
}

TEST_F(Client, APeerNobodyClosedClosesItsConnectionWhenItGoes) {
  auto peer = addPeer(QStringLiteral("P1"));
  const TRtcHandle pc = peer->GetPc();
  // Same id, other slot. The first peer loses its registry entry but lives on through the pointer
  // held here, and replacing it closes nothing by itself.
  addPeer(QStringLiteral("P1"), 1);  // replaces the first in the registry
  EXPECT_EQ(fake_engine::Count("rtc_close"), 0);
  EXPECT_TRUE(client->EndPointTaken(0));  // the old peer's slot stays marked
  // The last reference: the destructor closes the connection because no CloseCall did, with the
  // flag 0.
  peer.reset();
  EXPECT_EQ(fake_engine::CallsOf("rtc_close"), std::vector<std::string>{"rtc_close(" + std::to_string(pc) + ",0)"});
}

// The library's end of a factory waits for the connections closed before it (their far sides
// acknowledging what was sent): a deactivation returns without that wait and a new activation
// follows at once, while the component's own end waits for it.
TEST_F(Client, ADeactivationLeavesTheWaitOfTheFactorysEndToTheComponentsEnd) {
  client->SetActive(true);
  const TRtcHandle first = fake_engine::LastHandle("rtc_create_factory");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  // Stands in for a factory whose end takes long. The future is captured by value, but ended by
  // reference, so the component must be gone before this test returns. Other factories end at
  // once.
  fake_engine::Settings().factoryEnd = [released, &ended, first](rtc_handle factory) {
    if (factory != first) return;
    // Bounded, so that a component that did wait in SetActive(false) makes the test fail and not
    // hang: the wait would run out after 10 s, ended would become true and the first check below
    // would report it.
    released.wait_for(10s);
    ended.store(true);
  };
  client->SetActive(false);
  EXPECT_FALSE(ended.load()) << "the deactivation waited for the factory's end";
  client->SetActive(true);
  EXPECT_TRUE(client->Active());
  EXPECT_NE(fake_engine::LastHandle("rtc_create_factory"), first);

  // Runs on another thread because the reset blocks until the old factory has ended, which in turn
  // needs the release given below by this thread. Reading ended after the reset shows whether the
  // component waited.
  auto destroyed = std::async(std::launch::async, [&] {
    client.reset();
    return ended.load();
  });
  release.set_value();
  EXPECT_TRUE(destroyed.get()) << "the component ended before its factory";
  EXPECT_EQ(fake_engine::CallsOf("rtc_destroy_factory").front(), "rtc_destroy_factory(" + std::to_string(first) + ")");
}

// FindEndPoint gives the lowest free slot. With slots 0 to 19 taken it gives 20, one past the
// last, and a peer can still be added with that number, so 21 peers exist. Closing P7 makes 7 the
// next answer.
TEST_F(Client, EndpointSlots) {
  for (int i = 0; i < TWebRtcClientVcl::kEndPoints; ++i) {
    EXPECT_EQ(client->FindEndPoint(), i);
    ASSERT_TRUE(addPeer(QStringLiteral("P%1").arg(i), client->FindEndPoint()));
  }
  EXPECT_EQ(client->FindEndPoint(), 20);
  ASSERT_TRUE(addPeer(QStringLiteral("X"), 20));
  EXPECT_EQ(client->CountPeer(), 21);
  client->CloseCall(QStringLiteral("P7"), false);
  EXPECT_EQ(client->FindEndPoint(), 7);
}

TEST_F(Client, ActivationHandsServersAndConstraintsToTheLibrary) {
  TIceServers servers;
  servers.Add().Url = QStringLiteral("stun:127.0.0.1:3478");
  TIceServer& turn = servers.Add();
  turn.Url = QStringLiteral("turn:127.0.0.1:3478?transport=udp");
  turn.UserName = QStringLiteral("u");
  turn.Password = QStringLiteral("p");
  client->SetIceServers(servers);
  TPeerConnectionConstraints constraints;
  constraints.ReceiveVideo = false;
  client->SetPeerConnectionConstraints(constraints);
  // The modules were made in the constructor, so their handles have to be read before the Reset
  // below clears the call log.
  const auto mic = std::to_string(fake_engine::LastHandle("rtc_create_audio_module"));
  const auto loopback = std::to_string(fake_engine::LastHandle("rtc_create_loopback_audio_module"));
  fake_engine::Reset();

  client->SetActive(true);
  EXPECT_TRUE(client->Active());
  const auto list = fake_engine::LastHandle("rtc_create_iceservers");
  const auto mandatory = fake_engine::LastHandle("mandatory"), optional = fake_engine::LastHandle("optional");
  // The full sequence with nothing left out, so an extra engine call fails the test as much as a
  // missing one. Servers keep the order they were added in, and one without credentials passes
  // empty fields. In rtc_get_options 1 selects the mandatory list and 0 the optional one;
  // ReceiveVideo = false shows up as OfferToReceiveVideo,false.
  const std::vector<std::string> expected{
      "rtc_create_factory(" + mic + ")",
      "rtc_create_factory(" + loopback + ")",
      "rtc_create_iceservers()",
      "rtc_add_iceserver(" + std::to_string(list) + ",stun:127.0.0.1:3478,,)",
      "rtc_add_iceserver(" + std::to_string(list) + ",turn:127.0.0.1:3478?transport=udp,u,p)",
      "rtc_create_constraints()",
      "rtc_get_options(" + std::to_string(fake_engine::LastHandle("rtc_create_constraints")) + ",1)",
      "rtc_add_option(" + std::to_string(mandatory) + ",OfferToReceiveAudio,true)",
      "rtc_add_option(" + std::to_string(mandatory) + ",OfferToReceiveVideo,false)",
      "rtc_get_options(" + std::to_string(fake_engine::LastHandle("rtc_create_constraints")) + ",0)",
      "rtc_add_option(" + std::to_string(optional) + ",DtlsSrtpKeyAgreement,true)",
      "rtc_add_option(" + std::to_string(optional) + ",CorvaneIceTransportPolicy,all)"};
  EXPECT_EQ(fake_engine::Calls(), expected);

  // The returned pointer is not kept, so the deactivation drops the last reference and the peer's
  // connection closes along with it.
  addPeer(QStringLiteral("P1"));
  fake_engine::Reset();
  client->SetActive(false);
  EXPECT_FALSE(client->Active());
  EXPECT_EQ(client->CountPeer(), 0);
  EXPECT_EQ(fake_engine::Count("rtc_destroy_constraints"), 1);
  EXPECT_EQ(fake_engine::Count("rtc_destroy_iceservers"), 1);
  // The factory ends on the component's own thread.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Polls because the deactivation returns before the factory has ended. The limit of 30 s applies
  // only to a run that fails.
  while (fake_engine::Count("rtc_destroy_factory") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fake_engine::Count("rtc_destroy_factory"), 1);
  // The removed peer was not held elsewhere: its connection closed with it.
  EXPECT_EQ(fake_engine::Count("rtc_close"), 1);

  // Relay only: the next activation tells the library so.
  client->SetRelayOnly(true);
  fake_engine::Reset();
  client->SetActive(true);
  EXPECT_EQ(fake_engine::CallsOf("rtc_add_option").back(),
            "rtc_add_option(" + std::to_string(fake_engine::LastHandle("optional")) + ",CorvaneIceTransportPolicy,relay)");
}

// Of the rates set here the minimum, the maximum and the frame rate go to the peer's video sender,
// and rtc_setBitrate is called on top. With a second peer connected the same state change applies
// neither.
TEST_F(Client, BitRatesAreAppliedOnCompletedOnlyWithOnePeer) {
  TVideoConstraints v;
  v.StartBitRate = 900000;
  v.MinBitRate = 100000;
  v.MaxBitRate = 2000000;
  v.MaxFramerate = 25;
  client->SetVideoConstraints(v);
  client->SetActive(true);
  client->SetCameraId(999);
  // Streaming starts before the peer is added, so the peer gets a video track to send; the check
  // on its sender below depends on it.
  client->StartStreaming();
  auto a = addPeer(QStringLiteral("A"));
  ASSERT_NE(a->GetSenderInterface(), 0u);
  auto* obs = fake_engine::Observer(a->GetPc());
  // 3 is the engine's number for the completed state. It is reported twice on purpose: each report
  // applies the rates again, hence two identical calls.
  obs->icestate_changed(obs->arg, 3);
  obs->icestate_changed(obs->arg, 3);
  EXPECT_EQ(fake_engine::CallsOf("rtc_set_video_bitrate"),
            std::vector<std::string>(2, "rtc_set_video_bitrate(" + std::to_string(a->GetSenderInterface()) +
                                            ",100000,2000000,25)"));
  EXPECT_EQ(fake_engine::Count("rtc_setBitrate"), 2);
  addPeer(QStringLiteral("B"), 1);
  obs->icestate_changed(obs->arg, 3);
  EXPECT_EQ(fake_engine::Count("rtc_setBitrate"), 2);

  // Native states map by name; values outside the table are ignored.
  recorder.take();
  // Nine values go in and seven events come out: 0, 1, 2, 4, 5, 6 and 7 map to 7, 0, 4, 6, 5, 1
  // and 8, while 8 and -1 raise nothing. 3 is left out because it was used above.
  for (int s : {0, 1, 2, 4, 5, 6, 7, 8, -1}) obs->icestate_changed(obs->arg, s);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Status:A:7", "Status:A:0", "Status:A:4", "Status:A:6",
                                                       "Status:A:5", "Status:A:1", "Status:A:8"}));
}

// VP8 is payload 96 and H264 is 97. The next constant differs in the m= line alone, where 97 moves
// to the front, so comparing the two shows that the reordering touches neither the attributes nor
// their order.
const char* const kSdp =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f\r\n";
const char* const kSdpH264First =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 97 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f\r\n";

TEST_F(Client, RemoteDescriptionsAreReorderedAndSetBeforeTheAnswer) {
  client->SetActive(true);
  auto peer = addPeer(QStringLiteral("P1"));
  fake_engine::Reset();
  client->CreateAnswer(QStringLiteral("P1"), QStringLiteral("offer"), QString::fromLatin1(kSdp));
  const auto calls = fake_engine::Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The reordering happens on the text, before the engine makes its description from it. The final
  // 0 of rtc_set_sdp marks the description as remote, and the answer may be created only after
  // that call.
  EXPECT_EQ(calls[0], std::string("rtc_create_sdp(offer,") + kSdpH264First + ")");
  EXPECT_EQ(calls[1].rfind("rtc_set_sdp(" + std::to_string(peer->GetPc()) + ",", 0), 0u);
  EXPECT_EQ(calls[1].substr(calls[1].size() - 3), ",0)");
  EXPECT_EQ(calls[2].rfind("rtc_create_answer(", 0), 0u);

  // Without a video call there is no codec to prefer, so the text comes back unchanged. The same
  // holds for an id that no peer has.
  client->SetVideoCallEnabled(false);
  EXPECT_EQ(client->SetAndReorderRemoteSDP(QStringLiteral("P1"), QStringLiteral("offer"), QString::fromLatin1(kSdp)),
            QString::fromLatin1(kSdp));
  EXPECT_EQ(client->SetAndReorderRemoteSDP(QStringLiteral("nobody"), QStringLiteral("offer"), QStringLiteral("x")),
            QStringLiteral("x"));
}

TEST_F(Client, ACreatedDescriptionBecomesLocalAndIsPublishedReordered) {
  client->SetLogFileName(logDir.filePath(QStringLiteral("client")));
  auto peer = addPeer(QStringLiteral("P1"));
  client->CreateOffer(QStringLiteral("P1"));
  EXPECT_EQ(fake_engine::Count("rtc_create_offer"), 1);
  recorder.take();
  SDPCallback* sdp = peer->GetSdpObserver();
  // A failed creation comes as handle 0 with an error text and must raise no event.
  sdp->create_sdp(sdp->arg, 0, "failed");
  EXPECT_TRUE(recorder.take().empty());
  const TRtcHandle d = fake_engine::MakeDescription("offer", kSdp);
  sdp->create_sdp(sdp->arg, d, nullptr);
  // The engine gets its own description back by handle, so the local side is set as the engine
  // wrote it; just the published text has H264 first. The final 1 marks it as local.
  EXPECT_EQ(fake_engine::CallsOf("rtc_set_sdp").back(),
            "rtc_set_sdp(" + std::to_string(peer->GetPc()) + "," + std::to_string(d) + ",1)");
  EXPECT_EQ(recorder.take(), std::vector<std::string>{std::string("Sdp:P1:offer|") + kSdpH264First});
  const QString log = logText();
  // The description has a video section and no audio, so the count is 0 and the system audio track
  // is reported missing.
  EXPECT_TRUE(log.contains(QStringLiteral("[SDP AUDIO COUNT] Numero sezioni m=audio trovate: 0")));
  EXPECT_TRUE(log.contains(QStringLiteral("[SDP AUDIO] Track SISTEMA (ARDAMSa0_system) MANCANTE in SDP - PROBLEMA!")));
}

TEST_F(Client, CandidatesBothWays) {
  auto peer = addPeer(QStringLiteral("P1"));
  // The line index arrives as text. "x" is not a number, so the candidate is given up before the
  // engine is called, whereas "1" below is parsed and passed on after the media id "0".
  client->AddIceCandidate(QStringLiteral("P1"), QStringLiteral("0"), QStringLiteral("x"), QStringLiteral("cand"));
  EXPECT_EQ(fake_engine::Count("rtc_create_candidate"), 0);
  client->AddIceCandidate(QStringLiteral("P1"), QStringLiteral("0"), QStringLiteral("1"),
                          QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"));
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_candidate"),
            std::vector<std::string>{"rtc_create_candidate(0,1,candidate:1 1 UDP 1 127.0.0.1 5000 typ host)"});
  EXPECT_EQ(fake_engine::Count("rtc_add_candidate"), 1);

  recorder.take();
  auto* obs = fake_engine::Observer(peer->GetPc());
  obs->generate_icecandidate(obs->arg, fake_engine::MakeCandidate("video0", 1, "candidate:2"));
  // An unusable candidate raises no event, so the valid one before it is the whole result. Its
  // line holds index, media id and candidate in that order.
  obs->generate_icecandidate(obs->arg, 999999);  // unknown: size 0
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"Ice:P1:1|video0|candidate:2"});
}

TEST_F(Client, StatisticsGoToThePeerTheyWereAskedFor) {
  addPeer(QStringLiteral("A"));
  addPeer(QStringLiteral("B"), 1);
  recorder.take();
  // Asked in the reverse of the order the peers were added, so an answer sent to the first or the
  // latest peer would show. An unknown id raises nothing.
  client->GetStats(QStringLiteral("B"));
  client->GetStats(QStringLiteral("A"));
  client->GetStats(QStringLiteral("nobody"));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Stats:B:RTCTransport_0|42|transport|bytesSent|1234",
                                                       "Stats:A:RTCTransport_0|42|transport|bytesSent|1234"}));
  std::int64_t q = 0, bs = 0, br = 0;
  int ms = 0, mr = 0;
  EXPECT_TRUE(client->GetDcStatistics(5, q, ms, mr, bs, br));
  // Five different values, so two output parameters swapped on the way would be noticed.
  EXPECT_EQ(std::tuple(q, ms, mr, bs, br), std::tuple(std::int64_t(1), 2, 3, std::int64_t(4), std::int64_t(5)));
  EXPECT_EQ(client->GetDCBufferedAmount(5), 77);
  // The client turns the engine's -1 into -2, so callers must test for a negative result and not
  // for the engine's value.
  fake_engine::Settings().bufferedAmount = -1;  // a channel the engine does not know
  EXPECT_EQ(client->GetDCBufferedAmount(5), -2);
}

TEST_F(Client, EarlyLogLinesReachTheFileOnceBetweenFrameLines) {
  // The folder "sub" does not exist yet; the component has to create it along with the file.
  const QString base = logDir.filePath(QStringLiteral("sub/client"));
  // There is no file at this point. The line is kept and written once SetLogFileName gives the log
  // a place.
  client->WriteLog(QStringLiteral("before"));
  client->SetLogFileName(base);
  client->WriteLog(QStringLiteral("after"));
  QFile f(base + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray raw = f.readAll();
  // The file starts with a UTF-8 byte order mark, which the mid(3) below skips so that the first
  // pattern can match at the line start.
  ASSERT_TRUE(raw.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(raw.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  const QString t = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
  // Lines kept from before the file existed carry two times after their number, while a line
  // written directly has one. That is the difference between the patterns for "before" and
  // "after". arg(t) fills both places of %1.
  const QStringList patterns{
      QStringLiteral("^\\[01\\] %1 --- INIT LOG \\(costruttore\\) ---$").arg(t),
      QStringLiteral("^\\[02\\] %1 %1 \\[Constructor\\] Start$").arg(t),
      QStringLiteral("^\\[03\\] %1 %1 \\[Constructor\\] FAdmSystem \\(LOOPBACK - audio sistema\\) creato OK$").arg(t)};
  // The least that can be there is three constructor lines, "before", the closing frame line and
  // "after". The indexes counted from the end rely on this check.
  ASSERT_GE(lines.size(), 6);
  for (int i = 0; i < patterns.size(); ++i)
    EXPECT_TRUE(QRegularExpression(patterns[i]).match(lines[i]).hasMatch()) << str(lines[i]);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d\\] %1 %1 before$").arg(t)).match(lines[lines.size() - 3]).hasMatch());
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("--- FINE INIT LOG ---")));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d\\] %1 after$").arg(t)).match(lines.last()).hasMatch());
  EXPECT_EQ(QString::fromUtf8(raw).count(QStringLiteral("before")), 1);
}

TEST_F(Client, TheLogFolderAndFileKeepOthersOutWhateverTheUmask) {
  const QString base = logDir.filePath(QStringLiteral("open/client"));
  // With a mask of 0 the system strips no permission bits, so what stat shows is what the
  // component asked for itself. The mask belongs to the whole process and is put back before the
  // first ASSERT can leave the test.
  const mode_t previous = ::umask(0);
  client->SetLogFileName(base);
  client->WriteLog(QStringLiteral("line"));
  ::umask(previous);
  struct stat folder {}, file {};
  ASSERT_EQ(::stat(QFile::encodeName(logDir.filePath(QStringLiteral("open"))).constData(), &folder), 0);
  const QString path = base + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
  // 022 covers the write bits of group and others. Read access is not checked.
  EXPECT_EQ(folder.st_mode & 022, 0u);
  EXPECT_EQ(file.st_mode & 022, 0u);
}

// ---- Local media ------------------------------------------------------------------------------

TEST_F(Client, WithoutACaptureDeviceACameraStreamHasNoVideo) {
  // Camera 0 finds no device here, yet the start still succeeds: the local stream is made without
  // a video track, no source is requested and the video call counts as disabled.
  client->SetActive(true);
  const auto factory = std::to_string(fake_engine::LastHandle("rtc_create_factory"));
  fake_engine::Reset();
  client->SetCameraId(0);
  client->StartStreaming();
  EXPECT_TRUE(client->InStreaming());
  EXPECT_FALSE(client->VideoCallEnabled());
  EXPECT_EQ(client->LocalVideoTrack(), 0u);
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_stream"),
            std::vector<std::string>{"rtc_create_stream(" + factory + ",ARDAMS)"});
  EXPECT_EQ(fake_engine::Count("rtc_create_source"), 0);
}

TEST_F(Client, TheScreenSourceTakesTheConstraintsInOrder) {
  client->SetActive(true);
  client->SetCameraId(999);
  fake_engine::Reset();
  client->StartStreaming();
  // With no constraints set the source gets 640x480 at 30 frames, and no option is added, because
  // unset limits are left out instead of being sent as 0.
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_source"), std::vector<std::string>{"rtc_create_source(640,480,30,999,0,0)"});
  EXPECT_EQ(fake_engine::Count("rtc_add_option"), 0);
  EXPECT_EQ(fake_engine::Count("rtc_add_videotrack"), 1);

  TVideoConstraints v;
  v.MaxHeight = 720;
  v.MaxWidth = 1280;
  v.MaxFramerate = 15;
  v.MinFramerate = 5;
  client->SetVideoConstraints(v);
  client->SetWindowToExclude(77);
  client->SetForceCGICapture(true);
  fake_engine::Reset();
  // Starting again while streaming replaces the source, hence the one rtc_destroy_source. A window
  // to exclude selects another export, which gets the window (77) and the forced capture flag (1)
  // at the end. The limits of 1280x720 and 15 frames now also serve as the capture size and rate.
  client->StartStreaming();
  const auto mandatory = std::to_string(fake_engine::LastHandle("mandatory"));
  EXPECT_EQ(fake_engine::CallsOf("rtc_add_option"),
            (std::vector<std::string>{"rtc_add_option(" + mandatory + ",maxHeight,720)",
                                      "rtc_add_option(" + mandatory + ",maxWidth,1280)",
                                      "rtc_add_option(" + mandatory + ",maxFrameRate,15)",
                                      "rtc_add_option(" + mandatory + ",minFrameRate,5)"}));
  EXPECT_EQ(fake_engine::Count("rtc_destroy_source"), 1);
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_source_exclude_form"),
            std::vector<std::string>{"rtc_create_source_exclude_form(1280,720,15,999,0,77,1)"});

  // Id 1000 selects the virtual source, where 999 selected the screen; the size and rate limits
  // still apply.
  client->SetCameraId(1000);
  client->StartStreaming();
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_virtual_source"),
            std::vector<std::string>{"rtc_create_virtual_source(1280,720,15,1)"});
}

TEST_F(Client, CaptureControlsNeedASource) {
  EXPECT_FALSE(client->ChangeFPS(10));
  EXPECT_FALSE(client->ChangeMonitor(1));
  EXPECT_FALSE(client->ActivateBlackScreen(QStringLiteral("m"), QStringLiteral("t")));
  EXPECT_FALSE(client->GetBlackScreenStatus());
  // The controls refuse on the client's side, so the engine must not see a call with a null
  // source.
  EXPECT_EQ(fake_engine::Count("rtc_set_fps"), 0);

  client->SetActive(true);
  client->SetCameraId(999);
  client->StartStreaming();
  EXPECT_TRUE(client->ChangeFPS(10));
  EXPECT_TRUE(client->ChangeMonitor(1));
  // The engine's negative result has to reach the caller as false.
  fake_engine::Settings().setMonitorResult = -1;
  EXPECT_FALSE(client->ChangeMonitor(5));
  EXPECT_TRUE(client->ActivateBlackScreen(QStringLiteral("privacy"), QStringLiteral("title")));
  EXPECT_TRUE(client->GetBlackScreenStatus());
  EXPECT_TRUE(client->DeActivateBlackScreen());
  EXPECT_FALSE(client->GetBlackScreenStatus());
  // An engine that refuses the privacy screen (on a display without Composite) is no success.
  fake_engine::Settings().blackScreenResult = -1;
  EXPECT_FALSE(client->ActivateBlackScreen(QStringLiteral("privacy"), QStringLiteral("title")));
  EXPECT_FALSE(client->GetBlackScreenStatus());

  auto peer = addPeer(QStringLiteral("P1"));
  TVideoConstraints q;
  q.MinBitRate = 1;
  q.MaxBitRate = 2;
  q.StartBitRate = 3;
  q.MaxFramerate = 12;
  // Bit rates go to the connection of the given peer, in the order start, minimum, maximum (3, 1,
  // 2), while the frame rate goes to the capture source, which belongs to the client and not to
  // one peer.
  EXPECT_TRUE(client->ChangeVideoQuality(peer, q));
  EXPECT_EQ(fake_engine::CallsOf("rtc_setBitrate").back(), "rtc_setBitrate(" + std::to_string(peer->GetPc()) + ",3,1,2)");
  EXPECT_EQ(fake_engine::CallsOf("rtc_set_fps").back(),
            "rtc_set_fps(" + std::to_string(client->VideoSource()) + ",12)");

  // Stopping sets the source and stream handles back to 0, and that makes the controls refuse
  // again, as before the start.
  EXPECT_EQ(client->StopStreaming(), 0);
  EXPECT_FALSE(client->InStreaming());
  EXPECT_EQ(client->VideoSource(), 0u);
  EXPECT_EQ(client->LocalStream(), 0u);
  EXPECT_FALSE(client->ChangeFPS(10));
}

TEST_F(Client, AVoiceCallAddsOneMicrophoneTrack) {
  client->SetActive(true);
  client->SetCameraId(999);
  client->StartStreaming();
  fake_engine::Reset();
  // The voice call is asked for three times and must give one track: two microphone tracks in the
  // stream would be the result of a missing check.
  client->SetVoiceCallActive(true);
  client->SetVoiceCallActive(true);
  client->StartVoiceCall();
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_audiotrack").size(), 1u);
  EXPECT_NE(fake_engine::CallsOf("rtc_create_audiotrack")[0].find(",ARDAMSa0_mic)"), std::string::npos);
  EXPECT_EQ(fake_engine::Count("rtc_add_audiotrack"), 1);
  client->SetVoiceCallActive(false);
  EXPECT_EQ(client->LocalAudioTrack(), 0u);

  // System audio has a track of its own with its own label, and asking twice makes one. The list
  // holds two entries because it still includes the microphone track made above.
  client->EnableSystemAudio();
  client->EnableSystemAudio();
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_audiotrack").size(), 2u);
  EXPECT_NE(fake_engine::CallsOf("rtc_create_audiotrack")[1].find(",ARDAMSa0_system)"), std::string::npos);
}

TEST_F(Client, ARemoteStreamIsRenderedIntoItsPeerAndPlayed) {
  client->SetActive(true);
  auto a = addPeer(QStringLiteral("A"));
  auto b = addPeer(QStringLiteral("B"), 1);
  auto* oa = fake_engine::Observer(a->GetPc());
  auto* ob = fake_engine::Observer(b->GetPc());
  recorder.take();
  oa->add_stream(oa->arg, fake_engine::MakeRemoteStream());
  // Kept before B's stream arrives, so the frame below is sent through A's renderer and not
  // through that of the latest track.
  const TRtcHandle trackA = a->GetRemoteVideoTrack();
  ob->add_stream(ob->arg, fake_engine::MakeRemoteStream());
  EXPECT_EQ(fake_engine::Count("rtc_audio_module_start_playout"), 2);
  EXPECT_NE(a->GetRemoteAudioTrack(), 0u);

  // Frames of A's track still reach A after B's stream arrived.
  std::vector<std::uint32_t> frame(4 * 2, 0x11223344);
  auto* renderer = fake_engine::Renderer(trackA);
  ASSERT_TRUE(renderer);
  renderer->render_frame(renderer->arg, reinterpret_cast<const std::uint8_t*>(frame.data()), 4, 2);
  EXPECT_EQ(a->GetFrameWidth(), 4);
  // 4 x 2 pixels of 4 bytes each make 32 bytes. B's length stays 0, which shows that the frame was
  // not stored in the wrong peer.
  EXPECT_EQ(a->GetFrameLength(), 32u);
  EXPECT_EQ(b->GetFrameLength(), 0u);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"AddRemoteStream:A:", "AddRemoteStream:B:", "Render:-:remote|A|4x2"}));

  client->MuteRemoteSystemAudio(true);
  EXPECT_TRUE(client->RemoteAudioMuted());
  // Compares the last three characters alone, since the track's handle comes before them; the 0
  // switches the track off.
  EXPECT_EQ(fake_engine::CallsOf("rtc_track_setstate").back().substr(fake_engine::CallsOf("rtc_track_setstate").back().size() - 3), ",0)");
}

TEST_F(Client, LocalPreviewFramesArriveOnAWorker) {
  client->SetActive(true);
  client->SetCameraId(999);
  std::thread::id eventThread;
  std::atomic<int> firstPixel{0};
  client->OnRenderFrame.Set([&](TWebRtcClientVcl* c, bool local, bool, int, const QString&, int, int) {
    // Has to be written before firstPixel. The thread id is a plain variable, and the atomic store
    // after it is what lets the test thread read it once it has seen a pixel.
    eventThread = std::this_thread::get_id();
    firstPixel = *static_cast<const std::uint32_t*>(c->LocalFrame());
  });
  bool added = false;
  // Set before StartStreaming, which raises the event before it returns; the flag is checked
  // without waiting.
  client->OnAddLocalStream.Set([&](TWebRtcClientVcl*) { added = true; });
  client->StartStreaming();
  EXPECT_TRUE(added);
  auto* renderer = fake_engine::Renderer(client->LocalVideoTrack());
  ASSERT_TRUE(renderer);
  std::vector<std::uint32_t> frame(16 * 8, 0xABCD);
  renderer->render_frame(renderer->arg, reinterpret_cast<const std::uint8_t*>(frame.data()), 16, 8);
  // A preview that kept the engine's pointer would now read 0, so firstPixel would stay 0 and the
  // check after the loop would fail.
  frame.assign(frame.size(), 0);  // the library reuses its buffer: the preview holds a copy
  // Waits up to 60 s in steps of 10 ms and leaves as soon as the worker has delivered the frame.
  for (int i = 0; i < 6000 && firstPixel.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(firstPixel.load(), 0xABCD);
  EXPECT_NE(eventThread, std::this_thread::get_id());
}

// Nothing on the host reads the preview's pixels: the engine is asked to leave them out, and a
// frame without pixels still raises the event on the worker, with its size.
TEST_F(Client, LocalPreviewFramesComeWithoutPixels) {
  client->SetActive(true);
  client->SetCameraId(999);
  std::atomic<int> frames{0}, width{0}, height{0};
  // Starts as true so that the final check can't pass unless the event has run.
  std::atomic<bool> framePointer{true};
  client->OnRenderFrame.Set([&](TWebRtcClientVcl* c, bool local, bool, int, const QString&, int w, int h) {
    if (!local) return;
    framePointer = c->LocalFrame() != nullptr;
    width = w;
    height = h;
    // Counted last, since the test thread reads the size and the pointer flag as soon as the count
    // is no longer 0.
    ++frames;
  });
  client->StartStreaming();
  const rtc_handle track = client->LocalVideoTrack();
  auto* renderer = fake_engine::Renderer(track);
  ASSERT_TRUE(renderer);
  const auto calls = fake_engine::CallsOf("rtc_set_renderer_pixels");
  EXPECT_EQ(calls, std::vector<std::string>{"rtc_set_renderer_pixels(" + std::to_string(track) + ",0)"});
  // A null pixel pointer with a real size is a valid preview frame here, unlike TPeer::SetFrame,
  // which ignores null data.
  renderer->render_frame(renderer->arg, nullptr, 1920, 1080);
  for (int i = 0; i < 6000 && frames.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(frames.load(), 1);
  EXPECT_EQ(width.load(), 1920);
  EXPECT_EQ(height.load(), 1080);
  EXPECT_FALSE(framePointer.load());
}

TEST_F(Client, AudioDevicesThroughTheMicrophoneModule) {
  EXPECT_EQ(client->GetAudioSourceCount(), 2);
  EXPECT_EQ(client->GetAudioSourceName(1), QStringLiteral("Microfono 1 è"));
  // -1 is passed on unchanged and not refused as an index out of range. The handle is that of the
  // microphone module, not of the loopback one.
  client->SetAudioSource(-1);
  EXPECT_EQ(fake_engine::CallsOf("rtc_set_audio_source").back(),
            "rtc_set_audio_source(" + std::to_string(fake_engine::LastHandle("rtc_create_audio_module")) + ",-1)");
}

// Not based on the fixture, whose setup insists on a working engine. Without a library the
// component still has to be usable: calls return false or 0, and nothing may go through an unbound
// export.
TEST(ClientWithoutLibrary, NothingIsCalledAndTheErrorIsLogged) {
  corvane::test::TempRoot root;
  QTemporaryDir dir;
  // The failed load probes GStreamer for the engine's elements: let it find no plugins.
  qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", QFile::encodeName(dir.path()));
  qputenv("GST_PLUGIN_PATH_1_0", QFile::encodeName(dir.path()));
  // A registry of its own keeps GStreamer from finding plugins through the user's cached list, and
  // from rewriting that list.
  qputenv("GST_REGISTRY_1_0", QFile::encodeName(dir.filePath(QStringLiteral("registry.bin"))));
  auto client = std::make_shared<TWebRtcClientVcl>(dir.filePath(QStringLiteral("CorvaneKOLT.dll")));
  EXPECT_FALSE(client->ReadyForConnection());
  client->SetActive(true);
  EXPECT_FALSE(client->Active());
  // A peer object is returned even so, with 0 as its connection; callers tell the difference by
  // the handle and not by a null pointer.
  EXPECT_EQ(client->AddPeer(QStringLiteral("P"), 0, true, TPeerValues{})->GetPc(), 0u);
  EXPECT_FALSE(client->ChangeFPS(1));
  // The load failed before the log had a file, so this also shows that the early error line is
  // kept and written later.
  client->SetLogFileName(dir.filePath(QStringLiteral("log")));
  QFile f(dir.filePath(QStringLiteral("log")) + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
          QStringLiteral(".log"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("[Errors] : Can not find dll in ")));
}

// The source has 3 rows of 12 bytes, of which 2 pixels * 4 bytes = 8 are used. The copy is packed
// to 3 * 8 = 24 bytes, so byte x of row y moves from y * 12 + x to y * 8 + x. Copying 24 bytes in
// one go would mix the padding into the second row.
TEST(PeerFrame, AWiderSourceStrideIsCopiedRowByRowIntoAPackedBuffer) {
  auto peer = TPeer::Create(nullptr, QStringLiteral("P"), 0, QStringLiteral("PC"), TPeerType::TPType_Host);
  std::vector<std::uint8_t> src(3 * 12);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i);
  peer->SetFrame(src.data(), 2, 3, 4, 12);
  ASSERT_EQ(peer->GetFrameLength(), 24u);
  const std::uint8_t* f = peer->GetFrame();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f[y * 8 + x], src[y * 12 + x]);
  // Null data and a width of 0 are both ignored, and the frame stored before stays in place.
  peer->SetFrame(nullptr, 2, 3, 4, 0);
  peer->SetFrame(src.data(), 0, 3, 4, 0);
  EXPECT_EQ(peer->GetFrameWidth(), 2);
  // Drops the pixels but not the length, so a reader has to test the pointer before using
  // GetFrameLength.
  peer->ClearFrame();
  EXPECT_EQ(peer->GetFrame(), nullptr);
  EXPECT_EQ(peer->GetFrameLength(), 24u);  // the length is kept
}

// For device "PC" the version decides, and 40704006 is the first that allows it. The device "AND"
// is refused at the same version until its own JSON version is set to 1.
TEST(PeerValues, JsonFileTransferFromVersion40704006OnAPc) {
  auto pc = TPeer::Create(nullptr, QStringLiteral("P"), 0, QStringLiteral("PC"), TPeerType::TPType_Host);
  pc->SetFullversionRemote(40704005);
  EXPECT_FALSE(pc->GetAllowJSONFileTransfer());
  pc->SetFullversionRemote(40704006);
  EXPECT_TRUE(pc->GetAllowJSONFileTransfer());
  auto phone = TPeer::Create(nullptr, QStringLiteral("M"), 0, QStringLiteral("AND"), TPeerType::TPType_Host);
  phone->SetFullversionRemote(40704006);
  EXPECT_FALSE(phone->GetAllowJSONFileTransfer());
  phone->SetJSonVer(1);
  EXPECT_TRUE(phone->GetAllowJSONFileTransfer());
}

}  // namespace
