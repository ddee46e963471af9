#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "NamedEvent.h"
#include "NamedMutex.h"
#include "ObjectNames.h"
#include "SharedMemory.h"
#include "KilledChild.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(ObjectNames, WindowsNamesBecomeSafeDistinctFileNames) {
  corvane::test::TempRoot root;
  EXPECT_EQ(objectFileName(QStringLiteral("Global\\CorvaneRemoteMainApp")), QStringLiteral("CorvaneRemoteMainApp"));
  EXPECT_EQ(objectFileName(QStringLiteral("\\\\.\\pipe\\remotepipeservice")), QStringLiteral("remotepipeservice"));
  EXPECT_EQ(objectFileName(QStringLiteral("clientremotepipeipworks1234")), QStringLiteral("clientremotepipeipworks1234"));
  EXPECT_EQ(objectFileName(QStringLiteral("Global\\CorvaneRemote_Shutdown_1234")),
            QStringLiteral("CorvaneRemote_Shutdown_1234"));
  // Separators and dots cannot leave the folder; different names stay different.
  const QString evil = objectFileName(QStringLiteral("Global\\..\\..\\etc/passwd"));
  EXPECT_FALSE(evil.contains(QLatin1Char('/')));
  EXPECT_FALSE(evil.startsWith(QLatin1Char('.')));
  EXPECT_NE(objectFileName(QStringLiteral("a/b")), objectFileName(QStringLiteral("a_b")));
  // Local names belong to the session.
  EXPECT_TRUE(objectFileName(QStringLiteral("Local\\RemotePipeBridgePid")).startsWith(QStringLiteral("RemotePipeBridgePid@s")));
  EXPECT_TRUE(objectPath(QStringLiteral("Global\\X"), QStringLiteral(".lock")).startsWith(runtimeDir()));
}

TEST(NamedMutex, ExistenceAndOwnershipAcrossHandlesAndProcesses) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("Global\\CorvaneRemoteMainApp");
  {
    NamedMutex first(name, true);
    ASSERT_TRUE(first.isValid());
    EXPECT_FALSE(first.alreadyExisted());
    EXPECT_TRUE(first.isOwned());
    NamedMutex second(name, true);
    EXPECT_TRUE(second.alreadyExisted());
    EXPECT_FALSE(second.isOwned());
    EXPECT_FALSE(second.lock(50));

    // Another process sees it held, and gets it once this one lets go.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      NamedMutex m(name, true);
      const bool heldElsewhere = m.alreadyExisted() && !m.isOwned();
      [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
      ::_exit(heldElsewhere && m.lock(10000) ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    first.unlock();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All handles gone (also those of a killed process): the name is free again.
  NamedMutex again(name, true);
  EXPECT_FALSE(again.alreadyExisted());
  EXPECT_TRUE(again.isOwned());
}

TEST(NamedEvent, SetResetAndWaitAcrossProcesses) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("Global\\CorvaneRemote_Shutdown_1234");
  EXPECT_EQ(NamedEvent::open(name), nullptr);  // nobody created it
  auto ev = NamedEvent::create(name, true, false);
  ASSERT_NE(ev, nullptr);
  EXPECT_FALSE(ev->wait(0));
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(ev->wait(150));
  EXPECT_GE(t.elapsed(), 140);

  pid_t child = ::fork();
  if (child == 0) {
    auto opened = NamedEvent::open(name);
    ::usleep(150 * 1000);
    ::_exit(opened && opened->set() ? 0 : 1);
  }
  t.restart();
  EXPECT_TRUE(ev->wait(5000));
  EXPECT_LT(t.elapsed(), 4000);
  EXPECT_TRUE(ev->wait(0));  // manual reset: stays set
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ev->reset();
  EXPECT_FALSE(ev->wait(0));
}

// The files of an event stay while any handle is open, here or in another process, and go
// with the last one, a set event's signal included.
TEST(NamedEvent, TheLastHandleRemovesTheEventsFiles) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("Global\\CorvaneRemote_Shutdown_4321");
  const QString ref = objectPath(name, QStringLiteral(".ref"));
  const QString signal = objectPath(name, QStringLiteral(".signal"));
  auto first = NamedEvent::create(name, true, false);
  ASSERT_NE(first, nullptr);
  auto second = NamedEvent::open(name);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->set());
  first.reset();
  EXPECT_TRUE(QFile::exists(ref));
  EXPECT_TRUE(second->isSet());
  // Another process holds a handle while this one lets go of its last.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = NamedEvent::open(name);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
    char c;
    n = ::read(done[0], &c, 1);
    ::_exit(held ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  second.reset();
  EXPECT_TRUE(QFile::exists(ref));
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // The child ended without closing its handle: the next handle, the last, removes the files.
  EXPECT_TRUE(QFile::exists(ref));
  NamedEvent::create(name, true, true).reset();
  EXPECT_FALSE(QFile::exists(ref));
  EXPECT_FALSE(QFile::exists(signal));
}

