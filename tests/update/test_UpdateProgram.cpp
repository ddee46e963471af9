// The whole update of the program, started as the console orders it, against the local REST
// service and an HTTPS file server on 127.0.0.1: the archive is downloaded and unpacked, the
// updater is started with its argument line, replaces the program's files and starts the
// program again with its new version. A damaged archive or a wrong digest leave the program
// as it was.

#include <gtest/gtest.h>

#include <QDir>

#include "Processes.h"
#include "../host/HostTestSupport.h"
#include "TempRoot.h"
#include "UpdateTestSupport.h"
#include "VersionRecord.h"
#include "XvfbServer.h"

namespace pf = corvane::platform;
using namespace corvane::test;
using namespace corvane::test::update;

namespace {

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    ASSERT_TRUE(rig_.Ok());
  }

  TempRoot root_;
  XvfbServer xvfb_;
  UpdateServers servers_;
  ProgramRig rig_{root_.path(), xvfb_.display(), servers_};
};

}  // namespace

TEST_F(UpdateProgram, ConsoleOrderReplacesTheProgramAndStartsTheNewVersion) {
  // The build's program without its debugging sections (made beside this test by the build):
  // the real program at a third less of the size; bench/update moves the full one.
  const QByteArray newProgram = ProgramOfVersion(4, 9, 0, 0, QStringLiteral(PROGRAM_WITHOUT_DEBUG_INFO));
  ASSERT_FALSE(newProgram.isEmpty());
  const QByteArray zip = MakeArchive({{QStringLiteral("CorvaneRemote"), newProgram},
                                      {QStringLiteral("QXAutoUpdater"), ReadFile(BuildBinDir() + QStringLiteral("QXAutoUpdater"))}});
  ASSERT_FALSE(zip.isEmpty());
  servers_.Serve("/update/CorvaneRemote.zip", zip.toStdString());
  servers_.SetVersion(QStringLiteral("4.9.0.0"), servers_.FileUrl("/update/CorvaneRemote.zip"), Sha256Hex(zip));
  EXPECT_EQ(rig_.ConsoleOrder(240000), 0) << rig_.Log().toStdString();
  EXPECT_EQ(servers_.Downloads("/update/CorvaneRemote.zip"), 1);
  EXPECT_TRUE(rig_.Log().contains(QStringLiteral("QXAutoUpdater  \"") + rig_.Folder() +
                                  QStringLiteral("\"  \"CorvaneRemote\" 3 1 show 0 CorvaneService CorvaneRemoteService.exe")))
      << rig_.Log().toStdString();
  // The updater swaps the program and starts it again: a new process of the new version.
  ASSERT_TRUE(waitFor([&] { return !rig_.Running().isEmpty() && rig_.Log().contains(QStringLiteral("[CorvaneRemote]: Run")); },
                      180000))
      << rig_.Log().toStdString();
  const auto version = pf::readFileVersion(rig_.Program());
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->toString(), QStringLiteral("4.9.0.0"));
  const auto running = pf::processInfo(rig_.Running().first());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->exePath, rig_.Program());
  EXPECT_EQ(ReadFile(rig_.Program()), newProgram);
  EXPECT_TRUE(QDir(rig_.Folder()).entryList({QStringLiteral("*.upd-*")}, QDir::Files).isEmpty());
}

TEST_F(UpdateProgram, DamagedArchiveOrWrongDigestLeaveTheProgramAsItWas) {
  const QByteArray before = ReadFile(rig_.Program());
  const QByteArray small = MakeArchive({{QStringLiteral("CorvaneRemote"), QByteArray("not a program")},
                                        {QStringLiteral("QXAutoUpdater"), QByteArray("not an updater")}});
  servers_.Serve("/damaged.zip", small.left(small.size() / 2).toStdString());
  servers_.Serve("/small.zip", small.toStdString());
  struct Case {
    const char* path;
    QString sha;
  } cases[] = {{"/damaged.zip", QString()}, {"/small.zip", Sha256Hex("another archive")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    servers_.SetVersion(QStringLiteral("4.9.0.0"), servers_.FileUrl(c.path), c.sha);
    EXPECT_EQ(rig_.ConsoleOrder(240000), 0);
    EXPECT_EQ(servers_.Downloads(c.path), 1);
    EXPECT_FALSE(rig_.Log().contains(QStringLiteral("Start updater")));
    EXPECT_TRUE(rig_.Running().isEmpty());
    EXPECT_EQ(ReadFile(rig_.Program()), before);
  }
}
