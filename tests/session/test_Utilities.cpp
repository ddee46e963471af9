// The engine utilities: file ids, chunk arithmetic, compression, folder trees, paths and
// small protocol texts, including the cases where bad input must be refused.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "KeyboardLayout.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCProcessFunctions.h"
#include "QXTCUtils.h"
#include "Sessions.h"
#include "XvfbServer.h"

// Locks an XKB group of the display as another client does (at the end: X macros clash with Qt).
static void lockGroup(const QString& Display, unsigned Group);

namespace {

// The assertion in here ends only this helper, not the calling test, and it needs the void return
// type. The data reaches the disk when f goes out of scope, so callers can read the file back at
// once.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// A last size of 0 means every chunk is full: 20 bytes in chunks of 10 give 2 and 0, while 21 give
// 3 and 1. A file that fits in one chunk reports its own size instead, so 10 bytes give 1 and 10,
// and an empty file still counts as one chunk.
TEST(Utilities, CalcChunkCount) {
  struct Case {
    int chunk;
    std::int64_t size;
    std::int64_t count;
    int last;
  } const cases[] = {
      {10, 20, 2, 0},   {10, 21, 3, 1}, {10, 10, 1, 10}, {10, 0, 1, 0}, {10, 9, 1, 9},
      // Sizes past 2^31 chunks still count: 64-bit.
      {1, 5'000'000'000LL, 5'000'000'000LL, 0},
      // Refused: no chunk size, negative sizes.
      {0, 100, -1, 0},  {-5, 100, -1, 0}, {10, -1, -1, 0}};
  for (const auto& c : cases) {
    // 77 is no case's expected value, so a call that leaves the out parameter untouched fails,
    // also in the refused cases, which must set it to 0.
    int last = 77;
    EXPECT_EQ(UT_CalcChunkCount(c.chunk, c.size, last), c.count) << c.chunk << " " << c.size;
    EXPECT_EQ(last, c.last) << c.chunk << " " << c.size;
  }
}

// The id must come out the same on both ends of a transfer, so the test pins what may vary without
// changing it (a trailing separator, the order of the two ids) and what may not. Among the refused
// ids, 99999999999 is all digits but does not fit in 32 bits.
TEST(Utilities, MakeFileId) {
  const QString pc = UT_MakeFileId("a.txt", "100000000", "200000000", "C:\\dst", "PC");
  EXPECT_EQ(pc, UT_MakeFileId("a.txt", "100000000", "200000000", "C:\\dst\\", "PC"));
  // Two hex digits for each of the 16 bytes of an MD5 digest.
  EXPECT_EQ(pc.size(), 32);
  EXPECT_EQ(pc, pc.toUpper());
  // Other devices take "/".
  EXPECT_EQ(UT_MakeFileId("a.txt", "1", "2", "/home/u", "MAC"), UT_MakeFileId("a.txt", "1", "2", "/home/u/", "MAC"));
  // The folder has no separator of its own, so the device alone decides which one is appended
  // before hashing, and the two ids differ.
  EXPECT_NE(UT_MakeFileId("a.txt", "1", "2", "dst", "MAC"), UT_MakeFileId("a.txt", "1", "2", "dst", "PC"));
  // Only the sum of the ids counts.
  EXPECT_EQ(UT_MakeFileId("f", "5", "7", "d", "PC"), UT_MakeFileId("f", "7", "5", "d", "PC"));
  // 5 + 7 and 6 + 6 are both 12, so even different pairs of ids give one file id.
  EXPECT_EQ(UT_MakeFileId("f", "5", "7", "d", "PC"), UT_MakeFileId("f", "6", "6", "d", "PC"));
  // Characters above 127 hash as "?".
  EXPECT_EQ(UT_MakeFileId(QStringLiteral("\u00e8.txt"), "1", "2", "d", "PC"), UT_MakeFileId("?.txt", "1", "2", "d", "PC"));
  // Ids that are no numbers are refused, not raised.
  for (const char* bad : {"", "abc", "12x", "99999999999"})
    EXPECT_TRUE(UT_MakeFileId("f", bad, "1", "d", "PC").isEmpty()) << bad;
}

TEST(Utilities, MakeFileIdGolden) {
  // MD5("a.txtC:\dst\300000000"), computed independently.
  QByteArray text("a.txtC:\\dst\\300000000");
  // The hashed text is the name, the folder with its separator added, then 100000000 + 200000000
  // as decimal digits. Changing this order or form changes every file id.
  const QString expected =
      QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex()).toUpper();
  EXPECT_EQ(UT_MakeFileId("a.txt", "100000000", "200000000", "C:\\dst", "PC"), expected);
}

