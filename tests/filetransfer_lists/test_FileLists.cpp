// Folder listings, drives, digests, "/" paths, the file-list packets and the host's file work.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "QXTCFileListPackets.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCFilesExploreUtils.h"

namespace {

// ASSERT_TRUE leaves only this helper, so a failed open marks the test as failed but the test runs
// on. The data is flushed when f is destroyed at the return.
void Write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// lstat looks at the link itself, so a link whose target is gone still counts as existing;
// QFile::exists would follow it.
bool Exists(const QString& p) {
  struct stat st {};
  return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
}

}  // namespace

// ---- Packets -----------------------------------------------------------------------------

TEST(FileListPackets, GoldenBytesOfBothForms) {
  // The first line names the folder, and each entry is kind, name, time, attributes and size split
  // by "|".
  const QStringList listing = {QStringLiteral("/home/u/"), QStringLiteral("F|a b.txt|20240102030405|32|5"),
                               QStringLiteral("F|dir\\x|20240102030405|16|0"), QStringLiteral("F|é|20240102030405|32|1")};
  // The current form is "2", the type letter and then the lines, each ended by CR LF, the last one
  // too. The old form below starts with "7" and puts "#" only between entries, so nothing follows
  // the last. Both carry é as its two UTF-8 bytes.
  EXPECT_EQ(*FL_MakePack(listing, 'L'),
            QByteArray("2L/home/u/\r\nF|a b.txt|20240102030405|32|5\r\nF|dir\\x|20240102030405|16|0\r\n"
                       "F|\xC3\xA9|20240102030405|32|1\r\n"));
  EXPECT_EQ(*FL_MakePack00(listing, 'L'),
            QByteArray("7L/home/u/#F|a b.txt|20240102030405|32|5#F|dir\\x|20240102030405|16|0#"
                       "F|\xC3\xA9|20240102030405|32|1"));
  // Empty lists carry the two bytes alone; the drives' empty first line leads with "#".
  EXPECT_EQ(*FL_MakePack({}, 'D'), QByteArray("2D"));
  EXPECT_EQ(*FL_MakePack00({}, 'D'), QByteArray("7D"));
  EXPECT_EQ(*FL_MakePack00({QString(), QStringLiteral("D|/|10|5|3|/")}, 'L'), QByteArray("7L#D|/|10|5|3|/"));
  EXPECT_EQ(*FL_MakePack({QStringLiteral("/a|3|/in/a")}, 'S'), QByteArray("2S/a|3|/in/a\r\n"));
  EXPECT_EQ(*FL_MakePack00({QStringLiteral("/x"), QStringLiteral("./y")}, 'R'), QByteArray("7R/x#./y"));
}

// A character is refused only where it would break the framing: CR and LF in both forms, "#" only
// in the old form, where it separates entries. Backslash and "<" pass in both.
TEST(FileListPackets, EntriesTheFormCannotCarryAreRefusedWithAReason) {
  struct Case {
    const char* entry;
    bool current, old;
  } cases[] = {{"/a\rb", false, false}, {"/a\nb", false, false}, {"/a#b", true, false},
               {"/a\\b", true, true},   {"/a<b", true, true}};
  for (const Case& c : cases) {
    QString why;
    // The good entry ahead of the bad one shows that one bad entry refuses the whole pack; nothing
    // is dropped quietly.
    EXPECT_EQ(FL_MakePack({QStringLiteral("/ok"), QString::fromUtf8(c.entry)}, 'L', &why).has_value(), c.current)
        << c.entry;
    if (!c.current) { EXPECT_TRUE(why.contains(QLatin1String("cannot carry"))) << why.toStdString(); }
    why.clear();
    EXPECT_EQ(FL_MakePack00({QString::fromUtf8(c.entry)}, 'L', &why).has_value(), c.old) << c.entry;
    if (!c.old) { EXPECT_FALSE(why.isEmpty()); }
  }
  // The list is empty, so only the unknown type letter can be the cause of the refusal.
  EXPECT_FALSE(FL_MakePack({}, 'X').has_value());
}

