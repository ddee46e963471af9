// Transfer records: chunk reading and writing, ten-chunk groups, bounds, names; the registries.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "QXTCFileControl.h"
#include "QXTCFilesControl.h"
#include "QXTCUtils.h"
#include "SharedMemory.h"
#include "TempRoot.h"

namespace {

// Small chunks keep the numbers easy to follow: a group of ten chunks is 1000 bytes.
constexpr int kChunk = 100;

// The i / 97 term shifts the sequence every 97 bytes, so it does not simply repeat after 256 bytes
// and a chunk stored at the wrong offset shows. With seed 1, byte 0 is 7 and byte 1 is 38.
QByteArray Pattern(qsizetype n, int seed = 1) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + seed * 7 + i / 97) & 0xFF);
  return b;
}

// toHex() gives lower case, but the records compare checksums letter by letter in upper case,
// hence toUpper().
QString Md5(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex()).toUpper();
}

// Returns void because ASSERT_TRUE needs it, and a failure ends only this helper, not the calling
// test. The file is flushed and closed on return, so a record can open it at once.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

class FileRecords : public ::testing::Test {
 protected:
  // Describes a file on this side: FileName is the real path and Local is set. The id is a fixed
  // 32-character value because these tests use one sending record at a time.
  TFileControlParams Sending(const QString& path) {
    TFileControlParams p;
    p.ChunkSize = kChunk;
    p.IdDesktopControl = "111111111";
    p.IdFromTo = "222222222";
    p.FileName = path;
    p.Id = "0123456789ABCDEF0123456789ABCDEF";
    p.Local = true;
    p.DeviceSource = "PC";
    return p;
  }
  // Here FileName is the name as the peer gives it and DestPath is the local folder. All records
  // of a test share one temp folder, so two with the same parameters meet the same part file.
  TFileControlParams Receiving(const QString& name, const QString& folder) {
    TFileControlParams p;
    p.ChunkSize = kChunk;
    p.IdDesktopControl = "111111111";
    p.IdFromTo = "222222222";
    p.FileName = name;
    p.DestPath = folder;
    p.TempPath = dir.path() + "/temp/";
    p.DeviceSource = "PC";
    p.DeviceDest = "PC";
    return p;
  }
  QTemporaryDir dir;
};

TEST_F(FileRecords, ChunkCountsAndLastChunkFollowTheSize) {
  // `last` is what GetLastChunkSize() reports and `lastRead` what reading that chunk returns. They
  // differ for an exact multiple: 300 bytes give 3 chunks with a reported last size of 0, yet
  // chunk 3 reads 100 bytes. A single full chunk reports 100.
  struct Case {
    qsizetype size;
    int chunks;
    int last;
    int lastRead;
  };
  const Case cases[] = {{0, 1, 0, 0}, {1, 1, 1, 1}, {kChunk, 1, kChunk, kChunk}, {kChunk + 1, 2, 1, 1},
                        {3 * kChunk, 3, 0, kChunk}};
  for (const auto& c : cases) {
    const QString path = dir.path() + "/f" + QString::number(c.size);
    const QByteArray data = Pattern(c.size);
    WriteFile(path, data);
    TFileControl rec(Sending(path));
    EXPECT_EQ(rec.GetTotalChunks(), c.chunks) << c.size;
    EXPECT_EQ(rec.GetLastChunkSize(), c.last) << c.size;
    QByteArray buf;
    int raw = 0;
    QString err;
    const int n = rec.GetChunk(buf, c.chunks, raw, err, QString(), QString());
    EXPECT_EQ(n, c.lastRead) << c.size;
    EXPECT_EQ(buf, data.mid((c.chunks - 1) * kChunk)) << c.size;
    // Chunk numbers run from 1 to the total, and those outside return 0. The one chunk of an empty
    // file also returns 0, so the return value alone does not tell a refusal from an empty read.
    EXPECT_EQ(rec.GetChunk(buf, c.chunks + 1, raw, err, QString(), QString()), 0);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(rec.GetChunk(buf, 0, raw, err, QString(), QString()), 0);
  }
}

