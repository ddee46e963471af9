// The file-list codec on its own: the two packet forms byte for byte, and what its reader makes
// of what its writers wrote, for every list letter.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include "QXTCFileListCodec.h"

namespace {

TEST(FileListCodec, GoldenBytesOfOnePacketInEachForm) {
  const QStringList entries = {QStringLiteral("/srv/a b|3|/in"), QStringLiteral("./srv/\u00e9")};
  EXPECT_EQ(*FL_MakePack(entries, 'S'), QByteArray("2S/srv/a b|3|/in\r\n./srv/\xC3\xA9\r\n"));
  EXPECT_EQ(*FL_MakePack00(entries, 'R'), QByteArray("7R/srv/a b|3|/in#./srv/\xC3\xA9"));
  EXPECT_EQ(*FB_Command(QStringLiteral("DFile"), {QStringLiteral("./srv/x</srv/y")}),
            QStringLiteral("|DFile|./srv/x</srv/y|"));
}

TEST(FileListCodec, TheReaderReadsBackWhatTheWritersWrite) {
  const QStringList entries = {QStringLiteral("/home/u/"), QString(), QStringLiteral("F|\u00e9 x|1|32|5")};
  for (const char type : {'D', 'L', 'R', 'S'}) {
    for (const bool old : {false, true}) {
      SCOPED_TRACE(std::string(1, type) + (old ? " old" : " current"));
      const auto pack = old ? FL_MakePack00(entries, type) : FL_MakePack(entries, type);
      ASSERT_TRUE(pack);
      const auto read = FL_ReadPack(*pack);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->Old, old);
      EXPECT_EQ(read->Type, QLatin1Char(type));
      EXPECT_EQ(old ? FL_Entries00(read->Data) : FL_Lines(read->Data), entries);
    }
  }
}

}  // namespace
