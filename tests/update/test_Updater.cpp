// The updater's own work: its argument line and the replacement of the program's files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UpdaterCore.h"

using corvane::updater::replaceFiles;
using corvane::updater::UpdaterArgs;

namespace {

// A file that can't be opened gives the same empty array as an empty one, so the tests compare
// with non-empty contents and ask QFile::exists where a file has to be absent.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only the function it stands in, which is why this helper returns void; after
// a failed open the calling test still runs on. The QFile closes at the end of the scope, so the
// bytes are on disk before replaceFiles looks at them.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The dir member has to stay first: members are initialized in declaration order, and both paths
// are built from it. Its destructor removes the whole tree after each test.
struct Folders {
  QTemporaryDir dir;
  QString source = dir.path() + QStringLiteral("/update");
  QString target = dir.path() + QStringLiteral("/program");
  Folders() {
    QDir().mkpath(source);
    QDir().mkpath(target);
  }
  // Looks for names containing ".upd-" directly in the target, not in its subfolders. QDir::Hidden
  // is needed so that names starting with a dot are found too.
  QStringList leftovers() const {
    return QDir(target).entryList({QStringLiteral("*.upd-*")}, QDir::AllEntries | QDir::Hidden);
  }
};

}  // namespace

TEST(UpdaterArgs, TakesOnlyAProgramFolderAndAPlainName) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QLatin1Char('/');
  const QStringList head{QStringLiteral("QXAutoUpdater"), folder};
  // Follows the program, folder and name, so with those three the line has nine arguments, and
  // eleven with the rebranding and language.
  const QStringList tail{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("show"), QStringLiteral("1"),
                         QStringLiteral("CorvaneService"), QStringLiteral("CorvaneRemoteService.exe")};
  // The second row shows that the last two arguments may be absent. The refused rows each change
  // one thing: a name with a path in it, "..", a relative folder, an absolute folder that doesn't
  // exist, and a line that stops after three arguments.
  struct Case {
    QStringList args;
    bool ok;
  } cases[] = {
      {head + QStringList{QStringLiteral("CorvaneRemote")} + tail + QStringList{QStringLiteral("acme"), QStringLiteral("English")}, true},
      {head + QStringList{QStringLiteral("CorvaneRemote")} + tail, true},
      {head + QStringList{QStringLiteral("../bin/CorvaneRemote")} + tail, false},
      {head + QStringList{QStringLiteral("..")} + tail, false},
      {QStringList{QStringLiteral("QXAutoUpdater"), QStringLiteral("relative/"), QStringLiteral("CorvaneRemote")} + tail, false},
      {QStringList{QStringLiteral("QXAutoUpdater"), folder + QStringLiteral("missing/"), QStringLiteral("CorvaneRemote")} + tail, false},
      {head + QStringList{QStringLiteral("CorvaneRemote")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    UpdaterArgs a;
    QString error;
    EXPECT_EQ(UpdaterArgs::parse(c.args, &a, &error), c.ok) << error.toStdString();
  }
  UpdaterArgs a;
  QString error;
  // Fatal, because the fields checked below mean nothing unless the full eleven-argument line was
  // parsed.
  ASSERT_TRUE(UpdaterArgs::parse(cases[0].args, &a, &error));
  EXPECT_EQ(a.programFolder, folder);
  EXPECT_EQ(a.exeName, QStringLiteral("CorvaneRemote"));
  EXPECT_TRUE(a.startedByService);
  EXPECT_EQ(a.serviceName, QStringLiteral("CorvaneService"));
  EXPECT_EQ(a.rebrandingAu, QStringLiteral("acme"));
  EXPECT_EQ(a.language, QStringLiteral("English"));
}

TEST(UpdaterReplace, PutsEveryFileInPlaceKeepingItsRights) {
  Folders f;
  // The literal is split because E is a hex digit: written in one piece, the escape would run on
  // as \x7fE.
  write(f.source + QStringLiteral("/CorvaneRemote"), QByteArray("\x7f" "ELF new program", 15));
  write(f.source + QStringLiteral("/libnew.so"), QByteArray("\x7f" "ELF new library", 15));
  write(f.source + QStringLiteral("/notes.txt"), "new notes");
  write(f.source + QStringLiteral("/QXAutoUpdater.log"), "log");
  write(f.target + QStringLiteral("/CorvaneRemote"), "old program");
  QFile(f.target + QStringLiteral("/CorvaneRemote"))
      .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The name in the third argument is left out: the log is neither reported as replaced nor found
  // in the target.
  const auto r = replaceFiles(f.source, f.target, {QStringLiteral("QXAutoUpdater.log")});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.replaced, (QStringList{QStringLiteral("CorvaneRemote"), QStringLiteral("libnew.so"), QStringLiteral("notes.txt")}));
  EXPECT_EQ(readAll(f.target + QStringLiteral("/CorvaneRemote")), QByteArray("\x7f" "ELF new program", 15));
  // 0x7000 covers Qt's three owner bits (0x4000, 0x2000, 0x1000). The user, group and other bits
  // are masked off because they are not what the test set.
  EXPECT_EQ(QFile(f.target + QStringLiteral("/CorvaneRemote")).permissions() & 0x7000,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The library and the notes are both new in the target and were written the same way in the
  // source, so the execute right of the library is not something the test gave it.
  EXPECT_TRUE(QFile(f.target + QStringLiteral("/libnew.so")).permissions() & QFileDevice::ExeOwner);
  EXPECT_FALSE(QFile(f.target + QStringLiteral("/notes.txt")).permissions() & QFileDevice::ExeOwner);
  EXPECT_FALSE(QFile::exists(f.target + QStringLiteral("/QXAutoUpdater.log")));
  EXPECT_TRUE(f.leftovers().isEmpty()) << f.leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST(UpdaterReplace, AFailedReplacementPutsTheOldFilesBack) {
  Folders f;
  // Three situations in one update: "a" replaces a file, "b" adds one and "c" can't be placed.
  // Afterwards "a" must have its old contents, "b" must be gone again and the folder must be
  // untouched.
  write(f.source + QStringLiteral("/a"), "new a");
  write(f.source + QStringLiteral("/b"), "new b");
  write(f.source + QStringLiteral("/c"), "new c");
  write(f.target + QStringLiteral("/a"), "old a");
  // "c" is a folder in the program: no file may take its place, and "b" is new.
  QDir().mkpath(f.target + QStringLiteral("/c"));
  write(f.target + QStringLiteral("/c/kept"), "kept");
  const auto r = replaceFiles(f.source, f.target, {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_EQ(readAll(f.target + QStringLiteral("/a")), QByteArray("old a"));
  EXPECT_FALSE(QFile::exists(f.target + QStringLiteral("/b")));
  EXPECT_EQ(readAll(f.target + QStringLiteral("/c/kept")), QByteArray("kept"));
  EXPECT_TRUE(f.leftovers().isEmpty()) << f.leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST(UpdaterReplace, AnEmptyUpdateChangesNothing) {
  Folders f;
  write(f.target + QStringLiteral("/a"), "old a");
  // A source folder without files counts as a failure, not as a success with nothing to do.
  EXPECT_FALSE(replaceFiles(f.source, f.target, {}).ok);
  EXPECT_EQ(readAll(f.target + QStringLiteral("/a")), QByteArray("old a"));
}