TEST_F(FileRecords, SendingRecordReadsAFileReachedThroughALink) {
  const QByteArray data = Pattern(kChunk + 9);
  WriteFile(dir.path() + "/real", data);
  ASSERT_TRUE(QFile::link(dir.path() + "/real", dir.path() + "/link"));
  auto p = Sending(dir.path() + "/link");
  p.CalculateCheckSum = true;
  TFileControl rec(p);
  EXPECT_FALSE(rec.GetFileLocked());
  EXPECT_EQ(rec.GetChecksum(), Md5(data));
  QByteArray buf;
  int raw = 0;
  QString err;
  // The file has 109 bytes, so chunk 2 holds the 9 left after the first 100. Checksum and data
  // must both come from the link's target.
  EXPECT_EQ(rec.GetChunk(buf, 2, raw, err, QString(), QString()), 9);
  EXPECT_EQ(buf, data.mid(kChunk));
}

TEST_F(FileRecords, ZlibChunkRoundTripsAndTenChunkGroupMatchSkips) {
  const QString path = dir.path() + "/src";
  const QByteArray data = Pattern(25 * kChunk + 7);
  WriteFile(path, data);
  TFileControl rec(Sending(path));
  QByteArray buf;
  int raw = 0;
  QString err;
  const int n = rec.GetChunk(buf, 2, raw, err, QString(), "ZLIB");
  ASSERT_GT(n, 0);
  // With "ZLIB" the return value is the packed length, while `raw` gives the 100 bytes the chunk
  // has when unpacked.
  EXPECT_EQ(raw, kChunk);
  EXPECT_EQ(*UT_ZDecompressBytes(buf, kChunk), data.mid(kChunk, kChunk));

  // A matching group answers minus its size and leaves the buffer alone; the last group only
  // counts the bytes up to the end.
  buf = "untouched";
  // Chunk 11 opens the group of chunks 11 to 20, bytes 1000 to 1999, so the match answers -1000.
  // The file has 2507 bytes, so the group from chunk 21 covers only 507 and answers -507.
  EXPECT_EQ(rec.GetChunk(buf, 11, raw, err, Md5(data.mid(10 * kChunk, 10 * kChunk)), QString()), -10 * kChunk);
  EXPECT_EQ(buf, QByteArray("untouched"));
  EXPECT_EQ(rec.GetChunk(buf, 21, raw, err, Md5(data.mid(20 * kChunk)), QString()), -(5 * kChunk + 7));
  // One changed byte in the group: the chunk is sent.
  QByteArray changed = data.mid(10 * kChunk, 10 * kChunk);
  // Byte 555 of the group lies in chunk 16. Chunk 11 itself is unchanged, but it is sent all the
  // same because the sum covers the whole group.
  changed[555] = static_cast<char>(changed[555] ^ 1);
  EXPECT_EQ(rec.GetChunk(buf, 11, raw, err, Md5(changed), QString()), kChunk);
  // The same sum in lower case is another sum: the chunk is sent.
  EXPECT_EQ(rec.GetChunk(buf, 11, raw, err, Md5(data.mid(10 * kChunk, 10 * kChunk)).toLower(), QString()), kChunk);
  // A range that starts beyond the data is the checksum of no bytes.
  EXPECT_EQ(rec.GetChechsumSet(40), Md5(QByteArray()));
}

