// What the window makes of the session's events: stream limits, the client's signalling
// texts, the statistics file, clipboard routes by version and rights, the chat window's line,
// the file-transfer viewer's report and the controller commands.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UN_SessionRelays.h"

namespace {

// Feeds literal inputs to the session relay functions and compares the exact texts, bytes or enum
// values they return, so no window and no live session is needed. The tests share no fixture:
// those that need files make their own temporary folder, and the stream test takes its presets
// from a global settings object. Where a rule has several branches, a case table holds one input
// and its expected result per row. The helper here gives a string's UTF-16 code units as raw
// bytes, two per unit in the machine's byte order and without a terminator, for comparison with
// clipboard data.
QByteArray utf16(const QString& s) {
  return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// ---- stream ----

TEST(StreamParameters, PresetAndOverrides) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("sConf.ini");
  const auto medium = GV_VideoQualitySettings.GetVideoParameters(TQXTCVideoQualty::VQ_Medium);
  const auto poor = GV_VideoQualitySettings.GetVideoParameters(TQXTCVideoQualty::VQ_Poor);
  // Starts as true, so the first call has to write false itself for the check below to pass.
  bool requested = true;
  // Before any request the own preset; after one the requested.
  EXPECT_EQ(IC_StreamingParameters(TQXTCVideoQualty::VQ_NONE, TQXTCVideoQualty::VQ_Poor, ini, &requested), poor);
  EXPECT_FALSE(requested);
  EXPECT_EQ(IC_StreamingParameters(TQXTCVideoQualty::VQ_Medium, TQXTCVideoQualty::VQ_Poor, ini, &requested), medium);
  EXPECT_TRUE(requested);
  {
    // The inner scope closes the file, which flushes the text to disk before the next call reads
    // it.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Zero counts as a real override, while -1 leaves the preset's value alone: the expected
    // result changes the minimum frame rate and the start bit rate but keeps the maximum bit rate.
    f.write("[Video]\r\nMinFramerate=0\r\nMaxBitRateBps=-1\r\nStartBitRateBps=750000\r\n");
  }
  auto expected = medium;
  expected.MinFramerate = 0;
  expected.StartBitRate = 750000;
  // The last argument is optional, and an own preset of VQ_NONE does not matter once a quality has
  // been requested.
  EXPECT_EQ(IC_StreamingParameters(TQXTCVideoQualty::VQ_Medium, TQXTCVideoQualty::VQ_NONE, ini), expected);
}

TEST(ClientSignalling, SdpAndCandidateEnvelopes) {
  TSignalOwnValues own;
  own.id = "555000111";
  const TSignalJson sdp = TSignalJson::parse(IC_SdpMessage(own, "123456789", "offer", "v=0\r\n").toStdString());
  EXPECT_EQ(sdp["to"], "123456789");
  EXPECT_EQ(sdp["type"], "offer");
  // The payload is JSON text inside a JSON string, so it has to be parsed a second time.
  EXPECT_EQ(TSignalJson::parse(sdp["payload"].get<std::string>()), (TSignalJson{{"type", "offer"}, {"sdp", "v=0\r\n"}}));
  const TSignalJson cand =
      TSignalJson::parse(IC_CandidateMessage(own, "123456789", 0, "0", "candidate:1").toStdString());
  EXPECT_EQ(cand["type"], "candidate");
  // This payload is compared as raw text, so the key order and the label being a number, not a
  // string, are part of the check.
  EXPECT_EQ(cand["payload"].get<std::string>(), R"({"label":0,"id":"0","candidate":"candidate:1"})");
}

TEST(Statistics, FileNameFromTheIdOnlyAndAppended) {
  QTemporaryDir dir;
  const QString logs = dir.path() + "/";
  EXPECT_EQ(IC_StatsFileName(logs, "123 456 789"), logs + "123456789_stats.log");
  // Anything that is not nine digits after removing blanks gives an empty name: here a path, eight
  // digits, nothing, and nine digits with a path behind them. The id therefore cannot lead the
  // file out of the log folder.
  for (const char* bad : {"../../etc/x", "12345678", "", "123456789/.."}) EXPECT_TRUE(IC_StatsFileName(logs, bad).isEmpty()) << bad;
  const QString file = IC_StatsFileName(logs, "123456789");
  ASSERT_TRUE(IC_AppendStats(file, "first"));
  ASSERT_TRUE(IC_AppendStats(file, "second"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The byte order mark is written once, not per append, and each line ends in CRLF. The literal
  // is split after \xBF because the f of "first" would otherwise be read as another hex digit.
  EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF" "first\r\nsecond\r\n"));
  // An empty name, which is what a refused id yields, makes the append report failure.
  EXPECT_FALSE(IC_AppendStats(QString(), "x"));
}

// ---- clipboard ----

TEST(ClipboardText, RouteByVersionAndRight) {
  // The rows sit on both sides of each version limit: nothing at 40301000, UTF-8 at 40301001,
  // UTF-16 from 40301002 to 40504004, and the clipboard sender from 40504005. Without the share
  // right the route is None whatever the version.
  struct Case {
    int version;
    bool share;
    TClipTextRoute route;
  } cases[] = {
      {40301000, true, TClipTextRoute::None},         {40301001, true, TClipTextRoute::Utf8Packet},
      {40301002, true, TClipTextRoute::Utf16Packet},  {40504004, true, TClipTextRoute::Utf16Packet},
      {40504005, true, TClipTextRoute::ClipboardSender}, {40504005, false, TClipTextRoute::None},
      {40301001, false, TClipTextRoute::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(IC_ClipTextRoute(c.version, c.share), c.route);
  }
  const QString text = QStringLiteral("caf\u00e9");
  EXPECT_EQ(IC_ClipTextBytes(TClipTextRoute::Utf8Packet, text), QByteArray("caf\xC3\xA9"));
  // The length is given because the data contains zero bytes; without it the array would end after
  // the c. Four characters make eight bytes, low byte first.
  EXPECT_EQ(IC_ClipTextBytes(TClipTextRoute::Utf16Packet, text), QByteArray("c\0a\0f\0\xE9\0", 8));
  EXPECT_EQ(IC_ClipTextBytes(TClipTextRoute::ClipboardSender, text), utf16(text));
}

TEST(ClipboardFiles, ListByVersionAndRights) {
  const QString now = R"([{"n":"a.txt"}])", old = "a.txt|1";
  struct Case {
    const char* name;
    int version;
    bool clip, files, json;
    QString older;
    // No value means that nothing is sent, which is different from sending an empty list.
    std::optional<QByteArray> sent;
    bool notShareFiles;
  } cases[] = {
      {"JSON peer gets the current list", 40703004, true, true, true, old, utf16(now), false},
      {"older peer gets the older list", 40703004, true, true, false, old, utf16(old), false},
      {"older peer without an older list gets nothing", 40703004, true, true, false, "", std::nullopt, false},
      {"clipboard but no files: nothing, one line", 40703004, true, false, true, old, std::nullopt, true},
      {"no clipboard right: nothing", 40703004, false, true, true, old, std::nullopt, false},
      {"version 40301001: nothing", 40301001, true, true, true, old, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so a flag raised by an earlier row cannot leak into this one. Only a
    // peer with the clipboard right but without the files right raises it.
    bool notShare = false;
    EXPECT_EQ(IC_ClipFileBytes(c.version, c.clip, c.files, c.json, now, c.older, &notShare), c.sent);
    EXPECT_EQ(notShare, c.notShareFiles);
  }
  // An empty current list sends nothing to a JSON peer; the older list is not used in its place.
  EXPECT_EQ(IC_ClipFileBytes(40703004, true, true, true, QString(), old), std::nullopt);
}

TEST(ClipboardViewers, LinesAndWhoGetsFiles) {
  EXPECT_EQ(IC_ViewerClipTextLine("a/b \"c\""), R"({"command":"SECLTXT","txt":"a/b \"c\""})");
  // The file list travels as a string, not as a nested array, hence the escaped quotes.
  EXPECT_EQ(IC_ViewerClipFileLine(R"([{"n":"a"}])"), R"({"command":"SECLFIL","values":"[{\"n\":\"a\"}]"})");
  struct Case {
    // The files right is required, and then either clipboard flag is enough: row three fails for
    // want of a clipboard flag, row four for want of the files right.
    bool files, pipeClip, ownClip, takes;
  } cases[] = {{true, false, true, true},  {true, true, false, true},   {true, false, false, false},
               {false, true, true, false}};
  for (const Case& c : cases) EXPECT_EQ(IC_ViewerTakesClipFiles(c.files, c.pipeClip, c.ownClip), c.takes);
}

// ---- chat and transfers ----

TEST(ChatLine, Golden) {
  // The line has its own fixed key order and drops unknown keys such as "other". Scalars become
  // strings, so 5 turns into "5" and false into "false", and fields absent from the message stay
  // absent.
  struct Case {
    const char* name;
    const char* msg;
    const char* line;
  } cases[] = {
      {"whole message",
       R"({"chatRoomInfo":{"peers":["123456789",5],"startTime":"t0","ownerAdmin":"555000111"},"text":"hi","time":"10:00","SenderPeer":"123456789","direction":"IN","forwardMsg":false,"receiverPeer":"555000111","other":"x"})",
       R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"10:00","text":"hi","SenderPeer":"123456789","direction":"IN","forwardMsg":"false","receiverPeer":"555000111","chatRoomInfo":{"ownerAdmin":"555000111","startTime":"t0","peers":["123456789","5"]}}})"},
      {"no room", R"({"text":"a/b"})", R"({"command":"RECEIVECHATMSG","msgtopeer":{"text":"a/b"}})"},
      {"empty peers", R"({"chatRoomInfo":{"peers":[]}})",
       R"({"command":"RECEIVECHATMSG","msgtopeer":{"chatRoomInfo":{"peers":[]}}})"},
      {"not JSON", "hello", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IC_ChatLineForChatWindow(QString::fromUtf8(c.msg)), QString::fromUtf8(c.line));
  }
  // A message nested 100,000 levels deep gives no line (and is never walked).
  const std::string deep = R"({"text":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(IC_ChatLineForChatWindow(QString::fromStdString(deep)), QString());
}

TEST(TransferReport, Golden) {
  using S = TQXTCFileTrasnferStatus;
  // The event decides before the status does: an added file reads WAITING although its status is
  // transferring. Progress is rounded, so 2 of 3 gives 67, and a size of 0 gives 0 without a
  // division. A complete event gives 100 even for an error after 1 of 10 bytes.
  struct Case {
    const char* name;
    TTRansferType type;
    TFT_Event event;
    S status;
    std::int64_t size, done;
    const char* direction;
    const char* text;
    int progress;
  } cases[] = {
      {"added", TTRansferType::TTSend, TFT_Event::TFT_Add, S::FTS_Transferring, 1000, 0, "SEND", "WAITING", 0},
      {"progress rounds", TTRansferType::TTReceive, TFT_Event::TFT_Progress, S::FTS_Transferring, 3, 2, "RECEIVE",
       "TRANSFERING", 67},
      {"progress of an empty file", TTRansferType::TTSend, TFT_Event::TFT_Progress, S::FTS_Transferring, 0, 0, "SEND",
       "TRANSFERING", 0},
      {"empty file complete", TTRansferType::TTSend, TFT_Event::TFT_Complete, S::FTS_Completed, 0, 0, "SEND",
       "COMPLETED", 100},
      {"file in use", TTRansferType::TTUnknow, TFT_Event::TFT_Complete, S::FTS_FileInUse, 10, 3, "", "FILEINUSE", 100},
      {"verifying", TTRansferType::TTSend, TFT_Event::TFT_Complete, S::FTS_Verifying, 10, 10, "SEND", "VERIFING", 100},
      {"error", TTRansferType::TTSend, TFT_Event::TFT_Complete, S::FTS_FileError, 10, 1, "SEND", "ERROR", 100},
      {"cancelled", TTRansferType::TTSend, TFT_Event::TFT_Complete, S::FTS_Cancelled, 10, 1, "SEND", "CANCELLED", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTransferReport r = IC_TransferReport(c.type, c.event, c.status, c.size, c.done);
    EXPECT_EQ(r.Direction, c.direction);
    EXPECT_EQ(r.Status, c.text);
    EXPECT_EQ(r.Progress, c.progress);
  }
}

TEST(ControllerCommands, OnlyAControllerThatMayControl) {
  // Permission needs the first flag set and the second one clear; either condition failing refuses
  // the command.
  EXPECT_TRUE(IC_ControllerCommandAllowed(true, false));
  EXPECT_FALSE(IC_ControllerCommandAllowed(true, true));
  EXPECT_FALSE(IC_ControllerCommandAllowed(false, false));
}

}  // namespace
