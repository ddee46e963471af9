// Packing, checking and unpacking archives, with and without a password, and archives whose
// entries try to leave the destination folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

#include "TempRoot.h"
#include "UiTestFiles.h"
#include "UN_ZIP_CLASS.h"

namespace {

using uitest::readFile;

void writeFile(const QString& path, const QByteArray& content) { ASSERT_TRUE(uitest::writeFile(path, content)); }

// One entry for craftArchive. For a symlink the content is the path the link points to, as zip
// archives store it.
struct Entry {
  const char* name;
  QByteArray content;
  bool symlink = false;
};

// An archive written by libzip directly, with names exactly as given.
void craftArchive(const QString& path, const std::vector<Entry>& entries) {
  int err = 0;
  // ZIP_TRUNCATE drops whatever the file held, so a test can craft several archives under one
  // path.
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const Entry& e : entries) {
    // The last argument 0 means libzip neither copies nor frees the bytes. It reads them in
    // zip_close, so the entries must stay alive until then.
    zip_source_t* src = zip_source_buffer(za, e.content.constData(), e.content.size(), 0);
    const zip_int64_t idx = zip_file_add(za, e.name, src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
    // 0xA1FF, shifted to 0xA1FF0000. Without this the entry would be an ordinary file.
    if (e.symlink)
      zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  // libzip writes the archive at this point, so errors in the data or the path can first show
  // here.
  ASSERT_EQ(zip_close(za), 0);
}

// Names and encryption methods of the archive's entries.
std::vector<std::pair<QString, int>> listArchive(const QString& path) {
  std::vector<std::pair<QString, int>> out;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
  // An archive that cannot be opened gives an empty list, so callers assert the size before they
  // index into it.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // st.name points into memory owned by the archive; it is copied into a QString before the
    // archive is discarded.
    out.emplace_back(QString::fromUtf8(st.name), st.encryption_method);
  }
  // zip_discard closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  // Creates the folder if needed and returns its path without a trailing slash. An existing folder
  // is fine, so loops can call this again for each case.
  QString dir(const QString& name) {
    const QString p = root.path() + QLatin1Char('/') + name;
    QDir().mkpath(p);
    return p;
  }
};

TEST_F(ZipTest, PasswordArchiveIsAes256VerifiesAndUnpacksFlat) {
  const QString src = dir(QStringLiteral("logs"));
  writeFile(src + QStringLiteral("/a.log"), "first");
  // The subfolders are not created here; the test relies on the writing helper to make them.
  writeFile(src + QStringLiteral("/sub/b.txt"), "second");
  writeFile(src + QStringLiteral("/sub/deeper/ü.log"), "third");
  const QString archive = root.path() + QStringLiteral("/out.zip");
  TZIP_CLASS zip;
  // Starts with old text to show that a successful call clears the error.
  QString error = QStringLiteral("stale");
  ASSERT_TRUE(zip.ZipFolder(src, archive, error, QStringLiteral("*.*"), 0, QStringLiteral("tz482-MUR"))) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());

  const auto entries = listArchive(archive);
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, method] : entries) {
    EXPECT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();  // path mode 0: bare names
    EXPECT_EQ(method, ZIP_EM_AES_256);
  }

  EXPECT_TRUE(zip.VerifyZipFile(archive, error, false, QStringLiteral("tz482-MUR")));
  // Verification has to fail both for a missing password and for a wrong one, and the missing one
  // must also leave a message.
  EXPECT_FALSE(zip.VerifyZipFile(archive, error, false, QString()));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(zip.VerifyZipFile(archive, error, false, QStringLiteral("wrong")));

  const QString dest = dir(QStringLiteral("dest"));
  // This file is in the way of an entry: a wrong password must leave it as it is, and the right
  // one must replace it.
  writeFile(dest + QStringLiteral("/a.log"), "old content");
  QFile::setPermissions(dest + QStringLiteral("/a.log"), QFileDevice::ReadOwner);  // read-only is replaced too
  EXPECT_FALSE(zip.UnzipFiles(archive, dest, error, QStringLiteral("*.*"), QStringLiteral("wrong")));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(readFile(dest + QStringLiteral("/a.log")), "old content");

  ASSERT_TRUE(zip.UnzipFiles(archive, dest, error, QStringLiteral("*.*"), QStringLiteral("tz482-MUR"))) << error.toStdString();
  EXPECT_EQ(readFile(dest + QStringLiteral("/a.log")), "first");
  EXPECT_EQ(readFile(dest + QStringLiteral("/b.txt")), "second");
  EXPECT_EQ(readFile(dest + QStringLiteral("/ü.log")), "third");
  EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/sub")));
}