// An event a program names after itself removes the events of its kind that killed programs left
// (no handle holds them any more), never one that a handle holds, nor one of another kind.
TEST(NamedEvent, AnEventNamedAfterItsProcessRemovesWhatKilledProcessesOfItsKindLeft) {
  corvane::test::TempRoot root;
  const QString kind = QStringLiteral("Global\\CorvaneRemote_Shutdown_");
  const QString otherKind = QStringLiteral("Global\\CorvaneRemote_Other_");
  // A child that made its event (set) and one of another kind, and was killed holding them.
  const pid_t killed = corvane::test::killedAfter([&] {
    const QString own = QString::number(::getpid());
    return NamedEvent::create(kind + own, true, true).release() && NamedEvent::create(otherKind + own, true, false).release();
  });
  ASSERT_GT(killed, 0);
  const QString left = kind + QString::number(killed);
  const QString leftOfOtherKind = otherKind + QString::number(killed);
  // One held by a handle (of this process) under another process's id.
  const QString heldName = kind + QStringLiteral("4321");
  auto held = NamedEvent::create(heldName, true, false);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(QFile::exists(objectPath(left, QStringLiteral(".ref"))));
  ASSERT_TRUE(QFile::exists(objectPath(left, QStringLiteral(".signal"))));
  // Only the files of that kind's unheld events go, and only with an event named after this process.
  for (const QString& name : {kind + QStringLiteral("1"), kind + QString::number(::getpid())}) {
    const bool own = name.endsWith(QString::number(::getpid()));
    auto event = NamedEvent::create(name, true, false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(QFile::exists(objectPath(left, QStringLiteral(".ref"))), !own);
    EXPECT_EQ(QFile::exists(objectPath(left, QStringLiteral(".signal"))), !own);
    EXPECT_TRUE(QFile::exists(objectPath(heldName, QStringLiteral(".ref"))));
    EXPECT_TRUE(QFile::exists(objectPath(leftOfOtherKind, QStringLiteral(".ref"))));
  }
}

TEST(NamedEvent, AutoResetReleasesOneWaiter) {
  corvane::test::TempRoot root;
  auto ev = NamedEvent::create(QStringLiteral("Local\\Pulse"), false, true);
  ASSERT_NE(ev, nullptr);
  auto other = NamedEvent::open(QStringLiteral("Local\\Pulse"));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->manualReset());
  EXPECT_TRUE(other->wait(0));
  EXPECT_FALSE(ev->wait(0));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ev->set();
  });
  EXPECT_TRUE(other->wait(3000));
  setter.join();
  EXPECT_FALSE(ev->wait(0));
}

// A wait without a time limit ends when another thread sets the event, and, with its
// canceller, when the canceller is cancelled (false then, the event untouched); a cancelled
// canceller ends the next wait at once until it is reset.
TEST(NamedEvent, AWaitWithoutLimitEndsOnTheEventOrItsCanceller) {
  corvane::test::TempRoot root;
  auto ev = NamedEvent::create(QStringLiteral("Global\\CorvaneRemote_Shutdown_77"), true, false);
  ASSERT_NE(ev, nullptr);
  WaitCanceller cancel;
  for (const bool bySet : {true, false}) {
    bool got = !bySet;
    std::thread waiter([&] { got = ev->wait(-1, &cancel); });
    if (bySet)
      ev->set();
    else
      cancel.cancel();
    waiter.join();  // a wake that is lost holds the test until its time-out
    EXPECT_EQ(got, bySet) << (bySet ? "set" : "cancelled");
    EXPECT_EQ(ev->isSet(), bySet);
    ev->reset();
  }
  EXPECT_FALSE(ev->wait(-1, &cancel)) << "still cancelled";
  cancel.reset();
  ev->set();
  EXPECT_TRUE(ev->wait(-1, &cancel));
}

TEST(SharedMemory, MappingIsSharedAndScopedByRoot) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("Local\\RemotePipeBridgePid");
  EXPECT_EQ(SharedMemory::open(name, 4), nullptr);
  auto created = SharedMemory::create(name, 4);
  ASSERT_NE(created, nullptr);
  const int32_t pid = 4321;
  std::memcpy(created->data(), &pid, 4);

  pid_t child = ::fork();
  if (child == 0) {
    auto m = SharedMemory::open(name, 4);
    int32_t v = 0;
    if (m) std::memcpy(&v, m->data(), 4);
    ::_exit(v == 4321 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SharedMemory::open(name, 8), nullptr);  // smaller than asked

  const QByteArray here = SharedMemory::posixName(name);
  {
    corvane::test::TempRoot other;
    EXPECT_NE(SharedMemory::posixName(name), here);
    EXPECT_EQ(SharedMemory::open(name, 4), nullptr);
  }
  created.reset();
  EXPECT_EQ(SharedMemory::open(name, 4), nullptr);
}

TEST(SharedMemory, AnObjectPlacedUnderTheNameByAnotherUserOrOpenToOthersIsRefused) {
  corvane::test::TempRoot root;
  const QString name = QStringLiteral("Local\\RemotePipeBridgePid");
  const QByteArray posix = SharedMemory::posixName(name);
  // Made by this user but writable by everyone: refused as well.
  struct Case {
    const char* what;
    bool otherUser;
    mode_t mode;
  };
  const Case cases[] = {{"own, mode 0666", false, 0666}, {"own, mode 0640", false, 0640}, {"another user's", true, 0600},
                        {"another user's, mode 0666", true, 0666}};
  for (const Case& c : cases) {
    if (c.otherUser && ::geteuid() != 0) continue;  // needs root to act as another user
    pid_t child = ::fork();
    if (child == 0) {
      if (c.otherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      ::umask(0);
      const int fd = ::shm_open(posix.constData(), O_RDWR | O_CREAT | O_EXCL, c.mode);
      if (fd < 0 || ::ftruncate(fd, 4096) != 0) ::_exit(2);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << c.what;
    EXPECT_EQ(SharedMemory::create(name, 4), nullptr) << c.what;
    EXPECT_EQ(SharedMemory::open(name, 4), nullptr) << c.what;
    ASSERT_EQ(::shm_unlink(posix.constData()), 0);
  }
  // With the squatter gone the name is ours again.
  auto created = SharedMemory::create(name, 4);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(SharedMemory::open(name, 4), nullptr);
}
