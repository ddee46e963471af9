// The wire forms of the file-transfer commands and of the chunk packet, byte for byte.

#include <gtest/gtest.h>

#include "QXTCFileTransferMessages.h"

namespace {

// Pins the text and bytes that the FT_Cmd_ builders, TFTMessage::Parse and the chunk packet
// functions exchange, by comparing them with literals. The first two tests go from arguments to
// text in the pipe and JSON forms, the third from text back to values, and the last two build a
// packet header and take packets apart. The tests share only this 32-digit hexadecimal id and need
// no order among themselves.
const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

TEST(FileMessages, PipeFormsCarryTheirFlagsAsBothEndsWriteThem) {
  struct Case {
    QString got, want;
  };
  // Many flags are inverted in pipe form: ReceiveFile's true, false becomes 0|1. The last flag of
  // ProgFile and the last two of VerFFailed are written plainly, true as 1, and FileComplete adds
  // its 0 field only for true. InfoFile's sizes agree with each other: 120001 bytes in chunks of
  // 60000 make 3 chunks, the last holding 1 byte.
  const Case cases[] = {
      {FT_Cmd_ReceiveFile(false, "/a/b.txt", "/dst/", 1, 60000, 12, true, false),
       "|ReceiveFile|/a/b.txt|/dst/|1|60000|12|0|1|"},
      {FT_Cmd_SendMeFile(false, 'H', "/a/b.txt", kId, "/dst/", 2, 60000, false, true, "ZLIB"),
       "|SendMeFile|H|/a/b.txt|" + kId + "|/dst/|2|60000|1|0|ZLIB|"},
      {FT_Cmd_FileLocked(false, kId, true, 9), "|FileLocked|" + kId + "|0|9|"},
      {FT_Cmd_InfoFile(false, 'C', kId, 3, "-1", 120001, 1, false, 32, true, "20240102030405", ""),
       "|InfoFile|C|" + kId + "|3|-1|120001|1|1|32|0|20240102030405||"},
      {FT_Cmd_SendMeChunk(false, 'C', kId, 11, "ABC"), "|SendMeChunk|C|" + kId + "|11|ABC|"},
      {FT_Cmd_Checkusum10OK('H', kId, 21), "|Checkusum10OK|H|" + kId + "|21|"},
      {FT_Cmd_ProgFile(false, kId, "111111111", 100, "f", "/d/", 'R', 10, 20, false, 'H', 5, 7, true),
       "|ProgFile|" + kId + "|111111111|100|f|/d/|R|10|20|0|H|5|7|1|"},
      {FT_Cmd_FileComplete(false, 'C', kId, true), "|FileComplete|C|" + kId + "|0|"},
      {FT_Cmd_FileComplete(false, 'C', kId, false), "|FileComplete|C|" + kId + "|"},
      {FT_Cmd_VerFFailed(false, 'H', kId, true, "f", 4, 'R', true, false), "|VerFFailed|H|" + kId + "|0|f|4|R|1|0|"},
      {FT_Cmd_StopTransferFile(false, kId), "|StopTransferFile|" + kId + "|"},
      {FT_Cmd_PipeId("STDDFI", kId), "|STDDFI|" + kId + "|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FileMessages, JsonFormsKeepMemberOrderAndWriteEveryValueAsText) {
  // Flags are not inverted here: true is "1", unlike in the pipe form. The empty destination
  // leaves no DestPath member, whereas InfoFile below keeps its empty FLastWrite.
  EXPECT_EQ(FT_Cmd_SendMeFile(true, 'C', "/a/b", kId, "", 1, 60000, true, false, "NCOMP"),
            R"({"Command":"SendMeFile","CallerType":"C","FileId":")" + kId +
                R"(","Fname":"/a/b","Attempt":"1","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0","FileCompression":"NCOMP"})");
  EXPECT_EQ(FT_Cmd_InfoFile(true, 'H', kId, 2, "-1", 7, 7, true, 0, false, "", "ZLIB"),
            R"({"Command":"InfoFile","CallerType":"H","FileId":")" + kId +
                R"(","NChunks":"2","FCheckSum":"-1","FileSize":"7","FLastChunkSize":"7","FileInUse":"1","FileAttribute":"0","FLastWrite":"","FileCompression":"ZLIB","OnFileTransfer":"0"})");
  // Member order differs from the pipe field order: FileSize comes before Attempt here, but after
  // the chunk length there.
  EXPECT_EQ(FT_Cmd_ReceiveFile(true, "x", "/d/", 1, 60000, 3, true, false),
            R"({"Command":"ReceiveFile","Fname":"x","DestPath":"/d/","FileSize":"3","Attempt":"1","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0"})");
}