TEST(Utilities, CompressionRoundTripAndBounds) {
  // Repeated text is certain to shrink, which the size comparison below relies on.
  const QByteArray data = QByteArray("remote support ").repeated(1000);
  const auto packed = UT_ZCompressBytes(data);
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), data.size());
  EXPECT_EQ(UT_ZDecompressBytes(*packed, data.size()), data);
  // The caller's bound holds: one byte less is refused.
  EXPECT_FALSE(UT_ZDecompressBytes(*packed, data.size() - 1).has_value());
  // Damaged, cut and empty streams are failures, never returned as data.
  QByteArray damaged = *packed;
  // XOR with a nonzero value always changes the byte, so the stream really is damaged, and in its
  // middle rather than in its header.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  EXPECT_FALSE(UT_ZDecompressBytes(damaged, data.size()).has_value());
  EXPECT_FALSE(UT_ZDecompressBytes(packed->left(packed->size() / 2), data.size()).has_value());
  EXPECT_FALSE(UT_ZDecompressBytes(QByteArray("not zlib"), 100).has_value());
  EXPECT_FALSE(UT_ZDecompressBytes(QByteArray(), 100).has_value());
  // Empty data is valid input and packs to a stream of its own, unlike the empty stream refused
  // just above.
  const auto empty = UT_ZCompressBytes(QByteArray());
  ASSERT_TRUE(empty.has_value());
  // A bound of 0 is allowed here: the result holds an empty array, which is not the same as no
  // result.
  EXPECT_EQ(UT_ZDecompressBytes(*empty, 0), QByteArray());
}

// Each entry reads "local path|size|remote folder", and the remote folder starts with the source
// folder's own name below the destination. Were a link followed, the 8-byte file outside would add
// entries.
TEST(Utilities, ListFolderTreeSkipsLinks) {
  QTemporaryDir tmp;
  const QString src = tmp.path() + "/src";
  const QString outside = tmp.path() + "/outside";
  ASSERT_TRUE(QDir().mkpath(src + "/sub"));
  ASSERT_TRUE(QDir().mkpath(outside));
  WriteFile(src + "/a.bin", "12345");
  WriteFile(src + "/sub/b.bin", "1");
  WriteFile(outside + "/secret", "xxxxxxxx");
  ASSERT_TRUE(QFile::link(outside, src + "/linkdir"));
  ASSERT_TRUE(QFile::link(outside + "/secret", src + "/linkfile"));
  QStringList list;
  UT_ListFolderTree(src, "C:\\dest", list, QLatin1Char('|'));
  // The test does not depend on the order in which the folders are read.
  list.sort();
  EXPECT_EQ(list, QStringList({src + "/a.bin|5|C:\\dest\\src", src + "/sub/b.bin|1|C:\\dest\\src\\sub"}));

  QStringList unix;
  // Both paths end in a slash here, yet the source's name is still found and the destination gets
  // no double slash. The destination's own style picks the separator, as the backslashes above
  // show.
  UT_ListFolderTree(src + "/", "/home/u/", unix, QLatin1Char('|'));
  unix.sort();
  EXPECT_EQ(unix.value(0), src + "/a.bin|5|/home/u/src");
}

