// The clipboard pieces and chat messages byte for byte, in the form each peer version reads.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "QXTCClipboardCodec.h"

using namespace corvane::protocol;

namespace {

// Each value is cut down to one char, so byte strings with zeros inside can be spelled out; a
// plain C literal would end at the first zero.
QByteArray bytes(std::initializer_list<int> Values) {
  QByteArray out;
  for (int v : Values) out.append(char(v));
  return out;
}

// The rows sit on both sides of two version limits: 40301001 still gets UTF-8 and 40301002 gets
// UTF-16, 40504004 gets it whole and 40504005 in pieces. Decoding must choose by the same limits
// as encoding, or a peer reads the wrong form.
TEST(ClipboardCodec, TextTakesTheFormOfThePeersVersion) {
  const QString text = QString::fromUtf8("a\u00e9\U0001F600");
  const QByteArray utf8("a\xc3\xa9\xf0\x9f\x98\x80");
  // Low byte first. The emoji U+1F600 lies above U+FFFF, so it takes the surrogate pair D83D DE00,
  // written 3d d8 00 de.
  const QByteArray utf16 = bytes({'a', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde});
  const struct {
    int Version;
    QByteArray Wire;
    bool Pieced;
  } cases[] = {
      {0, utf8, false},
      {40301001, utf8, false},
      {40301002, utf16, false},
      {40504004, utf16, false},
      {40504005, utf16, true},
  };
  for (const auto& c : cases) {
    const auto t = EncodeClipboardText(c.Version, text);
    EXPECT_EQ(t.Bytes, c.Wire) << c.Version;
    EXPECT_EQ(t.Pieced, c.Pieced) << c.Version;
    EXPECT_EQ(DecodeClipboardText(c.Version, c.Wire), text) << c.Version;
  }
}

// Three bytes hold one whole UTF-16 unit, so 'b' is dropped. A lone surrogate is not valid text,
// yet it must pass both ways unchanged and not become a replacement character.
TEST(ClipboardCodec, Utf16DropsAnOddLastByteAndKeepsLoneSurrogates) {
  EXPECT_EQ(DecodeUtf16LE(bytes({'a', 0, 'b'})), "a");
  EXPECT_EQ(DecodeUtf16LE(QByteArray()), "");
  const QString lone(QChar(char16_t(0xd800)));
  EXPECT_EQ(EncodeUtf16LE(lone), bytes({0x00, 0xd8}));
  EXPECT_EQ(DecodeUtf16LE(bytes({0x00, 0xd8})), lone);
}

// The sizes stand on and just past each limit: 63001 bytes need a second piece for a single byte,
// and empty data has no piece at all, so its loop never runs.
TEST(ClipboardCodec, PiecesOfSixtyThreeThousandBytes) {
  const struct {
    qsizetype Size;
    qsizetype Pieces;
  } cases[] = {{0, 0}, {1, 1}, {63000, 1}, {63001, 2}, {126000, 2}, {126001, 3}};
  for (const auto& c : cases) {
    QByteArray data(c.Size, Qt::Uninitialized);
    // The pattern does not line up with the piece size: 63000 % 251 is 250, so the second piece
    // starts with another byte than the first, and a piece cut at the wrong offset shows in the
    // joined data.
    for (qsizetype i = 0; i < c.Size; ++i) data[i] = char(i % 251);
    ASSERT_EQ(ClipboardPieceCount(data), c.Pieces) << c.Size;
    QByteArray joined;
    for (qsizetype i = 0; i < c.Pieces; ++i) {
      bool last = false;
      const QByteArray piece = ClipboardPiece(data, i, last);
      // The last flag must be set on the final piece and on no earlier one.
      EXPECT_EQ(last, i + 1 == c.Pieces) << c.Size << " piece " << i;
      EXPECT_LE(piece.size(), kClipboardPieceBytes);
      EXPECT_FALSE(piece.isEmpty());
      joined += piece;
    }
    EXPECT_EQ(joined, data) << c.Size;
  }
}

TEST(ClipboardCodec, FileListAndChatKeepTheirBytes) {
  // A zero character ends each path and one more ends the list: 10 + 1 + 7 + 1 + 1 = 20
  // characters, which make 40 bytes on the wire.
  const QString list = QStringLiteral("/tmp/a.txt") + QChar(0) + QStringLiteral("./tmp/d") + QChar(0) + QChar(0);
  const QByteArray wire = EncodeClipboardFiles(list);
  ASSERT_EQ(wire.size(), list.size() * 2);
  EXPECT_EQ(wire.left(4), bytes({'/', 0, 't', 0}));
  EXPECT_EQ(wire.right(4), bytes({0, 0, 0, 0}));
  EXPECT_EQ(DecodeClipboardFiles(wire), list);
  const QString chat = QString::fromUtf8("ciao \u00e9");
  EXPECT_EQ(EncodeChatMessage(chat), QByteArray("ciao \xc3\xa9"));
  EXPECT_EQ(DecodeChatMessage(QByteArray("ciao \xc3\xa9")), chat);
}

}  // namespace