// The two forms treat an unknown type letter differently. After "2" it is taken as data and the
// type falls back to L, so "2Xabc" reads as L with "Xabc", and a bare "2" is an empty L. After "7"
// an unknown or absent letter refuses the packet. The CR LF at the end stays in Data; splitting is
// left to FL_Lines.
TEST(FileListPackets, ReadingTellsTypesAndDropsWhatCannotBeRead) {
  struct Case {
    QByteArray in;
    bool ok, old;
    char type;
    QByteArray data;
  } cases[] = {
      {"2Labc", true, false, 'L', "abc"},     {"2Sx|1|/d\r\n", true, false, 'S', "x|1|/d\r\n"},
      {"2D", true, false, 'D', ""},           {"2Xabc", true, false, 'L', "Xabc"},
      {"2", true, false, 'L', ""},            {"7R/a#/b", true, true, 'R', "/a#/b"},
      {"7Zabc", false, false, 0, ""},         {"7", false, false, 0, ""},
      {"9Labc", false, false, 0, ""},         {"", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    const auto p = FL_ReadPack(c.in);
    ASSERT_EQ(p.has_value(), c.ok) << c.in.constData();
    // A refused packet leaves the optional empty, so it must not be dereferenced below.
    if (!c.ok) continue;
    EXPECT_EQ(p->Old, c.old);
    EXPECT_EQ(p->Type, QLatin1Char(c.type));
    EXPECT_EQ(p->Data, c.data);
  }
  // The two header bytes push this packet just past the limit, FL_MaxPacketSize + 2 bytes in all.
  EXPECT_FALSE(FL_ReadPack(QByteArray("2L") + QByteArray(FL_MaxPacketSize, 'a')).has_value());
}

TEST(FileListPackets, LinesAndEntries) {
  // CR LF counts as one break, while a lone CR or a lone LF breaks a line as well.
  EXPECT_EQ(FL_Lines("a\r\nb\rc\nd"), (QStringList{"a", "b", "c", "d"}));
  // A break at the start gives an empty first line, but one at the end adds no line. The drives'
  // list relies on that empty first line.
  EXPECT_EQ(FL_Lines("\r\nx\r\n"), (QStringList{"", "x"}));
  EXPECT_TRUE(FL_Lines("").isEmpty());
  // Here each "#" separates, also at the ends: four of them give five entries. An empty text still
  // gives no entry rather than one empty entry.
  EXPECT_EQ(FL_Entries00("#a##b#"), (QStringList{"", "a", "", "b", ""}));
  EXPECT_TRUE(FL_Entries00("").isEmpty());
}

TEST(FileListPackets, CommandsAndAnswers) {
  EXPECT_EQ(*FB_Command("GListFile", {"/home/u/"}), QStringLiteral("|GListFile|/home/u/|"));
  EXPECT_EQ(*FB_Command("RFile", {"/a.txt", "/b.txt"}), QStringLiteral("|RFile|/a.txt|/b.txt|"));
  // An empty argument keeps its place between two bars, so the receiver still sees that one was
  // given.
  EXPECT_EQ(*FB_Command("GListFile", {""}), QStringLiteral("|GListFile||"));
  // A "|" inside an argument would read as the start of the next one, so the command is refused
  // and the reason names it.
  for (const char* bad : {"/a|b", "/a\rb", "/a\nb"}) {
    QString why;
    EXPECT_FALSE(FB_Command("MkDir", {QString::fromUtf8(bad)}, &why).has_value()) << bad;
    EXPECT_TRUE(why.contains(QLatin1String("MkDir")));
  }
  // "<" ends each name, the last one included, and the closing "|" follows it.
  EXPECT_EQ(FB_AnswerFsDeleted({"C:\\a.txt", "C:\\b.txt"}), QStringLiteral("|FsDeleted|C:\\a.txt<C:\\b.txt<|"));
  EXPECT_EQ(FB_AnswerFDeleted("C:\\data\\old"), QStringLiteral("|FDeleted|C:\\data\\old|"));
  EXPECT_EQ(FB_AnswerDCreated("/x/New2"), QStringLiteral("|DCreated|/x/New2|"));
}

// The folder holds a single backslash and a pair of them, so both a missing escape and a doubled
// one would show after parsing.
TEST(FileListPackets, BackslashInALinuxNameTravelsIntactInTheJsonForm) {
  const QString folder = QStringLiteral("/srv/a\\b/c\\\\d");
  const QString text = FT_Cmd_SendMeDir(true, folder, QStringLiteral("/in\\x"));
  const auto j = nlohmann::json::parse(text.toStdString());
  std::string found;
  // Looks for the value at the top level and one object deeper, so the test does not depend on the
  // key's name. If nothing matches, found stays empty and the comparison below prints the text.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_string() && it->get<std::string>() == folder.toStdString()) found = it->get<std::string>();
    if (it->is_object())
      for (auto in = it->begin(); in != it->end(); ++in)
        if (in->is_string() && in->get<std::string>() == folder.toStdString()) found = in->get<std::string>();
  }
  EXPECT_EQ(found, folder.toStdString()) << text.toStdString();
}

