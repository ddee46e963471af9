// The print file of either side: its chunks, their checks, ids and the saving of a received file.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "QXTCClass.h"

namespace {

constexpr int kChunk = TTFileToPrint::kPrintChunkSize;

QByteArray bytesOf(int n, quint32 seed = 1) {
  QByteArray b(n, '\0');
  QRandomGenerator gen(seed);
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(gen.bounded(256));
  return b;
}

QString md5Upper(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toUpper());
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  return path;
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrintFile, ChunkCountFollowsTheSize) {
  const struct {
    std::int64_t size;
    int chunks;
  } cases[] = {{0, 0}, {1, 1}, {kChunk - 1, 1}, {kChunk, 1}, {kChunk + 1, 2}, {TTFileToPrint::kMaxFileSize, 999},
               {TTFileToPrint::kMaxFileSize + 1, 1000}};
  for (const auto& c : cases) EXPECT_EQ(TTFileToPrint::ChunkCount(c.size), c.chunks) << c.size;
}

TEST(PrintFile, HostReadsItsFileInChunksWithTheirChecksums) {
  QTemporaryDir dir;
  const QByteArray data = bytesOf(kChunk + 1);
  const auto file = std::make_shared<TTFileToPrint>(nullptr, QString(), writeFile(dir, "a.pdf", data), 0, 0);
  ASSERT_TRUE(file->GetError().isEmpty());
  EXPECT_EQ(file->FileSize(), kChunk + 1);
  EXPECT_EQ(file->ChunkTot(), 2);
  EXPECT_TRUE(TTFileToPrint::IsValidId(file->Id())) << file->Id().toStdString();

  int size = 0, perc = 0;
  QString sum;
  EXPECT_EQ(file->GetChunk(1, size, sum, perc), data.left(kChunk));
  EXPECT_EQ(size, kChunk);
  EXPECT_EQ(sum, md5Upper(data.left(kChunk)));
  EXPECT_EQ(perc, 99);
  EXPECT_EQ(file->GetChunk(2, size, sum, perc), data.mid(kChunk));
  EXPECT_EQ(size, 1);
  EXPECT_EQ(perc, 100);
  for (const int outside : {0, -1, 3, 1000}) {
    EXPECT_TRUE(file->GetChunk(outside, size, sum, perc).isEmpty()) << outside;
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(sum.isEmpty());
  }
}

TEST(PrintFile, HostRefusesWhatIsNotAPrintFile) {
  QTemporaryDir dir;
  const QString target = writeFile(dir, "secret.txt", "secret");
  const QString link = dir.filePath("link.pdf");
  ASSERT_TRUE(QFile::link(target, link));
  QDir(dir.path()).mkdir("folder.pdf");
  const struct {
    QString name;
    QString error;
  } cases[] = {{QString(), "Void filename"},
               {link, "File " + link + " not exist"},
               {dir.filePath("folder.pdf"), "File " + dir.filePath("folder.pdf") + " not exist"},
               {dir.filePath("missing.pdf"), "File " + dir.filePath("missing.pdf") + " not exist"}};
  for (const auto& c : cases) {
    TTFileToPrint file(nullptr, QString(), c.name, 0, 0);
    EXPECT_EQ(file.GetError(), c.error);
    int size = 0, perc = 0;
    QString sum;
    EXPECT_TRUE(file.GetChunk(1, size, sum, perc).isEmpty());
  }
}

TEST(PrintFile, ControllerTakesOnlyTheNextChunkWithItsLengthAndExactChecksum) {
  const QByteArray data = bytesOf(2 * kChunk + 5);
  const QByteArray c1 = data.left(kChunk), c2 = data.mid(kChunk, kChunk), c3 = data.mid(2 * kChunk);
  {
    TTFileToPrint file(nullptr, "a20261213010203456", QString(), data.size(), 3);
    EXPECT_FALSE(file.WriteChunk(2, md5Upper(c2), kChunk, c2)) << "out of order";
    EXPECT_FALSE(file.WriteChunk(0, md5Upper(c1), kChunk, c1));
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_FALSE(file.Failed());
    EXPECT_TRUE(file.WriteChunk(1, md5Upper(c1), kChunk, c1));
    EXPECT_TRUE(file.WriteChunk(2, md5Upper(c2), kChunk, c2));
    EXPECT_TRUE(file.WriteChunk(3, md5Upper(c3), 5, c3));
    EXPECT_EQ(file.GetPosition(), 3);
    EXPECT_EQ(file.Data(), data);
    EXPECT_FALSE(file.WriteChunk(4, md5Upper(c3), 5, c3));
  }
  // Each of these fails its check: the position stays and the file is failed for good.
  const struct {
    const char* what;
    QString sum;
    int length;
    QByteArray bytes;
  } bad[] = {{"checksum in lower case", md5Upper(c1).toLower(), kChunk, c1},
             {"checksum of other data", md5Upper(c2), kChunk, c1},
             {"short chunk", md5Upper(c1.left(10)), 10, c1.left(10)},
             {"length field not the data's", md5Upper(c1), kChunk - 1, c1}};
  for (const auto& b : bad) {
    TTFileToPrint file(nullptr, "a20261213010203456", QString(), data.size(), 3);
    EXPECT_FALSE(file.WriteChunk(1, b.sum, b.length, b.bytes)) << b.what;
    EXPECT_EQ(file.GetPosition(), 0) << b.what;
    EXPECT_TRUE(file.Failed()) << b.what;
    EXPECT_FALSE(file.WriteChunk(1, md5Upper(c1), kChunk, c1)) << b.what;
    EXPECT_TRUE(file.Data().isEmpty()) << b.what;
  }
}

TEST(PrintFile, IdsAreEighteenLettersAndDigits) {
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(TTFileToPrint::IsValidId(TTFileToPrint::NewId()));
  const struct {
    const char* id;
    bool valid;
  } cases[] = {{"a20261213010203456", true}, {"Z99999999999999999", true}, {"../x", false},
               {"../../../../tmp/x1", false}, {"a2026121301020345", false}, {"a202612130102034567", false},
               {"a2026121301020345/", false}, {"a2026121301020345.", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(TTFileToPrint::IsValidId(c.id), c.valid) << c.id;
}

TEST(PrintFile, AReceivedFileIsSavedUnderANameOfThisComputer) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("Remote Printer");
  const QByteArray data = bytesOf(5000);
  QString error;
  const QString first = TTFileToPrint::SaveToFolder(folder, data, error);
  ASSERT_FALSE(first.isEmpty()) << error.toStdString();
  const QString second = TTFileToPrint::SaveToFolder(folder, "other", error);
  ASSERT_FALSE(second.isEmpty()) << error.toStdString();
  EXPECT_NE(first, second) << "a save never replaces another file";
  for (const QString& p : {first, second}) {
    EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(p).fileName().startsWith("Print_"));
    EXPECT_TRUE(p.endsWith(".pdf"));
    EXPECT_EQ(modeOf(p), 0600u);
  }
  EXPECT_EQ(modeOf(folder), 0700u);
  QFile f(first);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), data);
  EXPECT_TRUE(TTFileToPrint::SaveToFolder(QString(), data, error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