TEST(FileMessages, ReaderTakesDefaultsAndInvertedFlagsOfEachForm) {
  struct Case {
    const char* text;
    const char* flag;
    bool def;
    bool want;
  };
  // The default counts only when the field is missing; in the third row a written "1" gives false
  // although the default is true.
  const Case cases[] = {
      // OnFileTransfer of SendMeFile: everything but "1" is true; OnClipboard only "0".
      {"|SendMeFile|C|n|id|/d/|1|60000|0|1||", "OnFileTransfer", true, true},
      {"|SendMeFile|C|n|id|/d/|1|60000|x|1||", "OnFileTransfer", true, true},
      {"|SendMeFile|C|n|id|/d/|1|60000|1|1||", "OnFileTransfer", true, false},
      {"|SendMeFile|C|n|id|/d/|1|60000|1|1||", "OnClipboard", false, false},
      {"|SendMeFile|C|n|id|/d/|1|60000|1|0||", "OnClipboard", false, true},
      {"|SendMeFile|C|n|id|/d/|1|60000|1|x||", "OnClipboard", false, false},
      // ProgFile of an older peer: OnFileTransfer missing reads false.
      {"|ProgFile|id|p|1|f|d|R|1|1|0|H|", "OnFileTransfer", false, false},
      {R"({"Command":"SendMeFile","CallerType":"C"})", "OnFileTransfer", true, true},
      {R"({"Command":"SendMeFile","OnClipboard":"true"})", "OnClipboard", false, false},
  };
  for (const auto& c : cases) {
    auto m = TFTMessage::Parse(QString::fromUtf8(c.text));
    // Stops the test before a message that failed to parse is dereferenced.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->Flag(c.flag, c.def), c.want) << c.text << " " << c.flag;
  }
  auto json = TFTMessage::Parse(R"({"Command":"SendMeFile","CallerType":"C","FileId":"X"})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Text("DestPath"), QString());
  EXPECT_EQ(json->Int("Attempt", 1), 1);
  EXPECT_EQ(json->Int("LungChunk", 1), 1);
  // This text ends after the caller type, so the three fields that a full ProgFile carries behind
  // it fall back to the defaults passed in.
  auto prog = TFTMessage::Parse("|ProgFile|id|p|1|f|d|R|1|1|0|H|");
  ASSERT_TRUE(prog);
  EXPECT_EQ(prog->Int("MSEcToReceiveChunk", 0), 0);
  EXPECT_EQ(prog->Int("RealLengthLastChunk", 0), 0);
  auto info = TFTMessage::Parse("|InfoFile|C|id|x2|-1|5|5|1|0|1|||");
  ASSERT_TRUE(info);
  // A malformed number such as "x2" fails only when read strictly; the message around it still
  // parses.
  EXPECT_FALSE(info->StrictInt("NChunks"));
  EXPECT_FALSE(TFTMessage::Parse("|NotACommand|x|"));
  EXPECT_FALSE(TFTMessage::Parse(R"({"Command":"STDDFI","FileId":"x"})"));  // pipe form only
  EXPECT_FALSE(TFTMessage::Parse("{broken"));
}

TEST(FileMessages, ChunkPacketHeaderIsFortyEightAsciiBytes) {
  // The layout is 1 caller byte, 32 id bytes, 9 digits of chunk number and 6 of payload length, 48
  // in all.
  QByteArray h = FT_MakeChunkHeader('C', kId, 1, 60000);
  EXPECT_EQ(h, QByteArray("C") + kId.toLatin1() + "000000001" + "060000");
  // Rewrites both numbers in place from offset 33, where TClientRelay also reads the chunk number;
  // caller and id stay.
  FT_SetChunkHeaderNumbers(h, 123456789, 7);
  EXPECT_EQ(h.mid(33), QByteArray("123456789000007"));
  // The length field has six digits, so 999999 is the largest that fits; 1000000 yields an empty
  // header instead of a shifted one.
  EXPECT_TRUE(FT_MakeChunkHeader('C', kId, 1, 1000000).isEmpty());
  EXPECT_TRUE(FT_MakeChunkHeader('C', "short", 1, 1).isEmpty());
}

TEST(FileMessages, ChunkPacketReaderRefusesWhatDoesNotHold) {
  const QByteArray good = FT_MakeChunkHeader('H', kId, 3, 4) + "data";
  struct Case {
    const char* name;
    QByteArray packet;
    bool ok;
    const char* error;
  };
  QByteArray empty = FT_MakeChunkHeader('H', kId, 1, 0);
  QByteArray shortPayload = FT_MakeChunkHeader('H', kId, 1, 100) + QByteArray(99, 'x');
  QByteArray notNumber = good;
  // Replaces nine bytes with nine, so the packet keeps its size and only the number is wrong.
  notNumber.replace(33, 9, "00000000x");
  QByteArray badCaller = good;
  badCaller[0] = 'X';
  QByteArray badId = good;
  // Index 5 lies within the id, which occupies bytes 1 to 32, and g is no hexadecimal digit.
  badId[5] = 'g';
  const Case cases[] = {
      {"good", good, true, ""},
      {"empty chunk", empty, true, ""},
      {"short payload", shortPayload, false, "wrong packet 99<>100"},
      {"length not a number", good.left(42) + "00000x" + "data", false, "wrong packet"},
      {"chunk not a number", notNumber, false, "not a number"},
      {"caller", badCaller, false, "bad header"},
      {"file id", badId, false, "bad header"},
      {"too short for a header", QByteArray(47, '0'), false, "short packet"},
  };
  for (const auto& c : cases) {
    QString error;
    auto p = FT_ParseChunkPacket(c.packet, error);
    EXPECT_EQ(p.has_value(), c.ok) << c.name;
    // Compares by substring, so the reader may add detail around the expected words.
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << c.name << ": " << error.toStdString();
  }
  QString error;
  auto p = FT_ParseChunkPacket(good, error);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Chunk, 3);
  EXPECT_EQ(p->Payload, QByteArray("data"));
  EXPECT_EQ(p->CallerType, QLatin1Char('H'));
}

}  // namespace