// ---- Names ------------------------------------------------------------------------------

TEST(FileNames, NamesThatListsCannotCarry) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"plain.txt", true}, {"back\\slash", true}, {"sp ace", true}, {"a|b", false},
               {"a<b", false},      {"a#b", false},        {"a\rb", false}, {"a\nb", false}};
  for (const Case& c : cases) {
    QString why;
    EXPECT_EQ(FB_NameCarriable(QString::fromUtf8(c.name), &why), c.ok) << c.name;
    if (!c.ok) { EXPECT_TRUE(why.contains(QLatin1String("cannot carry"))); }
  }
}

// ---- Listings -----------------------------------------------------------------------------

TEST(FolderListing, EntriesWithTimeAttributesAndSizeLinksNotFollowed) {
  QTemporaryDir tmp, outside;
  const QString d = tmp.path() + "/list/";
  ASSERT_TRUE(QDir().mkpath(d + "sub"));
  Write(d + "a.txt", "12345");
  Write(d + ".hidden", "");
  Write(d + "back\\slash", "x");
  // Both names are legal on Linux but not in a list; they must turn up in refused instead of
  // vanishing.
  Write(d + "bad|name", "x");
  Write(d + "bad#name", "x");
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(d + "link").constData()), 0);
  // A fixed modification time, written back in local time.
  const QDateTime when(QDate(2023, 4, 5), QTime(6, 7, 8));
  // Sets access and modification time alike. It has to come after Write, which would set the time
  // anew.
  timeval tv[2] = {{static_cast<time_t>(when.toSecsSinceEpoch()), 0}, {static_cast<time_t>(when.toSecsSinceEpoch()), 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(d + "a.txt").constData(), tv), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(d + "a.txt").constData(), 0444), 0);

  QStringList list, refused;
  ListFolderEntries(d, "", list, &refused);
  ASSERT_FALSE(list.isEmpty());
  EXPECT_EQ(list.first(), d);
  // The folder's own line goes before sorting, so that the indexes below refer to entries only.
  // Seven were made and two are refused, which leaves five.
  list.removeFirst();
  list.sort();
  ASSERT_EQ(list.size(), 5) << list.join('\n').toStdString();
  EXPECT_EQ(list[0].section('|', 0, 1), "F|.hidden");
  EXPECT_EQ(list[0].section('|', 3), "34|0");  // hidden + archive
  // Attributes are summed bits: 32 for archive plus 1 for read-only, from mode 0444, gives 33. The
  // time is local, as it was set above.
  EXPECT_EQ(list[1], "F|a.txt|20230405060708|33|5");  // read-only + archive
  EXPECT_EQ(list[2].section('|', 1, 1), "back\\slash");
  EXPECT_EQ(list[3].section('|', 1, 1), "link");
  // The value lacks the 16 that marks the folder "sub", so a link to a folder is not listed as a
  // folder.
  EXPECT_EQ(list[3].section('|', 3), "1024|0");  // the link itself, not the folder it points to
  EXPECT_EQ(list[4].section('|', 1, 1), "sub");
  EXPECT_EQ(list[4].section('|', 3, 3), "16");
  refused.sort();
  EXPECT_EQ(refused, (QStringList{"bad#name", "bad|name"}));

  QStringList masked;
  ListFolderEntries(d, "*.txt", masked);
  // The folder's line plus a.txt; the mask does not remove the first line.
  EXPECT_EQ(masked.size(), 2);
}

TEST(FolderListing, EmptyOrMissingFolderGivesTheFirstLineAlone) {
  QTemporaryDir tmp;
  // A missing folder looks just like an empty one in the list, and the path comes back as given,
  // with no slash added.
  for (const QString& p : {tmp.path(), tmp.path() + "/missing"}) {
    QStringList list;
    ListFolderEntries(p, "", list);
    EXPECT_EQ(list, QStringList{p});
  }
}

