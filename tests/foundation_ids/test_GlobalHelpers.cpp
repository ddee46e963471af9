// Program-wide helper routines: embedded files, lock tests, clipboard, small conversions and
// the bitmap helpers of the history screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "IdsTestSupport.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace {

// An unreadable or missing file gives an empty array, the same as an empty file; the comparisons
// with the non-empty kPayload still tell a failed extraction from a good one.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a failed
// open ends only the helper while the calling test runs on. The bytes reach the disk when f goes
// out of scope and closes.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The inode number tells a replaced file from a rewritten one: renaming a new file over the name
// changes it, while writing into the existing file keeps it. 0 stands for a failed stat.
ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Has to equal the embedded resource DATA byte for byte, because the extraction tests compare the
// written file with it. Its length, 20 bytes, also serves to build a stale file of the same size.
const QByteArray kPayload("embedded payload v1\n");

// ---------------------------------------------------------------------------------------
// GF_ExtractResource

class ExtractResource : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  // Initialised from root, so it must stay declared after it. The slash at the end is needed
  // because the tests append file names directly.
  QString folder = root.path() + QStringLiteral("/out/");
  void SetUp() override { QDir().mkpath(folder); }
};

TEST_F(ExtractResource, WritesTheResourceOnce) {
  ASSERT_TRUE(GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("payload.bin"), folder));
  EXPECT_EQ(readFile(folder + QStringLiteral("payload.bin")), kPayload);
  // Only the file itself is left behind, and nobody else may write it.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("payload.bin")});
  const auto perms = QFile::permissions(folder + QStringLiteral("payload.bin"));
  EXPECT_FALSE(perms & QFileDevice::WriteOther);
}

TEST_F(ExtractResource, LeavesAnIdenticalFileUntouched) {
  const QString target = folder + QStringLiteral("payload.bin");
  ASSERT_TRUE(GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("payload.bin"), folder));
  const ino_t before = inodeOf(target);
  // A running process may have this file mapped: an identical file is not even reopened for writing.
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0444), 0);
  const QDateTime modified = QFileInfo(target).lastModified();
  ASSERT_TRUE(GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("payload.bin"), folder));
  // The two checks catch different mistakes: a new inode would mean the file was swapped for a
  // fresh copy, a new modification time that it was rewritten in place. The chmod above does not
  // disturb them, as it leaves both values alone.
  EXPECT_EQ(inodeOf(target), before);
  EXPECT_EQ(QFileInfo(target).lastModified(), modified);
  // The owner's write bit was taken away above; finding it back would mean the routine had
  // replaced the file or changed its mode despite equal content.
  EXPECT_EQ(QFile::permissions(target) & QFileDevice::WriteOwner, 0);
}

TEST_F(ExtractResource, ReplacesADifferentFileInOneStep) {
  const QString target = folder + QStringLiteral("payload.bin");
  writeFile(target, QByteArray("old content of another length"));
  // A reader that has the old file open keeps reading the old content.
  QFile reader(target);
  // Opened but not read yet: the bytes are fetched only after the extraction, so an implementation
  // that truncated and rewrote the file in place would show up in the readAll below.
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
  // The open reader keeps the old inode alive, so the file system cannot hand the same number to
  // the new file and the EXPECT_NE further down is reliable.
  const ino_t before = inodeOf(target);
  ASSERT_TRUE(GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("payload.bin"), folder));
  EXPECT_EQ(readFile(target), kPayload);
  EXPECT_NE(inodeOf(target), before);
  EXPECT_EQ(reader.readAll(), QByteArray("old content of another length"));
  // Same length, other bytes: still replaced.
  writeFile(target, QByteArray(kPayload.size(), 'x'));
  ASSERT_TRUE(GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("payload.bin"), folder));
  EXPECT_EQ(readFile(target), kPayload);
}

// Two kinds of failure are kept apart: a resource name that is not embedded raises
// std::runtime_error, while a target that cannot be written is reported through the return value.
TEST_F(ExtractResource, MissingResourceRaisesAndWriteErrorsDoNot) {
  EXPECT_THROW(GF_ExtractResource(QStringLiteral("NOSUCH"), QStringLiteral("x.bin"), folder), std::runtime_error);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("x.bin")));
  // A folder that does not exist: logged, reported as false, not raised.
  bool result = true;
  EXPECT_NO_THROW(result = GF_ExtractResource(QStringLiteral("DATA"), QStringLiteral("x.bin"),
                                              folder + QStringLiteral("missing/")));
  // result started as true, so false can only come from the call itself; had it thrown, the
  // variable would have kept its first value.
  EXPECT_FALSE(result);
}

