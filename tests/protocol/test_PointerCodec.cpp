// The host's pointer texts: the position text and the cursor pack, byte for byte as the
// host writes them, and how the controller reads them back.

#include <gtest/gtest.h>

#include <QByteArray>

#include "QXTCPointerCodec.h"

using namespace corvane::protocol;

namespace {

TEST(PointerCodec, PositionTextBytes) {
  const struct {
    QString Text;
    QByteArray Bytes;
  } rows[] = {
      {EncodePointerPosition(QPoint(0, 100), QStringLiteral("OCR_NORMAL"), true, false, true),
       "|Mouse|Position|0|100|OCR_NORMAL|GUI|0|0|1|1|"},
      {EncodePointerPosition(QPoint(-3, 7), QStringLiteral("OCR_HAND"), false, true, true),
       "|Mouse|Position|-3|7|OCR_HAND|NoGUI|0|1|1|1|"},
      {EncodePointerPosition(QPoint(50, 120), QStringLiteral("CUSTOM"), true, false, false),
       "|Mouse|Position|50|120|CUSTOM|GUI|0|0|0|1|"},
      {EncodePointerPosition(QPoint(1, 2), QString(), false, false, false), "|Mouse|Position|1|2||NoGUI|0|0|0|1|"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.Text.toUtf8(), r.Bytes);
}

TEST(PointerCodec, ReaderTakesWhatTheHostWrites) {
  const auto p = ParsePointerPosition(EncodePointerPosition(QPoint(-3, 7), QStringLiteral("OCR_IBEAM"), false, true,
                                                            true));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Position, QPoint(-3, 7));
  EXPECT_EQ(p->Name, QStringLiteral("OCR_IBEAM"));
  EXPECT_EQ(p->Gui, false);
  EXPECT_EQ(p->AltKeyboard, false);
  EXPECT_EQ(p->CapsLock, true);
  EXPECT_EQ(p->ShellRunning, true);
  EXPECT_TRUE(p->AlphaCursor);
}

TEST(PointerCodec, ReaderOfShortAndOddTexts) {
  using B = std::optional<bool>;
  const struct {
    const char* Text;
    bool Read;
    QPoint At;
    const char* Name;
    B Gui, Alt, Caps;
    bool Alpha;
  } rows[] = {
      // Fields a text leaves out are not read; the empty text after a closing bar is a field.
      {"|Mouse|Position|1|2||NoGUI", true, {1, 2}, "", false, {}, {}, false},
      {"|Mouse|Position|1|2||NoGUI|", true, {1, 2}, "", false, false, {}, false},
      {"|Mouse|Position|7|8|OCR_NORMAL||0", true, {7, 8}, "OCR_NORMAL", {}, false, {}, false},
      // Caps lock from an empty last field.
      {"|Mouse|Position|5|6|CUSTOM|GUI|1|", true, {5, 6}, "CUSTOM", true, true, false, false},
      {"|Mouse|Position|30|40|OCR_IBEAM|NoGUI|1|1|0|1|", true, {30, 40}, "OCR_IBEAM", false, true, true, true},
      // Coordinates that are no numbers read as 0; an unknown desktop word is none.
      {"|Mouse|Position|x| 9 |OCR_NO|Desk", true, {0, 9}, "OCR_NO", {}, {}, {}, false},
      {"|Mouse|Other|1|1|OCR_IBEAM|NoGUI|1|1|", false, {}, "", {}, {}, {}, false},
      {"|Key|Position|1|1|", false, {}, "", {}, {}, {}, false},
      {"", false, {}, "", {}, {}, {}, false},
  };
  for (const auto& r : rows) {
    const auto p = ParsePointerPosition(QString::fromUtf8(r.Text));
    ASSERT_EQ(p.has_value(), r.Read) << r.Text;
    if (!p) continue;
    EXPECT_EQ(p->Position, r.At) << r.Text;
    EXPECT_EQ(p->Name, QString::fromUtf8(r.Name)) << r.Text;
    EXPECT_EQ(p->Gui, r.Gui) << r.Text;
    EXPECT_EQ(p->AltKeyboard, r.Alt) << r.Text;
    EXPECT_EQ(p->CapsLock, r.Caps) << r.Text;
    EXPECT_EQ(p->AlphaCursor, r.Alpha) << r.Text;
  }
}

TEST(PointerCodec, CursorPackBytes) {
  const QByteArray png("\x89PNG\r\n", 6);
  EXPECT_EQ(EncodeCursorPack(QStringLiteral("CUSTOM"), 0x0102, 16, png),
            QByteArray("CUSTOM\x01\x02\x00\x10\x89PNG\r\n", 16));
  // A hot spot keeps its low 16 bits.
  EXPECT_EQ(EncodeCursorPack(QStringLiteral("CUSTOM"), 0x12345, -1, png).mid(6, 4), QByteArray("\x23\x45\xff\xff", 4));
}

TEST(PointerCodec, CursorPackReader) {
  const QByteArray png("\x89PNG", 4);
  const auto pack = DecodeCursorPack(EncodeCursorPack(QStringLiteral("CUSTOM"), 300, 7, png));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->Name, QStringLiteral("CUSTOM"));
  EXPECT_EQ(pack->xHotspot, 300);
  EXPECT_EQ(pack->yHotspot, 7);
  EXPECT_EQ(pack->Png, png);
  // Ten bytes carry no image; the eleventh is the first byte of one.
  EXPECT_FALSE(DecodeCursorPack(QByteArray("CUSTOM\0\1\0\2", 10)));
  const auto one = DecodeCursorPack(QByteArray("CUSTOM\0\1\0\2X", 11));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Png, QByteArray("X"));
  EXPECT_EQ(one->xHotspot, 1);
  EXPECT_EQ(one->yHotspot, 2);
}

}  // namespace