TEST_F(FileRecords, ReceivingRecordRefusesChunksThatDoNotFit) {
  TFileControl rec(Receiving("C:\\x\\name.bin", dir.path() + "/dst"));
  ASSERT_FALSE(rec.GetPathRefused());
  EXPECT_EQ(rec.GetFileName(), dir.path() + "/dst/name.bin");
  // The size comes first because the chunk count is checked against it: 205 bytes need chunks of
  // 100, 100 and 5. Refused sizes and counts leave the accepted ones in force, as the writes below
  // show.
  ASSERT_TRUE(rec.SetSize(2 * kChunk + 5));
  EXPECT_FALSE(rec.SetTotalChunks(2));     // the size needs 3
  EXPECT_FALSE(rec.SetTotalChunks(1000));  // a count that does not fit the size
  ASSERT_TRUE(rec.SetTotalChunks(3));
  EXPECT_FALSE(rec.SetSize(-1));
  EXPECT_FALSE(rec.SetSize(FT_MaxFileSize + 1));

  const QByteArray data = Pattern(2 * kChunk + 5);
  struct Case {
    const char* name;
    QByteArray buff;
    int chunk;
    QString mode;
    int want;
  };
  // All cases run in this order on one record, so the refused writes must leave no mark that the
  // valid ones would trip over. The wrong-length stream unpacks to 97 bytes and the bomb to 5000
  // where 100 are due. Chunk 4 lies just past the last number, 3.
  const Case cases[] = {
      {"short", data.left(kChunk - 1), 1, "", 0},
      {"long", data.left(kChunk + 1), 1, "", 0},
      {"empty", QByteArray(), 1, "", 0},
      {"beyond the file", data.left(5), 4, "", 0},
      {"number 0", data.left(kChunk), 0, "", 0},
      {"not zlib", data.left(kChunk), 1, "ZLIB", 0},
      {"zlib of the wrong length", *UT_ZCompressBytes(data.left(kChunk - 3)), 1, "ZLIB", 0},
      {"zlib bomb", *UT_ZCompressBytes(QByteArray(50 * kChunk, 'a')), 1, "ZLIB", 0},
      {"unknown mode", data.left(kChunk), 1, "LZMA", 0},
      {"raw", data.left(kChunk), 1, "", kChunk},
      {"zlib", *UT_ZCompressBytes(data.mid(kChunk, kChunk)), 2, "ZLIB", kChunk},
      {"raw last", data.mid(2 * kChunk), 3, "NCOMP", 5},
      {"again", data.mid(2 * kChunk), 3, "NCOMP", 5},
  };
  // WriteChunk answers with the unpacked number of bytes stored, so the packed chunk 2 also gives
  // 100. A repeated chunk is accepted again with its full length.
  for (const auto& c : cases) EXPECT_EQ(rec.WriteChunk(c.buff, c.chunk, c.mode), c.want) << c.name;
  EXPECT_EQ(rec.GetReceivedChunks(), 3);  // the repeated chunk counts once
  EXPECT_TRUE(rec.IsChunkReceived(3));
  EXPECT_FALSE(rec.IsChunkReceived(0));
  EXPECT_FALSE(rec.IsChunkReceived(4));
  EXPECT_EQ(rec.CalculateReceivedFileChecksum(), Md5(data));
  rec.ReleaseFile(true);
  QFile part(rec.GetTempFileName());
  ASSERT_TRUE(part.open(QIODevice::ReadOnly));
  EXPECT_EQ(part.readAll(), data);
  // The part file must not be readable by the group or by others, nor writable by others.
  EXPECT_EQ(part.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup), 0);
}

// The table of received chunks is kept as runs: every order of arrival counts each chunk once
// and knows exactly which are there.
TEST_F(FileRecords, ChunksArrivingInAnyOrderAreEachCountedOnce) {
  const QByteArray data = Pattern(7 * kChunk);
  // The orders grow one run upwards, grow it downwards, fill gaps between single chunks, and mix
  // in repeats. In the last one, 4, 1, 7 make three runs, 3 joins 1-2 to 4, and 5 joins everything
  // into 1-7.
  const std::vector<std::vector<int>> orders = {
      {1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1}, {2, 4, 6, 1, 3, 5, 7}, {4, 1, 7, 4, 2, 6, 1, 3, 5}};
  for (const auto& order : orders) {
    TFileControl rec(Receiving("name.bin", dir.path() + "/dst"));
    ASSERT_TRUE(rec.SetSize(data.size()));
    ASSERT_TRUE(rec.SetTotalChunks(7));
    std::set<int> got;
    for (int n : order) {
      rec.WriteChunk(data.mid((n - 1) * kChunk, kChunk), n, "");
      got.insert(n);
      EXPECT_EQ(rec.GetReceivedChunks(), static_cast<int>(got.size()));
      // Numbers 0 and 8 lie just outside the file and must never count as received, even when a
      // run touches chunk 1 or 7.
      for (int k = 0; k <= 8; ++k) EXPECT_EQ(rec.IsChunkReceived(k), got.count(k) == 1) << k;
    }
    EXPECT_EQ(rec.CalculateReceivedFileChecksum(), Md5(data));
    // The next round uses the same name and temp folder and must not start from this round's part
    // file.
    QFile::remove(rec.GetTempFileName());
  }
}

