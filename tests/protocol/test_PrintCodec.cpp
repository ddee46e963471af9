// The print words and the print chunk packet byte for byte, as both ends have always written
// them, and what the reader makes of them and of damaged input.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "QXTCPrintCodec.h"

using namespace corvane::protocol;

namespace {

// Pins the bar-separated print words and the fixed-width chunk packet by running tables of inputs
// through the encoders and parsers. A word goes from its writer through a split at the bars to the
// reader; a packet goes to its reader as one byte array. The tests share no changing state, so
// their order is free. They do share this id: its 18 characters fill the packet's id field
// exactly, and the offsets and sizes below count on that.
const QString kId = QStringLiteral("q20261213010203456");

// The words start with a bar, so piece 0 is empty and the word is piece 1: "|AFTP|" gives "",
// "AFTP", "". Empty pieces are kept, so later fields hold their place.
QStringList pieces(const QString& Text) { return Text.split(QLatin1Char('|')); }

TEST(PrintCodec, WordsHaveTheirExactBytes) {
  const struct {
    QString written;
    const char* bytes;
  } cases[] = {
      {EncodePrintAnnounce(kId, 245200, 3), "|CRMFTP|q20261213010203456|245200|3|"},
      {EncodePrintAnnounce(kId, 102297600, 999), "|CRMFTP|q20261213010203456|102297600|999|"},
      {EncodePrintChunkRequest(kId, 1), "|CSMFTP|q20261213010203456|1|"},
      {EncodePrintChunkRequest(kId, 120), "|CSMFTP|q20261213010203456|120|"},
      {EncodePrintEnd(kId, QLatin1Char('O')), "|ERFTP|q20261213010203456|O|"},
      {EncodePrintEnd(kId, QLatin1Char('E')), "|ERFTP|q20261213010203456|E|"},
      {EncodePrintEnd(kId, QLatin1Char('A')), "|ERFTP|q20261213010203456|A|"},
      {EncodePrintAbort(), "|AFTP|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.toUtf8(), QByteArray(c.bytes));
}

TEST(PrintCodec, ReaderReadsEachWordAndFallsBackToZeroOnBadNumbers) {
  using K = TPrintWord::TKind;
  // Fields a kind does not carry are expected as 0, empty or null. 99999999999 does not fit 32
  // bits, hence the 64-bit size. "-5" reads as -5 and " 2 " as 2, while "Oops" yields just its
  // first character.
  const struct {
    QString text;
    K kind;
    QString id;
    std::int64_t size;
    int chunks, chunk;
    QChar opt;
  } cases[] = {
      {EncodePrintAnnounce(kId, 245200, 3), K::Announce, kId, 245200, 3, 0, {}},
      {EncodePrintChunkRequest(kId, 7), K::ChunkRequest, kId, 0, 0, 7, {}},
      {EncodePrintEnd(kId, QLatin1Char('E')), K::End, kId, 0, 0, 0, QLatin1Char('E')},
      {EncodePrintAbort(), K::Abort, QString(), 0, 0, 0, {}},
      // What a peer may send instead: numbers that are not numbers, fields missing.
      {"|CRMFTP|" + kId + "|x|-|", K::Announce, kId, 0, 0, 0, {}},
      {"|CRMFTP|" + kId + "|-5| 2 |", K::Announce, kId, -5, 2, 0, {}},
      {"|CRMFTP|" + kId + "|99999999999|1|", K::Announce, kId, 99999999999LL, 1, 0, {}},
      {"|CSMFTP|" + kId + "|x|", K::ChunkRequest, kId, 0, 0, 0, {}},
      {"|CSMFTP|" + kId, K::ChunkRequest, kId, 0, 0, 0, {}},
      {"|ERFTP|" + kId + "||", K::End, kId, 0, 0, 0, {}},
      {"|ERFTP|" + kId + "|Oops|", K::End, kId, 0, 0, 0, QLatin1Char('O')},
      {"|AFTP|junk|", K::Abort, QString(), 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto w = ParsePrintWord(pieces(c.text));
    // A failure here ends the whole test, later rows included, because the lines below dereference
    // w.
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Kind, c.kind);
    EXPECT_EQ(w->IdFile, c.id);
    EXPECT_EQ(w->FileSize, c.size);
    EXPECT_EQ(w->NChunks, c.chunks);
    EXPECT_EQ(w->Chunk, c.chunk);
    EXPECT_EQ(w->Opt, c.opt);
  }
  for (const char* other : {"|CRMFTPX|a|1|1|", "|crmftp|a|1|1|", "|ImAlive|", "", "CRMFTP"})
    EXPECT_FALSE(ParsePrintWord(pieces(QString::fromLatin1(other)))) << other;
}

TEST(PrintCodec, ChunkPacketHasItsExactLayout) {
  // The length is passed because the data starts with a zero byte, where a plain literal would
  // end.
  const QByteArray data("\x00\xff%PDF\r\n", 8);
  const QString sum = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  const QByteArray packet = EncodePrintChunk(kId, 3, 12, data, sum);
  EXPECT_EQ(packet, QByteArray("q20261213010203456"
                               "003"
                               "012"
                               "000008") +
                        data + sum.toLatin1());
  // 18 + 3 + 3 + 6 = 30 header bytes, 8 of data and 32 of checksum make 70.
  EXPECT_EQ(packet.size(), PrintChunkHeaderSize + data.size() + 32);
  // The largest numbers the fields can carry, and the first ones they cannot.
  EXPECT_EQ(EncodePrintChunk(kId, 999, 999, QByteArray(999999, 'x'), sum).mid(18, 12), "999999999999");
  // 1000 needs four digits; the writer returns nothing rather than widen a field and shift all
  // that follows.
  EXPECT_TRUE(EncodePrintChunk(kId, 1000, 1000, data, sum).isEmpty());
  EXPECT_TRUE(EncodePrintChunk(kId, 1, 1, QByteArray(1000000, 'x'), sum).isEmpty());
  EXPECT_TRUE(EncodePrintChunk(kId, -1, 1, data, sum).isEmpty());
  EXPECT_TRUE(EncodePrintChunk(QStringLiteral("short"), 1, 1, data, sum).isEmpty());
}

TEST(PrintCodec, ChunkReaderTakesBackWhatTheWriterWrote) {
  // The literal is split because d, e and f are hex digits and would join the \x00 escape. The bar
  // and the zero byte must survive, since data is cut by length.
  const QByteArray data("abc|\x00" "def", 8);
  QString error;
  // "SUM" is no checksum of this data, yet it is read: the parser hands back the trailing bytes
  // without comparing them.
  const auto c = ParsePrintChunk(EncodePrintChunk(kId, 2, 5, data, QStringLiteral("SUM")), error);
  ASSERT_TRUE(c) << error.toStdString();
  EXPECT_EQ(c->IdFile, kId);
  EXPECT_EQ(c->Chunk, 2);
  EXPECT_EQ(c->NChunks, 5);
  EXPECT_EQ(c->Length, 8);
  EXPECT_EQ(c->Data, data);
  EXPECT_EQ(c->Checksum, "SUM");
}

TEST(PrintCodec, ChunkReaderRefusesCutPacketsAndZeroesBadNumbers) {
  const QByteArray header = kId.toUtf8() + "001002000004";
  // In "0x1+02-00004abcd" the fields are "0x1", "+02" and "-00004". Each reads as 0, signs being
  // refused here unlike in the words, so no data is taken and "abcd" becomes the checksum.
  const struct {
    QByteArray packet;
    const char* error;  // nullptr: read
    int chunk, count, length;
    QByteArray data;
    QString checksum;
  } cases[] = {
      {QByteArray(), "print chunk header cut short", 0, 0, 0, {}, {}},
      {header.left(29), "print chunk header cut short", 0, 0, 0, {}, {}},
      {header + "abc", "print chunk cut short", 0, 0, 0, {}, {}},
      {header + "abcd", nullptr, 1, 2, 4, "abcd", ""},
      {header + "abcdXY", nullptr, 1, 2, 4, "abcd", "XY"},
      {kId.toUtf8() + "0x1+02-00004abcd", nullptr, 0, 0, 0, "", "abcd"},
      {kId.toUtf8() + "001002999999" + "ab", "print chunk cut short", 0, 0, 0, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.packet.toStdString());
    QString error;
    const auto c = ParsePrintChunk(k.packet, error);
    // A refused packet leaves c empty, so the row ends before anything dereferences it.
    if (k.error) {
      EXPECT_FALSE(c);
      EXPECT_EQ(error, QString::fromLatin1(k.error));
      continue;
    }
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Chunk, k.chunk);
    EXPECT_EQ(c->NChunks, k.count);
    EXPECT_EQ(c->Length, k.length);
    EXPECT_EQ(c->Data, k.data);
    EXPECT_EQ(c->Checksum, k.checksum);
  }
}

}  // namespace