// ---------------------------------------------------------------------------------------
// Lock tests

class FileLock : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  QString file = root.path() + QStringLiteral("/locked.dat");
  // -1 means that no lock is held, and TearDown then has nothing to close.
  int holder = -1;
  void SetUp() override { writeFile(file, QByteArray(100000, 'a')); }
  void TearDown() override {
    // Closing the only descriptor of this open file description also drops its flock, so no
    // explicit unlock is needed.
    if (holder >= 0) ::close(holder);
  }
  // Another holder of the file (its own open file description, as another process has).
  void hold(int kind) {
    // flock locks belong to the open file description, so a second open conflicts with the
    // routine's own attempt even inside one process. Read-only access is enough for LOCK_EX as
    // well.
    holder = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes a lock that cannot be had fail the assertion at once instead of hanging the
    // test run.
    ASSERT_EQ(::flock(holder, kind | LOCK_NB), 0);
  }
};

TEST_F(FileLock, FreeMissingAndEmptyNamesAreNotLocked) {
  EXPECT_FALSE(GF_IsFileLocked(file, false));
  EXPECT_FALSE(GF_IsFileLocked(file, true));
  EXPECT_FALSE(GF_IsFileLocked(root.path() + QStringLiteral("/none"), false));
  EXPECT_FALSE(GF_IsFileLocked(QString(), false));
}

// Shared flocks coexist, so a reader does not keep another reader out: with true as second
// argument the file counts as free, with false the mere presence of a holder counts as locked.
TEST_F(FileLock, SharedReaderLocksOnlyWithoutTheReadableCheck) {
  hold(LOCK_SH);
  EXPECT_TRUE(GF_IsFileLocked(file, false));
  EXPECT_FALSE(GF_IsFileLocked(file, true));
}

TEST_F(FileLock, ExclusiveHolderLocksEitherWay) {
  hold(LOCK_EX);
  EXPECT_TRUE(GF_IsFileLocked(file, false));
  EXPECT_TRUE(GF_IsFileLocked(file, true));
}

TEST_F(FileLock, WaitReturnsAtOnceForMissingOrFreeFilesAndGivesUpAfterItsRounds) {
  QElapsedTimer watch;
  watch.start();
  GF_WaitFileUnlocked(root.path() + QStringLiteral("/none"), 3);
  GF_WaitFileUnlocked(file, 3);
  // Both calls together must stay well below the length of one waiting round, which proves that
  // neither of them slept for a round first.
  EXPECT_LT(watch.elapsed(), 500);
  // Taken before the watch restarts, so only the waiting is timed. Nothing releases the lock
  // during the call, so all rounds have to run out.
  hold(LOCK_EX);
  watch.restart();
  GF_WaitFileUnlocked(file, 3);
  // Three rounds come to about three seconds, one second each; the lower bound leaves 100 ms for
  // timer tolerance, the upper one leaves room for a loaded machine.
  EXPECT_GE(watch.elapsed(), 2900);
  EXPECT_LT(watch.elapsed(), 5000);
}

TEST_F(FileLock, ForceDeleteRemovesReadOnlyFiles) {
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
  EXPECT_TRUE(GF_ForceDeleteFile(file));
  EXPECT_FALSE(QFileInfo::exists(file));
  // A second call finds no file and returns false: the result says that a file was deleted, not
  // merely that none is there.
  EXPECT_FALSE(GF_ForceDeleteFile(file));
}

// ---------------------------------------------------------------------------------------
// Folders and left-over files

TEST(ProgramDataFolders, CreatesBothFoldersBelowTheRootNotWorldWritable) {
  corvane::test::TempRoot root;
  // The two paths are program-wide globals which the call redirects below this test's root; they
  // are put back at the end so that later tests do not inherit them.
  const QString oldFiles = GV_ProgramFilesPath;
  const QString oldLog = GV_ProgramLogPath;
  ASSERT_TRUE(GF_CreateProgramDataFolders());
  EXPECT_TRUE(GV_ProgramFilesPath.startsWith(root.path()));
  EXPECT_TRUE(GV_ProgramLogPath.startsWith(root.path()));
  EXPECT_TRUE(GV_ProgramLogPath.endsWith(QLatin1Char('/')));
  for (const QString& folder : {GV_ProgramFilesPath, GV_ProgramLogPath}) {
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_FALSE(QFile::permissions(folder) & QFileDevice::WriteOther);
  }
  GV_ProgramFilesPath = oldFiles;
  GV_ProgramLogPath = oldLog;
}

