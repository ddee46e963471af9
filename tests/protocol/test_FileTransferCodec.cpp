// The file-transfer codec on its own: what its reader makes of what its writers wrote, and the
// chunk header read byte by byte at fixed offsets.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "QXTCFileTransferCodec.h"

using namespace corvane::protocol;

namespace {

// 32 characters, the fixed width of the id in a chunk header. The letters must be upper case: the
// lower-case form is refused below.
const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Pipe fields go by position and JSON fields by name, yet the same getters must give the same
// values for both, so each check runs once for each form.
TEST(FileTransferCodec, ReaderReadsBackWhatTheWritersWrite) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "pipe");
    // The pipe form carries these flags inverted; the reader must undo it.
    auto m = TFileTransferMessage::Parse(
        EncodeSendMeFile(json, 'H', QStringLiteral("/a/\u00e9 b"), kId, "/d/", 2, 60000, true, true, "ZLIB"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Command(), "SendMeFile");
    EXPECT_EQ(m->IsJson(), json);
    EXPECT_EQ(m->Caller(), QLatin1Char('H'));
    EXPECT_EQ(m->Text("FileId"), kId);
    // The second argument is what the getter returns for a missing field. It differs from the
    // expected value in these checks, so a lost field fails instead of passing by its default.
    EXPECT_EQ(m->Int("Attempt", 0), 2);
    EXPECT_TRUE(m->Flag("OnFileTransfer", false));
    EXPECT_TRUE(m->Flag("OnClipboard", false));
    EXPECT_EQ(m->Text("FileCompression"), "ZLIB");

    auto info = TFileTransferMessage::Parse(
        EncodeInfoFile(json, 'C', kId, 3, "-1", 120001, "1", true, "32", false, "20240102030405", ""));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->StrictInt("NChunks"), 3);
    EXPECT_EQ(info->Int("FileSize", 0), 120001);
    EXPECT_TRUE(info->Flag("FileInUse", false));
    // The one flag written as false, read with true as its default, so neither a lost field nor a
    // missed inversion can pass.
    EXPECT_FALSE(info->Flag("OnFileTransfer", true));
    EXPECT_EQ(info->Text("FLastWrite"), "20240102030405");

    auto prog = TFileTransferMessage::Parse(
        EncodeProgFile(json, kId, "p", 100, "f", "/d/", 'R', 10, 20, true, 'H', 5, 7, true));
    ASSERT_TRUE(prog);
    EXPECT_EQ(prog->Int("ByteReceive", 0), 10);
    EXPECT_EQ(prog->Int("FileProg", 0), 20);
    EXPECT_TRUE(prog->Flag("OnClipboard", false));
    EXPECT_TRUE(prog->Flag("OnFileTransfer", false));
  }
}

// A null QChar must not put a zero character into the text. In the pipe form its bars stay, so the
// fields after it keep their places; in JSON the key stays with an empty string. The VerFFailed
// row also shows that flags differ within one message: of its three false flags one is written as
// 1 and two as 0.
TEST(FileTransferCodec, MissingCharacterIsAnEmptyField) {
  EXPECT_EQ(EncodeCheckingFile(false, QChar(), kId), "|CheckingFile||" + kId + "|");
  EXPECT_EQ(EncodeFileComplete(true, QChar(), kId, false),
            R"({"Command":"FileComplete","FileId":")" + kId + R"(","CallerType":""})");
  EXPECT_EQ(EncodeVerFFailed(false, 'C', kId, false, "n", 1, QChar(), false, false),
            "|VerFFailed|C|" + kId + "|1|n|1||0|0|");
}

// Joins the fields unchecked, so that a test can build headers that EncodeChunkHeader would not
// write. The widths are up to the caller: 1 + 32 + 9 + 6 = 48 bytes for a full header.
QByteArray Header(const QByteArray& fileId, const QByteArray& chunk, const QByteArray& length) {
  return "H" + fileId + chunk + length;
}

// The length field must equal the number of bytes after the header. The row of letters has no
// payload on purpose: if "abcdef" were read as zero, it would match and be accepted. Without its
// last digit the header has 47 bytes and is too short.
TEST(FileTransferCodec, ChunkHeaderFieldsMustBeDigitsAndMatchThePacket) {
  const QByteArray id = kId.toLatin1();
  const struct {
    const char* name;
    QByteArray packet;
    // Only a part of the message is given. Every string contains the empty one, so for accepted
    // rows the has_value check alone decides.
    const char* error;  // empty: accepted
  } rows[] = {
      {"written header", EncodeChunkHeader('H', kId, 7, 4) + "data", ""},
      {"empty payload", EncodeChunkHeader('C', kId, 999999999, 0), ""},
      // Only six digits make a length: no blanks, no sign, nothing read as zero.
      {"length with a blank", Header(id, "000000001", " 00004") + "data", "wrong packet 4<> 00004"},
      {"length with a sign", Header(id, "000000001", "+00004") + "data", "wrong packet 4<>+00004"},
      {"length of letters, no payload", Header(id, "000000001", "abcdef"), "wrong packet 0<>abcdef"},
      {"length that differs", Header(id, "000000001", "000005") + "data", "wrong packet 4<>5"},
      {"chunk with a sign", Header(id, "-00000001", "000004") + "data", "chunk number not a number"},
      {"chunk with a blank", Header(id, " 00000001", "000004") + "data", "chunk number not a number"},
      {"lower-case id", Header(kId.toLower().toLatin1(), "000000001", "000000"), "bad header"},
      {"header only up to the length", Header(id, "000000001", "00000"), "short packet 47"},
  };
  for (const auto& r : rows) {
    QString error;
    const auto h = ParseChunkHeader(r.packet, error);
    EXPECT_EQ(h.has_value(), *r.error == '\0') << r.name << ": " << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLatin1(r.error))) << r.name << ": " << error.toStdString();
  }
  QString error;
  const auto h = ParseChunkHeader(EncodeChunkHeader('H', kId, 7, 4) + "data", error);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->CallerType, QLatin1Char('H'));
  EXPECT_EQ(h->FileId, kId);
  EXPECT_EQ(h->Chunk, 7);
  EXPECT_EQ(h->PayloadLength, 4);
}

TEST(FileTransferCodec, ChunkHeaderIsReadOneByteACharacter) {
  // Two bytes that UTF-8 would fold into one character: the id stays 32 characters and the
  // fields after it stay at their offsets.
  QByteArray id = kId.toLatin1();
  // Two bytes replace two bytes, so the id still fills its 32 bytes and only its content is wrong.
  id.replace(0, 2, "\xC3\xA9");
  QString error;
  // Both the id and the length are wrong here, 9 against 4 bytes of payload. The length is
  // reported, so it is checked before the id, and the message starts with the id as it was read.
  EXPECT_FALSE(ParseChunkHeader(Header(id, "000000001", "000009") + "data", error));
  const QString readId = error.section(QLatin1Char(' '), 0, 0);
  // Decoded as UTF-8, the pair C3 A9 would be one character and the size 31.
  EXPECT_EQ(readId.size(), 32);
  EXPECT_EQ(readId, QString::fromLatin1(id));
  EXPECT_TRUE(error.endsWith("wrong packet 4<>9")) << error.toStdString();
  // With the right length the check of the id is reached, and that refuses the packet.
  EXPECT_FALSE(ParseChunkHeader(Header(id, "000000001", "000004") + "data", error));
  EXPECT_EQ(error, "bad header");
}

}  // namespace