TEST_F(FileRecords, PeerNamesAndFoldersStayInsideTheTarget) {
  struct Case {
    QString name, folder, device;
    bool refused;
  };
  const QString d = dir.path() + "/dst";
  // The name is cut at the separators of the source device, and what remains must be a real file
  // name: "C:\a\.." leaves "..", and "/etc/" leaves nothing. The folder must be absolute and free
  // of "." and ".." parts.
  const Case cases[] = {
      {"ok.txt", d, "PC", false},
      {"C:\\Users\\a\\ok.txt", d, "PC", false},
      {"/home/a/ok.txt", d, "LNX", false},
      {"..", d, "PC", true},
      {"C:\\a\\..", d, "PC", true},
      {"/etc/", d, "LNX", true},
      {"dir\\..\\x", d, "LNX", true},  // a "\" stays in a name from another device: refused
      {"ok.txt", d + "/../../etc", "PC", true},
      {"ok.txt", "relative/dir", "PC", true},
      {"ok.txt", d + "/./x", "PC", true},
  };
  for (const auto& c : cases) {
    auto p = Receiving(c.name, c.folder);
    p.DeviceSource = c.device;
    TFileControl rec(p);
    EXPECT_EQ(rec.GetPathRefused(), c.refused) << c.name.toStdString() << " in " << c.folder.toStdString();
    if (!c.refused) {
      EXPECT_TRUE(rec.GetFileName().startsWith(d + "/"));
    }
  }
  // A destination that is a link is never written through.
  QDir().mkpath(d);
  // The link points to a file that does not exist. A plain existence check follows the link and
  // would report nothing there, so the record has to look at the link itself.
  ASSERT_TRUE(QFile::link(dir.path() + "/outside", d + "/link.txt"));
  TFileControl linked(Receiving("link.txt", d));
  EXPECT_TRUE(linked.GetPathRefused());
}

TEST_F(FileRecords, GroupFromLocalCopyMarksOnlyChunksUpToTheEnd) {
  const QString d = dir.path() + "/dst";
  QDir().mkpath(d);
  const QByteArray data = Pattern(13 * kChunk + 3);
  WriteFile(d + "/same.bin", data);  // the destination already holds the file
  TFileControl rec(Receiving("same.bin", d));
  ASSERT_TRUE(rec.GetFileExist());
  ASSERT_TRUE(rec.SetSize(data.size()));
  ASSERT_TRUE(rec.SetTotalChunks(14));
  EXPECT_EQ(rec.GetChechsumSet(1), Md5(data.left(10 * kChunk)));
  EXPECT_EQ(rec.WriteFileSetChunkFromLocal(1), 10 * kChunk);
  EXPECT_EQ(rec.GetReceivedChunks(), 10);
  // The file has 1303 bytes in 14 chunks. The second group therefore copies 303 bytes and marks
  // chunks 11 to 14, not 11 to 20.
  EXPECT_EQ(rec.WriteFileSetChunkFromLocal(11), 3 * kChunk + 3);
  EXPECT_EQ(rec.GetReceivedChunks(), 14);
  // A group that starts past the last chunk copies nothing and marks nothing.
  EXPECT_EQ(rec.WriteFileSetChunkFromLocal(15), 0);
  EXPECT_EQ(rec.CalculateReceivedFileChecksum(), Md5(data));
}

TEST_F(FileRecords, EmptyFileTakesOneEmptyChunk) {
  TFileControl rec(Receiving("empty", dir.path() + "/dst"));
  ASSERT_TRUE(rec.SetSize(0));
  ASSERT_TRUE(rec.SetTotalChunks(1));
  // Both writes return 0, the refused one and the valid empty one, so only the count of received
  // chunks tells them apart. Without that one empty chunk the file would never count as complete.
  EXPECT_EQ(rec.WriteChunk("x", 1, QString()), 0);
  EXPECT_EQ(rec.GetReceivedChunks(), 0);
  EXPECT_EQ(rec.WriteChunk(QByteArray(), 1, QString()), 0);
  EXPECT_EQ(rec.GetReceivedChunks(), 1);
}