TEST(FolderListing, DrivesAreTheRootAndTheMountPoints) {
  QStringList list;
  // An empty path asks for the drives instead of a folder, and the first line is then empty too.
  ListFolderEntries("", "", list);
  ASSERT_GE(list.size(), 2);
  EXPECT_EQ(list[0], QString());
  const QStringList root = list[1].split('|');
  ASSERT_EQ(root.size(), 6);
  EXPECT_EQ(root[0], "D");
  EXPECT_EQ(root[1], "/");
  EXPECT_GT(root[2].toLongLong(), 0);
  EXPECT_GE(root[3].toLongLong(), 0);
  EXPECT_LE(root[3].toLongLong(), root[2].toLongLong());
  // mid(1) skips that empty first line; the rest must be drives mounted at absolute paths.
  for (const QString& l : list.mid(1)) EXPECT_TRUE(l.startsWith("D|/")) << l.toStdString();
  const TDiskInfo di = GetDiskInfo("/");
  EXPECT_GT(di.Capacity, 0);
  // Four characters, a dash and four more. A mount that does not exist is reported through
  // MediaType.
  EXPECT_EQ(di.SerialNumber.size(), 9);
  EXPECT_EQ(di.SerialNumber[4], '-');
  EXPECT_EQ(GetDiskInfo("/no/such/mount").MediaType, TQXTCMediaType::dtNotExists);
}

TEST(FolderListing, DiskSizeText) {
  // The thousands separator comes from the process-wide default locale, so it is fixed here and
  // set to C at the end. The checks between are EXPECT, so a failure cannot skip that last step.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    std::int64_t size;
    // KB are rounded up: 1 byte gives 1 KB and 1025 give 2 KB. Exactly 1 GiB is still shown in KB,
    // while 2 GiB is shown in GB. GB are not rounded up: 3 GiB and 3 bytes stay 3 GB.
    const char* text;
  } cases[] = {{0, "0 KB"},
               {1, "1 KB"},
               {1024, "1 KB"},
               {1025, "2 KB"},
               {1073741824, "1,048,576 KB"},
               {2147483648LL, "2 GB"},
               {1073741825LL * 3, "3 GB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatDiskSize(c.size), QString::fromUtf8(c.text)) << c.size;
  QLocale::setDefault(QLocale::c());
}

// ---- Digests and "/" paths ----------------------------------------------------------------

TEST(Digests, StringAndFile) {
  EXPECT_EQ(MD5StringHex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // é is hashed as "?", so these two different names share one digest.
  EXPECT_EQ(MD5StringHex(QStringLiteral("caf\u00e9.txt")), MD5StringHex("caf?.txt"));
  QTemporaryDir tmp;
  // The 7 extra bytes make the last block short for a reader that works in blocks of a power of
  // two.
  QByteArray big(3 * 1024 * 1024 + 7, 'q');
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  Write(tmp.path() + "/f", big);
  EXPECT_EQ(MD5FileHex(tmp.path() + "/f"),
            QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()).toUpper());
  QString why;
  // A file that cannot be read gives an empty text and a reason, which cannot be mistaken for the
  // digest of an empty file.
  EXPECT_TRUE(MD5FileHex(tmp.path() + "/missing", &why).isEmpty());
  EXPECT_FALSE(why.isEmpty());
}

TEST(SlashPaths, Table) {
  EXPECT_EQ(SlashIncludeTrailingPathDelimiter("/home"), "/home/");
  EXPECT_EQ(SlashIncludeTrailingSlash("/home/"), "/home/");
  // The root loses its only slash and becomes empty, unlike in SlashExtractFileDir below, which
  // keeps "/".
  EXPECT_EQ(SlashExcludeTrailingPathDelimiter("/"), "");
  EXPECT_EQ(SlashExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(SlashExtractFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(SlashExtractFileName("b.txt"), "b.txt");
  EXPECT_EQ(SlashExtractFilePath("/a/b.txt"), "/a/");
  EXPECT_EQ(SlashExtractFilePath("b.txt"), "");
  // Positions count from 1, and those outside the text, here 0 and 3, give false.
  EXPECT_TRUE(SlashIsPathDelimiter("/a", 1));
  EXPECT_FALSE(SlashIsPathDelimiter("/a", 2));
  EXPECT_FALSE(SlashIsPathDelimiter("/a", 0));
  EXPECT_FALSE(SlashIsPathDelimiter("/a", 3));
  struct Case {
    const char* in;
    const char* out;
  } dirs[] = {{"/", "/"}, {"/home", "/"}, {"/home/user", "/home"}, {"/a//b", "/a//"}, {"abc", ""}};
  for (const Case& c : dirs) EXPECT_EQ(SlashExtractFileDir(c.in), QString::fromUtf8(c.out)) << c.in;
}

// ---- The host's file work -------------------------------------------------------------------

TEST(HostFileWork, DeleteTreeRemovesLinksNeverTheirTargets) {
  QTemporaryDir tmp, outside;
  const QString d = tmp.path();
  Write(outside.path() + "/keep.txt", "keep");
  ASSERT_TRUE(QDir().mkpath(d + "/old/sub"));
  Write(d + "/old/sub/x", "x");
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(d + "/old/sub/out").constData()), 0);
  Write(d + "/report.txt", "r");
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + "/keep.txt").constData(),
                      QFile::encodeName(d + "/filelink").constData()), 0);
  ASSERT_TRUE(QDir().mkpath(d + "/plainfolder"));

  QStringList folders;
  // A leading dot marks a folder to delete with its contents. Such folders are reported through
  // the callback, without the dot, and files through the return value. The empty entry, the
  // missing file, the path with ".." and the root appear in neither.
  const QStringList files = FB_DeleteEntries(
      {d + "/report.txt", "." + d + "/old", "", d + "/filelink", d + "/plainfolder", d + "/missing",
       "." + d + "/../escape", "/"},
      [&](const QString& f) { folders.append(f); });
  EXPECT_EQ(files, (QStringList{d + "/report.txt", d + "/filelink"}));
  EXPECT_EQ(folders, QStringList{d + "/old"});
  EXPECT_FALSE(Exists(d + "/old"));
  EXPECT_TRUE(Exists(d + "/plainfolder"));  // a folder named without the dot stays
  // Links led to this file both directly and through its folder, so its survival shows that
  // neither was followed.
  EXPECT_TRUE(QFile::exists(outside.path() + "/keep.txt"));
  EXPECT_EQ(FB_AnswerFsDeleted(files), "|FsDeleted|" + d + "/report.txt<" + d + "/filelink<|");
}

