/*
 * Reads version records back from files: the one built into this test program, one placed across a
 * read boundary, and none where the file lacks a record or doesn't exist.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "VersionRecord.h"

CORVANE_VERSION_RECORD(8, 1, 2, 3);

TEST(VersionRecord, ReadsTheRecordOfThisTestProgram) {
  auto v = corvane::platform::readFileVersion(QStringLiteral("/proc/self/exe"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->toString(), QStringLiteral("8.1.2.3"));
}

TEST(VersionRecord, FindsARecordAcrossTheReadBlockBoundaryAndNothingInPlainFiles) {
  QTemporaryDir dir;
  const QString withRecord = dir.filePath(QStringLiteral("lib.so"));
  QByteArray bytes((1 << 20) - 5, 'C');  // the magic straddles the first 1 MiB block
  // Five bytes, CVVER, end the first block and REC opens the next. The filler is the magic's own
  // first letter, so the search also meets many false starts.
  bytes += QByteArray("CVVERREC", 8);
  // Four 32-bit numbers, lowest byte first: 0, 1, 0, 0 is 256.
  const char numbers[16] = {7, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 9, 0, 0, 0};
  bytes += QByteArray(numbers, 16);
  QFile f(withRecord);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  auto v = corvane::platform::readFileVersion(withRecord);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->toString(), QStringLiteral("7.2.256.9"));

  const QString plain = dir.filePath(QStringLiteral("plain"));
  QFile g(plain);
  ASSERT_TRUE(g.open(QIODevice::WriteOnly));
  // Seven of the magic's eight letters must not count as a match.
  g.write("CVVERRE no record here");
  g.close();
  EXPECT_FALSE(corvane::platform::readFileVersion(plain).has_value());
  EXPECT_FALSE(corvane::platform::readFileVersion(dir.filePath(QStringLiteral("missing"))).has_value());
}