TEST(DeleteRebrandingIni, RemovesOnlyThatFile) {
  corvane::test::TempRoot root;
  // The slash belongs to the value: file names are appended to this path without a separator.
  GV_ProgramDataPath = root.path() + QLatin1Char('/');
  writeFile(GV_ProgramDataPath + QStringLiteral("rebrname.ini"), "x");
  writeFile(GV_ProgramDataPath + QStringLiteral("other.ini"), "x");
  GF_DeleteRebrandingIni();
  GF_DeleteRebrandingIni();  // nothing left to delete: no error
  EXPECT_FALSE(QFileInfo::exists(GV_ProgramDataPath + QStringLiteral("rebrname.ini")));
  EXPECT_TRUE(QFileInfo::exists(GV_ProgramDataPath + QStringLiteral("other.ini")));
}

// ---------------------------------------------------------------------------------------
// Clipboard

TEST(Clipboard, WritesFromTheMainThreadAndFromWorkers) {
  ASSERT_TRUE(GF_TryOpenClipboard(10, 50));
  GF_WriteTXTToClipoard(QStringLiteral("from main \u00e8"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from main \u00e8"));
  // A worker hands the write to the main thread and waits for it; the main thread keeps
  // dispatching meanwhile.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    GF_WriteTXTToClipoard(QStringLiteral("from worker"));
    // Set only after the write has returned, so the main thread's loop keeps dispatching until the
    // hand-over is complete or the five seconds are up.
    done = true;
  });
  QElapsedTimer watch;
  watch.start();
  while (!done && watch.elapsed() < 5000) GF_WaitWithoutBlockinApp(100000);
  // Joining comes after the dispatching loop. A join straight after starting the thread would
  // block the main thread, on which the worker's write depends, and both would wait for each
  // other.
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from worker"));
}

// ---------------------------------------------------------------------------------------
// Environment tests

TEST(Environment, ConsoleConnectionPermission) {
  idstest::Machine machine;
  EXPECT_TRUE(GF_IsConsoleConnectionAllowed());  // never set
  struct Case {
    QString plain;
    bool allowed;
  };
  // Letter case does not matter but the rest must match exactly: "1si" allows, whereas "1SI " with
  // its trailing blank does not.
  for (const Case& c : {Case{"1SI", true}, Case{"1si", true}, Case{"0", false}, Case{"1SI ", false}}) {
    GV_UserDB->SetConfigValue(QStringLiteral("ACC"), EncryptWithMachineKey(c.plain), 0);
    EXPECT_EQ(GF_IsConsoleConnectionAllowed(), c.allowed) << c.plain.toStdString();
  }
  // A value that does not decrypt (another machine's) does not allow.
  GV_UserDB->SetConfigValue(QStringLiteral("ACC"), QStringLiteral("garbage"), 0);
  EXPECT_FALSE(GF_IsConsoleConnectionAllowed());
  // Closing resets GV_UserDB to null. A missing database refuses, unlike a missing value in an
  // open database, which allowed the connection at the start of the test.
  machine.dbs.close();
  EXPECT_FALSE(GF_IsConsoleConnectionAllowed());
}

// These facts depend on how the test program is started: run as a service or under a debugger, it
// fails. The user check follows the effective user ID, so it holds for root and for ordinary
// users.
TEST(Environment, ProcessFacts) {
  EXPECT_FALSE(GF_IsStartedAsService());
  EXPECT_EQ(GF_IsSystemUser(), ::geteuid() == 0);
  EXPECT_FALSE(GF_IsRunningUnderDebugger());
}

// ---------------------------------------------------------------------------------------
// Small conversions