TEST(Utilities, DeleteDirectoryLeavesLinkTargets) {
  QTemporaryDir tmp;
  const QString victim = tmp.path() + "/victim";
  const QString outside = tmp.path() + "/outside";
  ASSERT_TRUE(QDir().mkpath(victim + "/deep/deeper"));
  ASSERT_TRUE(QDir().mkpath(outside));
  WriteFile(victim + "/deep/deeper/f", "x");
  WriteFile(outside + "/keep", "x");
  // The link sits two levels down, so the recursion itself must remove it as a link and not enter
  // it.
  ASSERT_TRUE(QFile::link(outside, victim + "/deep/link"));
  EXPECT_TRUE(UT_DeleteDirectory(victim));
  EXPECT_FALSE(QFileInfo::exists(victim));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep"));
  // A link given as the folder itself is not followed either.
  ASSERT_TRUE(QFile::link(outside, tmp.path() + "/top"));
  // The refusal shows in the result; the file behind the link is checked next.
  EXPECT_FALSE(UT_DeleteDirectory(tmp.path() + "/top"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep"));
  EXPECT_FALSE(UT_DeleteDirectory(tmp.path() + "/missing"));
}

TEST(Utilities, FileSizeAndLocks) {
  QTemporaryDir tmp;
  const QString f = tmp.path() + "/f";
  WriteFile(f, "abc");
  EXPECT_EQ(UT_GetFileSize(f), 3);
  EXPECT_EQ(UT_GetFileSize(tmp.path() + "/none"), -1);
  // A sparse file past 4 GiB: the high half counts.
  {
    QFile big(tmp.path() + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The size is 4294967296 + 705032704, so a result built from the low 32 bits alone would be
    // 705032704. The block closes the file before its size is asked for.
    ASSERT_TRUE(big.resize(5'000'000'000LL));
  }
  EXPECT_EQ(UT_GetFileSize(tmp.path() + "/big"), 5'000'000'000LL);

  EXPECT_FALSE(IsFileLockedForReading(f));
  // A missing file counts as locked for reading, because it cannot be read, but not as in use.
  EXPECT_TRUE(IsFileLockedForReading(tmp.path() + "/none"));
  EXPECT_FALSE(IsFileInUse(f));
  EXPECT_FALSE(IsFileInUse(tmp.path() + "/none"));
  // Held exclusively by another open file description: in use and unreadable.
  const int fd = ::open(QFile::encodeName(f).constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so it also conflicts with a second open of the
  // same file inside this process. That is why no other process is needed.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(f));
  EXPECT_TRUE(IsFileLockedForReading(f));
  ::close(fd);
  // Closing the only descriptor released the lock.
  EXPECT_FALSE(IsFileInUse(f));
}

TEST(Utilities, TextsAndPaths) {
  // The two leading backslashes of a share give way to the UNC prefix, a drive path is only
  // prefixed, and a path that already has the prefix stays as it is.
  EXPECT_EQ(AddLongPathPrefix("\\\\server\\share\\f"), "\\\\?\\UNC\\server\\share\\f");
  EXPECT_EQ(AddLongPathPrefix("C:\\x"), "\\\\?\\C:\\x");
  EXPECT_EQ(AddLongPathPrefix("\\\\?\\C:\\x"), "\\\\?\\C:\\x");
  // Each name ends with a null and one more ends the list, so an empty list is a single null.
  EXPECT_EQ(MakeDoubleNullList({"a", "bc"}), QString("a") + QChar(0) + "bc" + QChar(0) + QChar(0));
  EXPECT_EQ(MakeDoubleNullList({}), QString(QChar(0)));
  // Year, month, day, hour and minute are read from the first 12 digits and the seconds are
  // dropped. With 11 digits, as in the last short text below, the answer is empty.
  EXPECT_EQ(FormatConnectionDate("202503070905"), "07/03/2025 09:05");
  EXPECT_EQ(FormatConnectionDate("20250307090559"), "07/03/2025 09:05");
  for (const char* shortText : {"", "2025", "20250307090"}) EXPECT_EQ(FormatConnectionDate(shortText), "");
  EXPECT_EQ(MakeReqScreenCmd(), "|Req|Screen|");
  // The width and height are written before the two numbers, although the call takes them after.
  EXPECT_EQ(MakeInfoScreenCmd(1, 2, 1920, 1080, false), "|Info|Screen|1920|1080|1|1|2|");
  EXPECT_EQ(MakeInfoScreenCmd(0, 1, 800, 600, true), "|Info|Screen|800|600|0|0|1|");
  EXPECT_TRUE(IsDigitChar('0'));
  EXPECT_TRUE(IsDigitChar('9'));
  EXPECT_FALSE(IsDigitChar('a'));
  EXPECT_FALSE(IsDigitChar('-'));
  EXPECT_EQ(UT_XorHexEncode(""), "");
  const QString nine = UT_XorHexEncode("AAAAAAAAA");
  // Nine bytes at two hex digits each; the ninth is the first to wrap round the 8-byte table.
  EXPECT_EQ(nine.size(), 18);
  EXPECT_EQ(nine.mid(16, 2), nine.left(2));  // byte 8 uses table byte 0 again
  EXPECT_TRUE(UT_MemoryStreamsDiffer("a", "ab"));
  EXPECT_FALSE(UT_MemoryStreamsDiffer("", ""));
  EXPECT_FALSE(UT_MemoryStreamsDiffer("ab", "ab"));
  EXPECT_TRUE(UT_MemoryStreamsDiffer("ab", "ac"));
}

TEST(Utilities, CursorNames) {
  // Names match by exact case, so "ocr_ibeam" is unknown, and an unknown or empty name falls back
  // to the arrow.
  const std::pair<const char*, Qt::CursorShape> cases[] = {
      {"OCR_IBEAM", Qt::IBeamCursor},  {"OCR_SIZENWSE", Qt::SizeFDiagCursor}, {"OCR_HAND", Qt::PointingHandCursor},
      {"OCR_NO", Qt::ForbiddenCursor}, {"ocr_ibeam", Qt::ArrowCursor},         {"CUSTOM", Qt::ArrowCursor},
      {"", Qt::ArrowCursor}};
  for (const auto& [name, shape] : cases) EXPECT_EQ(UT_CursorNameToCursor(name), shape) << name;
}

TEST(Utilities, WindowsOnlyHelpersFailCleanly) {
  // Starts nonzero so that the reset to 0 on failure is visible.
  int token = 5;
  EXPECT_FALSE(SendSecureAttentionSequence(true));
  EXPECT_FALSE(SetSoftwareSASGeneration(1));
  EXPECT_FALSE(ImpersonateWithTcbPrivilege(token));
  EXPECT_EQ(token, 0);
  EXPECT_EQ(GetWinlogonPidInOwnSession(), 0);
  EXPECT_FALSE(IsWow64());
}

TEST(Utilities, ProcessInSession) {
  // This test program runs in this process's session, and in no other.
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const quint32 own = corvane::platform::currentSessionId();
  // The upper-case name must still match: program names are compared without regard to case.
  EXPECT_TRUE(IsProcessRunningInSession(self.toUpper(), own));
  EXPECT_FALSE(IsProcessRunningInSession(self, own + 1000));
  EXPECT_FALSE(IsProcessRunningInSession("no-such-program-xyz", own));
}

TEST(Utilities, KeyboardLayoutFromDisplay) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  // GetKeyboardLayoutCode is given no display, so the test's own one has to be exported before the
  // call.
  x.exportDisplay();
  KeyboardLayoutCodes.insert("us", "EN");
  std::array<QChar, 9> klid{};
  EXPECT_EQ(GetKeyboardLayoutCode(klid), "EN");
  EXPECT_EQ(QString(klid.data(), 2), "us");
  // The name is null-terminated inside the fixed buffer of nine.
  EXPECT_EQ(klid[2], QChar(0));
  // Without an entry for "us" the layout has no code. Clearing also keeps this test's entry out of
  // the shared table for later tests.
  KeyboardLayoutCodes.clear();
  EXPECT_EQ(GetKeyboardLayoutCode(klid), "");
}

// The layouts follow the display's notices: new rules names, a group locked by another client.
TEST(Utilities, KeyboardLayoutsFollowTheDisplay) {
  using corvane::platform::KeyboardLayoutWatch;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  KeyboardLayoutWatch watch(x.display());
  ASSERT_TRUE(watch.ok());
  EXPECT_EQ(watch.activeLayout(), "us");
  // The display's notices arrive some time after the change, so conditions are polled every 10 ms
  // for up to 30 seconds. The condition is tested before the deadline on each turn.
  const auto soon = [](const std::function<bool()>& Done) {
    QDeadlineTimer deadline(30000);
    while (!Done()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(10);
    }
    return true;
  };
  // QProcess::execute gives a negative number when the program cannot start or crashes, so a
  // missing setxkbmap fails the assertion instead of passing unnoticed.
  const auto setxkbmap = [&](const QStringList& Args) {
    return QProcess::execute("setxkbmap", QStringList{"-display", x.display()} + Args) == 0;
  };
  ASSERT_TRUE(setxkbmap({"-layout", "us,de"}));
  EXPECT_TRUE(soon([&] { return watch.layoutOfGroup(1) == "de"; }));
  EXPECT_EQ(watch.layoutOfGroup(0), "us");
  EXPECT_EQ(watch.layoutOfGroup(2), "us");  // past the last group: wrapped, as the server does
  // The lock comes from a separate connection, so the watch can learn of it only through the
  // display.
  lockGroup(x.display(), 1);
  EXPECT_TRUE(soon([&] { return watch.activeLayout() == "de"; })) << watch.activeLayout().toStdString();
  ASSERT_TRUE(setxkbmap({"-layout", "fr"}));
  // A keymap of one layout: the group locked before is that layout's.
  EXPECT_TRUE(soon([&] { return watch.activeLayout() == "fr" && watch.layoutOfGroup(0) == "fr"; }))
      << watch.activeLayout().toStdString();
  // The group a key event carries, in its state's bits 13 and 14.
  EXPECT_EQ(corvane::platform::groupOfEventState(0), 0);
  // 8193 >> 13 is 1; the low bit is the Shift modifier and must not leak into the group.
  EXPECT_EQ(corvane::platform::groupOfEventState((1u << 13) | 1u), 1);  // with Shift
  EXPECT_EQ(corvane::platform::groupOfEventState(3u << 13), 3);
}

}  // namespace

#include <X11/XKBlib.h>

// Opens a connection of its own for each call. If that fails it returns quietly, and the caller's
// wait for the new layout fails instead.
static void lockGroup(const QString& Display, unsigned Group) {
  ::Display* d = XOpenDisplay(Display.toLocal8Bit().constData());
  if (!d) return;
  XkbLockGroup(d, XkbUseCoreKbd, Group);
  // XkbLockGroup only queues the request; the sync waits until the server has handled it before
  // the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
}