TEST_F(FileRecords, SetSizeCutsALongerPartFile) {
  auto p = Receiving("cut.bin", dir.path() + "/dst");
  QDir().mkpath(p.TempPath);
  {
    // The inner scope ends the first record, leaving a part file of 300 bytes, before the second
    // record opens the same one.
    TFileControl first(p);
    ASSERT_TRUE(first.SetSize(3 * kChunk));
    ASSERT_TRUE(first.SetTotalChunks(3));
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(first.WriteChunk(Pattern(kChunk, i), i, QString()), kChunk);
  }
  TFileControl second(p);
  EXPECT_TRUE(second.GetTempFileExist());
  ASSERT_TRUE(second.SetSize(kChunk + 1));
  // The second size is 101 bytes, so the old tail must be gone. The file is released first so that
  // its size on disk is final.
  second.ReleaseFile(true);
  EXPECT_EQ(QFileInfo(second.GetTempFileName()).size(), kChunk + 1);
}

TEST_F(FileRecords, ClipboardFileGoesIntoTheTwoSharedMapsOnly) {
  corvane::test::TempRoot root;
  auto p = Receiving("clip.bin", QString());
  p.OnClipboard = true;
  p.FileSize = 2 * kChunk + 3;
  p.Id = "00112233445566778899AABBCCDDEEFF";
  {
    // Without the maps of the pasting program nothing can be stored.
    TFileControl missing(p);
    ASSERT_TRUE(missing.SetTotalChunks(3));
    EXPECT_EQ(missing.WriteChunk(Pattern(kChunk), 1, "NCOMP"), 0);
  }
  // The maps are named after the record's id with "F" for the data and "C" for the lengths. They
  // stand before the record writes its first chunk. Six bytes of lengths are two for each of the
  // three chunks.
  auto data = corvane::platform::SharedMemory::create("Local\\" + p.Id + "F", p.FileSize);
  auto lengths = corvane::platform::SharedMemory::create("Local\\" + p.Id + "C", 6);
  ASSERT_TRUE(data && lengths);
  TFileControl rec(p);
  ASSERT_TRUE(rec.SetTotalChunks(3));
  const QByteArray content = Pattern(p.FileSize, 5);
  // The last chunk is written first and packed: it must be unpacked and land at offset 200 of the
  // data map, with 3 as its stored length.
  EXPECT_EQ(rec.WriteChunk(*UT_ZCompressBytes(content.mid(2 * kChunk)), 3, "ZLIB"), 3);
  EXPECT_EQ(rec.WriteChunk(content.left(kChunk), 1, "NCOMP"), kChunk);
  EXPECT_EQ(rec.WriteChunk(content.mid(kChunk, kChunk), 2, "NCOMP"), kChunk);
  EXPECT_EQ(QByteArray(static_cast<const char*>(data->data()), p.FileSize), content);
  const auto* len = static_cast<const unsigned char*>(lengths->data());
  // Each length is two bytes, low byte first. Chunk 1 uses bytes 0 and 1, chunk 3 uses bytes 4 and
  // 5.
  EXPECT_EQ(len[0] | (len[1] << 8), kChunk);
  EXPECT_EQ(len[4] | (len[5] << 8), 3);
  EXPECT_TRUE(rec.GetTempFileName().isEmpty());
}

TEST(FileRegistries, KeyedByFileIdInInsertionOrder) {
  auto make = [](const QString& name) {
    TFileControlParams p;
    p.FileName = name;
    p.IdDesktopControl = "1";
    p.IdFromTo = "2";
    p.Local = true;
    // The id depends only on the name, so the two records made from "a" share one id and yet are
    // different objects.
    p.Id = QString(name).leftJustified(32, 'A');
    return std::make_shared<TFileControl>(p);
  };
  TFilesControl reg;
  auto a = make("a"), b = make("b"), a2 = make("a");
  reg.AddOrReplace(a);
  reg.AddOrReplace(b);
  reg.AddOrReplace(a2);
  EXPECT_EQ(reg.Count(), 2);
  auto all = reg.ToArray();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], a2);  // replaced in place
  EXPECT_EQ(all[1], b);
  bool called = false;
  // An unknown id gives false, and the callback is not run, so callers need no null check inside
  // it.
  EXPECT_FALSE(reg.WithFileControl("missing", [&](const auto&) { called = true; }));
  EXPECT_FALSE(called);
  // Removing is answered with true once. A second removal and a null record both give false.
  EXPECT_TRUE(reg.Remove(b));
  EXPECT_FALSE(reg.Remove(b));
  EXPECT_FALSE(reg.Remove(nullptr));
}

}  // namespace