TEST_F(ZipTest, FullPathModeStoresRelativeNamesAndReplacesAnExistingArchive) {
  const QString src = dir(QStringLiteral("logs"));
  writeFile(src + QStringLiteral("/one.log"), "1");
  writeFile(src + QStringLiteral("/two.txt"), "2");
  const QString archive = root.path() + QStringLiteral("/out.zip");
  // The target already exists and is no zip file, so packing must replace it rather than try to
  // open and extend it.
  writeFile(archive, "not an archive at all");
  TZIP_CLASS zip;
  QString error;
  // The mask lets one.log through and leaves two.txt out. Path mode 1 keeps the folders in the
  // stored name, and without a password the entry is not encrypted.
  ASSERT_TRUE(zip.ZipFolder(src, archive, error, QStringLiteral("*.log"), 1)) << error.toStdString();
  const auto entries = listArchive(archive);
  ASSERT_EQ(entries.size(), 1u);
  const QString stored = entries[0].first;
  // The front part of the name depends on the temporary root, so the test checks the end and the
  // missing leading slash.
  EXPECT_TRUE(stored.endsWith(QStringLiteral("logs/one.log"))) << stored.toStdString();
  EXPECT_FALSE(stored.startsWith(QLatin1Char('/')));
  EXPECT_EQ(entries[0].second, ZIP_EM_NONE);
}

TEST_F(ZipTest, SameNameInTwoFoldersLeavesTheOneExtractedLastAndTheMaskFilters) {
  const QString archive = root.path() + QStringLiteral("/two.zip");
  // Unpacking drops the folders, so both reports land on the same report.txt and the later entry
  // wins.
  craftArchive(archive, {{"x/report.txt", "from x"}, {"y/report.txt", "from y"}, {"y/skip.bin", "bin"}});
  const QString dest = dir(QStringLiteral("dest"));
  TZIP_CLASS zip;
  QString error;
  // The mask is in capitals and the entries are not: matching ignores case.
  ASSERT_TRUE(zip.UnzipFiles(archive, dest, error, QStringLiteral("*.TXT")));
  EXPECT_EQ(readFile(dest + QStringLiteral("/report.txt")), "from y");
  EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/skip.bin")));
}

TEST_F(ZipTest, VerifyOfAMissingFileGivesItsMessage) {
  TZIP_CLASS zip;
  QString error;
  EXPECT_FALSE(zip.VerifyZipFile(root.path() + QStringLiteral("/none.zip"), error));
  EXPECT_EQ(error, QStringLiteral("The zip file does not exist. Unable to verify"));
  // A source folder that does not exist is a failure, not an empty archive.
  EXPECT_FALSE(zip.ZipFolder(root.path() + QStringLiteral("/no-such-folder"), root.path() + QStringLiteral("/x.zip"), error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(ZipTest, EntriesLeavingTheDestinationAreRefusedAndNothingIsWritten) {
  // The forms covered are a parent step at the start, one hidden behind a subfolder, an absolute
  // path, backslashes, a drive letter, and names that end in a parent step. For example,
  // sub/../../evil.txt goes into sub, back to the destination, then out of it.
  const char* const names[] = {"../evil.txt", "sub/../../evil.txt", "/tmp/corvane-evil-abs.txt",
                               "..\\evil.txt", "C:/evil.txt", "..", "sub/.."};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The destination sits one level down, so a file that escapes by one step lands in base, where
    // the check below would find it.
    const QString base = dir(QStringLiteral("case"));
    const QString dest = base + QStringLiteral("/dest");
    QDir().mkpath(dest);
    const QString archive = root.path() + QStringLiteral("/bad.zip");
    // The harmless entry comes first. An empty destination afterwards shows that the names are
    // checked before anything is written, not one by one while unpacking.
    craftArchive(archive, {{"good.txt", "fine"}, {name, "evil"}});
    TZIP_CLASS zip;
    QString error;
    EXPECT_FALSE(zip.UnzipFiles(archive, dest, error));
    EXPECT_TRUE(error.contains(QStringLiteral("outside the destination"))) << error.toStdString();
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("dest")});
    // An absolute name would miss the temporary root altogether, so it is looked for on its own.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/corvane-evil-abs.txt")));
    QDir(base).removeRecursively();
  }
}