TEST(Conversions, SecondsToHMS) {
  struct Case {
    int64_t seconds, h, m, s;
  };
  // 3725 is 1 * 3600 + 2 * 60 + 5. Hours do not wrap at a day: 90061 is 25 * 3600 + 60 + 1 and
  // gives 25, 1, 1.
  for (const Case& c : {Case{3725, 1, 2, 5}, Case{0, 0, 0, 0}, Case{59, 0, 0, 59}, Case{86399, 23, 59, 59},
                        Case{90061, 25, 1, 1}}) {
    // Starting at -1 shows that each output is really written, also where the right answer is 0.
    int64_t h = -1, m = -1, s = -1;
    GF_SecondsToHMS(c.seconds, h, m, s);
    EXPECT_EQ(h, c.h) << c.seconds;
    EXPECT_EQ(m, c.m) << c.seconds;
    EXPECT_EQ(s, c.s) << c.seconds;
  }
}

// One hexadecimal digit anywhere is enough in these rows, not a text made wholly of them: "xyz7"
// passes on its 7 and "ghIjkFmn" on its F, while "ghijklmn" has none.
TEST(Conversions, HexText) {
  struct Case {
    const char* text;
    bool hex;
  };
  for (const Case& c : {Case{"", false}, Case{"xyz", false}, Case{"xyz7", true}, Case{"ghijklmn", false},
                        Case{"ghIjkFmn", true}, Case{"1A2B", true}, Case{"---", false}}) {
    EXPECT_EQ(GF_IsHexText(QString::fromLatin1(c.text)), c.hex) << c.text;
  }
}