TEST(HostFileWork, DeleteHandlesLongListsInFull) {
  QTemporaryDir tmp;
  QStringList entries;
  for (int i = 0; i < 20; ++i) {
    Write(tmp.path() + QStringLiteral("/f%1").arg(i), "x");
    entries.append(tmp.path() + QStringLiteral("/f%1").arg(i));
  }
  // With no folder among the entries, an empty callback will do.
  EXPECT_EQ(FB_DeleteEntries(entries, {}).size(), 20);
  EXPECT_TRUE(QDir(tmp.path()).isEmpty());
}

TEST(HostFileWork, MakeDirTakesTheNextFreeNumber) {
  QTemporaryDir tmp;
  const QString base = tmp.path() + "/New";
  // The returned path is the name really made, which can differ from the one asked for. Any
  // existing entry blocks a name, so with New, New1 and the file New2 taken the result is New3.
  EXPECT_EQ(FB_MakeDir(base), base);
  EXPECT_EQ(FB_MakeDir(base), base + "1");
  Write(base + "2", "a file takes the name too");
  EXPECT_EQ(FB_MakeDir(base), base + "3");
  EXPECT_TRUE(QFileInfo(base + "3").isDir());
  // Missing parent folders are made on the way.
  EXPECT_EQ(FB_MakeDir(tmp.path() + "/deep/er/New"), tmp.path() + "/deep/er/New");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &st), 0);
  // The write bits for group and others are masked out on both sides, so a umask of 002 passes as
  // well as 022.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
  // An empty result means refusal: a relative path, one with "..", a name that lists cannot carry,
  // and the root.
  for (const QString& bad : {QStringLiteral("relative/New"), tmp.path() + "/../New", tmp.path() + "/a#b",
                             QStringLiteral("/")})
    EXPECT_TRUE(FB_MakeDir(bad).isEmpty()) << bad.toStdString();
}

TEST(HostFileWork, RenameNeverOverwritesAndRefusesNamesThatCannotTravel) {
  QTemporaryDir tmp;
  const QString d = tmp.path();
  Write(d + "/a.txt", "a");
  Write(d + "/b.txt", "b");
  QString why;
  EXPECT_TRUE(FB_Rename(d + "/a.txt", d + "/c.txt", &why)) << why.toStdString();
  // A plain POSIX rename would silently replace b.txt, so the existing target has to be refused;
  // reading it back shows its content is intact.
  EXPECT_FALSE(FB_Rename(d + "/c.txt", d + "/b.txt", &why));
  EXPECT_FALSE(why.isEmpty());
  QFile b(d + "/b.txt");
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), "b");
  // Three more refusals: a new name with "|", a target path with "..", and a relative source. The
  // last check shows that c.txt stayed in place through them.
  EXPECT_FALSE(FB_Rename(d + "/c.txt", d + "/x|y", &why));
  EXPECT_FALSE(FB_Rename(d + "/c.txt", d + "/../c.txt", &why));
  EXPECT_FALSE(FB_Rename("c.txt", d + "/d.txt", &why));
  EXPECT_TRUE(QFile::exists(d + "/c.txt"));
}
