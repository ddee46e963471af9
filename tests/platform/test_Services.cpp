/*
 * Checks how a service's command line is split, then takes one service through its whole life on a
 * temporary root: unknown, installed, started, stopped, removed. The steps of the second test
 * build on each other, so a failed install or start ends it at once. What the started program was
 * given is read back from a file under the program data folder.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "Processes.h"
#include "Services.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(Services, SplitCommandLine) {
  // Quotes keep the space inside the path, and the two spaces before b add no empty entry, so
  // three entries come out.
  EXPECT_EQ(services::splitCommandLine(QStringLiteral("\"/opt/Corvane Remote/CorvaneRemoteService.exe\" -a  b")),
            QStringList({QStringLiteral("/opt/Corvane Remote/CorvaneRemoteService.exe"), QStringLiteral("-a"),
                         QStringLiteral("b")}));
  EXPECT_EQ(services::splitCommandLine(QStringLiteral("x \"\" y")),
            QStringList({QStringLiteral("x"), QString(), QStringLiteral("y")}));
  EXPECT_TRUE(services::splitCommandLine(QStringLiteral("   ")).isEmpty());
}

TEST(Services, InstallStartQueryStopRemove) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("CorvaneService");
  EXPECT_EQ(services::status(name), kServiceUnknown);
  EXPECT_FALSE(services::start(name));
  ServiceConfig c;
  c.name = name;
  c.displayName = QStringLiteral("CorvaneRemoteService");
  // The inner quotes keep a program path with spaces in one piece.
  c.binaryPath = QStringLiteral("\"%1\" service first").arg(QStringLiteral(CORVANE_PEER_PROGRAM));
  ASSERT_TRUE(services::install(c));
  QString error;
  EXPECT_FALSE(services::install(c, &error));
  EXPECT_EQ(error, QStringLiteral("The specified service already exists."));
  // The lookup ignores case: the service was installed as CorvaneService.
  EXPECT_EQ(services::status(QStringLiteral("corvaneservice")), kServiceStopped);
  EXPECT_EQ(services::binaryPath(name), c.binaryPath);

  ASSERT_TRUE(services::start(name, &error)) << error.toStdString();
  EXPECT_EQ(services::status(name), kServiceRunning);
  const qint64 pid = services::runningPid(name);
  ASSERT_GT(pid, 0);
  // The service program runs on its own (not our child) with the service switch, on this root.
  EXPECT_FALSE(isChildOf(pid, ::getpid()));
  const QString argsFile = joinPath(programDataDir(), QStringLiteral("service-args.txt"));
  // Polls for up to 4 seconds (200 times 20 ms), since the service writes the file in its own
  // time.
  for (int i = 0; i < 200 && !QFile::exists(argsFile); ++i) ::usleep(20000);
  QFile f(argsFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("first -SERVICE"));
  EXPECT_TRUE(services::start(name));  // already running
  // The same pid shows that the second start launched nothing new.
  EXPECT_EQ(services::runningPid(name), pid);

  EXPECT_TRUE(services::stop(name, 5000, &error)) << error.toStdString();
  EXPECT_EQ(services::status(name), kServiceStopped);
  EXPECT_FALSE(processExists(pid));
  // Stopping a stopped service fails, unlike starting a running one.
  EXPECT_FALSE(services::stop(name));
  EXPECT_TRUE(services::remove(name));
  EXPECT_EQ(services::status(name), kServiceUnknown);
  EXPECT_FALSE(services::remove(name));
}