TEST_F(ZipTest, SymlinkEntriesAreRefusedAndALinkInTheDestinationIsReplacedNotFollowed) {
  const QString dest = dir(QStringLiteral("dest"));
  const QString archive = root.path() + QStringLiteral("/link.zip");
  craftArchive(archive, {{"link", "/etc/passwd", true}});
  TZIP_CLASS zip;
  QString error;
  EXPECT_FALSE(zip.UnzipFiles(archive, dest, error));
  // QFileInfo::exists follows links, so this sees a link whose target exists; the entry therefore
  // points to a file that Unix systems have.
  EXPECT_FALSE(QFileInfo(dest + QStringLiteral("/link")).exists());

  const QString outside = root.path() + QStringLiteral("/outside.txt");
  writeFile(outside, "keep me");
  // Opening report.txt for writing would follow this link and overwrite the file outside. The
  // entry must take the place of the link itself.
  ASSERT_TRUE(QFile::link(outside, dest + QStringLiteral("/report.txt")));
  craftArchive(archive, {{"report.txt", "new"}});
  ASSERT_TRUE(zip.UnzipFiles(archive, dest, error)) << error.toStdString();
  EXPECT_EQ(readFile(outside), "keep me");
  EXPECT_FALSE(QFileInfo(dest + QStringLiteral("/report.txt")).isSymLink());
  EXPECT_EQ(readFile(dest + QStringLiteral("/report.txt")), "new");
}

}  // namespace

namespace {

// Patches the uncompressed size of the archive's first entry in its local header and in the
// central directory: the entry then holds more (or less) than it declares.
void declareSize(const QString& path, quint32 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  // The offset 22 used below counts from the start of the file, so the first local header has to
  // be there.
  ASSERT_TRUE(bytes.startsWith("PK\x03\x04"));
  const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_GT(central, 0);
  // The uncompressed size is at byte 22 of a local header and byte 24 of a central directory
  // header, as four bytes with the lowest first. A size of 1000 (0x3E8) becomes E8 03 00 00.
  for (qsizetype at : {qsizetype(22), central + 24})
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((size >> (8 * i)) & 0xff);
  // readAll left the position at the end. The patched bytes have the same length as before, so
  // writing from the start replaces the file exactly.
  f.seek(0);
  f.write(bytes);
}

}  // namespace