TEST(Conversions, GuidIfThenAndLastError) {
  const QString guid = GF_NewGuidString();
  // 36 characters are 32 digits and 4 dashes, so the text carries no braces.
  EXPECT_EQ(guid.size(), 36);
  EXPECT_EQ(guid, guid.toLower());
  EXPECT_EQ(guid.count(QLatin1Char('-')), 4);
  EXPECT_NE(GF_NewGuidString(), guid);
  EXPECT_EQ(GF_IfThenStr(true, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
  EXPECT_EQ(GF_IfThenStr(false, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("b"));
  errno = 0;
  EXPECT_EQ(GF_GetLastErrorText(true), QString());
  errno = ENOENT;
  EXPECT_TRUE(GF_GetLastErrorText(true).startsWith(QStringLiteral("2 - ")));
  // Set anew because the calls and assertions in between may have changed errno. Without the flag,
  // the text must not begin with the error number.
  errno = ENOENT;
  EXPECT_FALSE(GF_GetLastErrorText(false).startsWith(QStringLiteral("2")));
}

TEST(Conversions, RandomColorMixStaysWithinItsRange) {
  // The bounds fit halving the sum of each channel and a random 0 to 149: 255 gives 127 to 202, 0
  // gives 0 to 74 and 100 gives 50 to 124. As the result is random, many rounds are run to probe
  // the edges.
  for (int i = 0; i < 200; ++i) {
    const QColor mixed = GF_RandomColorMix(QColor(255, 0, 100));
    EXPECT_GE(mixed.red(), 127);
    EXPECT_LE(mixed.red(), 202);
    EXPECT_LE(mixed.green(), 74);
    EXPECT_GE(mixed.blue(), 50);
    EXPECT_LE(mixed.blue(), 124);
  }
}

// ---------------------------------------------------------------------------------------
// Bitmap helpers

int bmpBitsPerPixel(const QByteArray& bmp) {
  // The bit count is a little-endian 16-bit value at offset 28: 14 bytes of file header, then 14
  // bytes into the info header. Reading it takes at least 30 bytes; shorter data gives -1.
  return bmp.size() >= 30 ? qFromLittleEndian<quint16>(bmp.constData() + 28) : -1;
}

TEST(Bitmaps, RgbToBmpKeepsPixelsRowsFromTheTop) {
  // 3 x 2: top row red, green, blue; bottom row white, black, grey. Row length 9 bytes
  // (the BMP rows get padded to 12).
  const unsigned char rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
  const QByteArray bmp = GF_RgbToBmpStream(rgb, sizeof rgb, 3, 2);
  ASSERT_TRUE(bmp.startsWith("BM"));
  EXPECT_EQ(bmpBitsPerPixel(bmp), 24);
  const QImage image = QImage::fromData(bmp, "BMP");
  ASSERT_EQ(image.size(), QSize(3, 2));
  // BMP stores its rows from the bottom up and its pixels as blue, green, red, so a red pixel at
  // the top left shows that both the row order and the channel order were converted.
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(2, 0), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(0, 1), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(2, 1), qRgb(128, 128, 128));
}

TEST(Bitmaps, ShortBuffersAndBadSizesGiveNone) {
  // One byte short of the 3 * 2 * 3 = 18 that a 3 x 2 RGB picture needs.
  const unsigned char rgb[17] = {};
  EXPECT_TRUE(GF_RgbToBmpStream(rgb, sizeof rgb, 3, 2).isEmpty());
  EXPECT_TRUE(GF_RgbToBmpStream(rgb, sizeof rgb, 0, 2).isEmpty());
  EXPECT_TRUE(GF_RgbToBmpStream(nullptr, 18, 3, 2).isEmpty());
  // A usable thumbnail size is set first, so that the empty result below is owed to the buffer: 3
  // x 2 pixels of 4 bytes need 24 bytes and only 17 are given.
  GV_HistoryThumbWidth = 4;
  GV_HistoryThumbHeight = 2;
  EXPECT_TRUE(GF_Bgra32ToScaledBmpStream(rgb, sizeof rgb, 3, 2).isEmpty());
}

TEST(Bitmaps, Bgra32IsScaledToTheHistoryThumbnail) {
  // 2 x 2 of blue, green, red, ignored: top row black, white; bottom row the same.
  const unsigned char bgra[] = {0, 0, 0, 7, 255, 255, 255, 7, 0, 0, 0, 7, 255, 255, 255, 7};
  GV_HistoryThumbWidth = 4;
  GV_HistoryThumbHeight = 2;
  const QByteArray bmp = GF_Bgra32ToScaledBmpStream(bgra, sizeof bgra, 2, 2);
  EXPECT_EQ(bmpBitsPerPixel(bmp), 24);
  const QImage image = QImage::fromData(bmp, "BMP");
  ASSERT_EQ(image.size(), QSize(4, 2));
  // Columns step through the source by (2 - 1) / 4 = 0.25, so column 0 is the black pixel itself
  // and column 2 lies at 0.5, halfway between black and white.
  EXPECT_EQ(qRed(image.pixel(0, 0)), 0);
  EXPECT_EQ(qRed(image.pixel(2, 0)), 128);  // 127.5 rounds to the even neighbour
  GV_HistoryThumbWidth = 0;  // not set: none
  EXPECT_TRUE(GF_Bgra32ToScaledBmpStream(bgra, sizeof bgra, 2, 2).isEmpty());
}

TEST(Bitmaps, ResizeBilinearByTable) {
  // One row of two pixels, grey levels a and b, resized to 4 x 1: the source positions are
  // 0, 0.25, 0.5 and 0.75, rounded halves to even.
  struct Case {
    int a, b;
    int expected[4];
  };
  // For 0 and 255 the raw values are 0, 63.75, 127.5 and 191.25; for 0 and 253 they are 0, 63.25,
  // 126.5 and 189.75. The 126.5 has to become 126, which rounding halves upwards would miss, as
  // that gives 127.
  for (const Case& c : {Case{0, 255, {0, 64, 128, 191}}, Case{0, 253, {0, 63, 126, 190}},
                        Case{100, 100, {100, 100, 100, 100}}}) {
    QImage image(2, 1, QImage::Format_RGB888);
    image.setPixel(0, 0, qRgb(c.a, c.a, c.a));
    image.setPixel(1, 0, qRgb(c.b, c.b, c.b));
    ASSERT_TRUE(GF_ResizeBilinear(image, 4, 1));
    ASSERT_EQ(image.size(), QSize(4, 1));
    // Reading green alone is enough, since the source pixels are grey.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(qGreen(image.pixel(x, 0)), c.expected[x]) << c.a << "," << c.b << " @" << x;
  }
  // One pixel high and wide: every target pixel is that pixel.
  QImage dot(1, 1, QImage::Format_RGB32);
  dot.setPixel(0, 0, qRgb(10, 20, 30));
  // With a single source pixel there is no right or lower neighbour to blend with, so this guards
  // against reading past the edge of the picture.
  ASSERT_TRUE(GF_ResizeBilinear(dot, 3, 2));
  EXPECT_EQ(dot.pixel(2, 1), qRgb(10, 20, 30));
  // The picture is replaced in place and comes out as RGB888 even though it went in as RGB32;
  // callers must not count on the old format.
  EXPECT_EQ(dot.format(), QImage::Format_RGB888);
  EXPECT_FALSE(GF_ResizeBilinear(dot, 0, 2));
}

}  // namespace