TEST_F(ZipTest, ArchivesThatUnpackToMoreThanAllowedAreRefusedBeforeWriting) {
  // A few KiB of archive that unpack to 3 x 8 MiB of zeros.
  const QByteArray zeros(8 * 1024 * 1024, '\0');
  const QString archive = root.path() + QStringLiteral("/bomb.zip");
  craftArchive(archive, {{"small.txt", "fine"}, {"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}});
  // The archive itself is small, so a refusal below must come from the unpacked sizes.
  ASSERT_LT(QFileInfo(archive).size(), 256 * 1024);
  struct Case {
    const char* what;
    uint64_t maxEntry;
    uint64_t maxTotal;
    bool ok;
  };
  // Each large entry is 8 MiB. A 4 MiB entry limit refuses one alone; 16 MiB allows each, but
  // their 24 MiB exceed the 20 MiB total. The last case sets both limits to the exact sizes, 24
  // MiB plus the 4 bytes of small.txt, so a size equal to its limit is accepted.
  const Case cases[] = {{"one entry too large", 4 << 20, 1ull << 30, false},
                        {"all together too large", 16 << 20, 20 << 20, false},
                        {"within both bounds", 8 << 20, (24 << 20) + 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dest = dir(QStringLiteral("dest"));
    TZIP_CLASS zip;
    zip.MaxEntryBytes = c.maxEntry;
    zip.MaxTotalBytes = c.maxTotal;
    QString error;
    EXPECT_EQ(zip.UnzipFiles(archive, dest, error), c.ok) << error.toStdString();
    const QStringList written = QDir(dest).entryList(QDir::Files | QDir::Hidden);
    // small.txt is first and within the limits, yet a refused archive must not leave even that
    // file.
    EXPECT_EQ(written.size(), c.ok ? 4 : 0);
    if (c.ok) { EXPECT_EQ(QFileInfo(dest + QStringLiteral("/c.bin")).size(), zeros.size()); }
    QDir(dest).removeRecursively();
  }
}

TEST_F(ZipTest, AnEntryHoldingMoreOrLessThanItDeclaresIsStopped) {
  const QByteArray content = QByteArray("0123456789abcdef").repeated(64 * 1024);  // 1 MiB
  // The real size is 1048576 bytes. The entry first declares 1000, far too few, then 1049576,
  // which is 1000 more than it holds.
  for (quint32 declared : {quint32(1000), quint32(content.size() + 1000)}) {
    SCOPED_TRACE(declared);
    const QString archive = root.path() + QStringLiteral("/lie.zip");
    craftArchive(archive, {{"lie.bin", content}});
    declareSize(archive, declared);
    const QString dest = dir(QStringLiteral("dest"));
    TZIP_CLASS zip;
    QString error;
    EXPECT_FALSE(zip.UnzipFiles(archive, dest, error));
    EXPECT_TRUE(error.contains(QStringLiteral("declared size"))) << error.toStdString();
    // Neither the entry nor a piece of it is left behind.
    EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList());
    QDir(dest).removeRecursively();
  }
}

TEST_F(ZipTest, WithUmaskZeroArchivesAndExtractedFilesAreNotWritableByOthers) {
  const QString src = dir(QStringLiteral("logs"));
  writeFile(src + QStringLiteral("/one.log"), "1");
  const QString out = dir(QStringLiteral("out"));
  const QString dest = dir(QStringLiteral("dest"));
  // The archive lands in the folder it packs: it is not packed into itself.
  const QString archives[] = {out + QStringLiteral("/a.zip"), src + QStringLiteral("/inside.zip")};
  // The umask belongs to the whole process. No ASSERT may stand between here and the restore,
  // since its early return would leave the umask at 0 for later tests; the results are kept and
  // checked afterwards.
  const mode_t previous = ::umask(0);
  TZIP_CLASS zip;
  QString error;
  bool packed = true;
  // &= does not short-circuit, so the second archive is packed even if the first one failed.
  for (const QString& a : archives) packed &= zip.ZipFolder(src, a, error);
  const bool unpacked = zip.UnzipFiles(archives[0], dest, error);
  ::umask(previous);
  ASSERT_TRUE(packed) << error.toStdString();
  ASSERT_TRUE(unpacked) << error.toStdString();
  for (const QString& path : {archives[0], archives[1], dest + QStringLiteral("/one.log")}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    // With umask 0 a file created with the usual 0666 would stay writable by everyone, so 0644 has
    // to come from the packing and unpacking code itself.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << path.toStdString();
  }
  EXPECT_EQ(listArchive(archives[1]).size(), 1u);
  // No working folder is left beside the archives.
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("a.zip")});
  EXPECT_EQ(QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({QStringLiteral("inside.zip"), QStringLiteral("one.log")}));
}
