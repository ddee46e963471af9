// The virtual printer's spool folder: each whole PDF job is handed on once; links, folders,
// other files and jobs still being written are not.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "MachineRoot.h"
#include "PrintSpool.h"
#include "TempRoot.h"

namespace {

namespace pf = corvane::platform;

bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void write(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QFile f(path);
  ASSERT_TRUE(f.open(mode));
  ASSERT_EQ(f.write(data), data.size());
}

class Spool : public ::testing::Test {
 protected:
  std::vector<QString> jobs() {
    std::lock_guard l(lock);
    return handed;
  }
  corvane::test::TempRoot root;
  std::mutex lock;
  std::vector<QString> handed;
};

TEST_F(Spool, TheFolderLiesBelowTheMachineRootAndOnlyItsOwnerEntersIt) {
  const QString folder = pf::printSpoolDir();
  EXPECT_TRUE(folder.startsWith(root.path() + "/")) << folder.toStdString();
  pf::PrintSpoolWatcher w(folder, [](const QString&) {}, 20);
  ASSERT_TRUE(w.start());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Spool, EachWholeJobIsHandedOnOnce) {
  const QString folder = root.path() + "/spool";
  QTemporaryDir outside;
  write(outside.filePath("secret.pdf"), "%PDF-secret");
  ASSERT_TRUE(QDir().mkpath(folder));
  pf::PrintSpoolWatcher w(folder, [this](const QString& p) {
    std::lock_guard l(lock);
    handed.push_back(p);
  }, 20);
  ASSERT_TRUE(w.start());
  // Not jobs: a link to a PDF elsewhere, a folder, another kind of file, an empty file.
  ASSERT_TRUE(QFile::link(outside.filePath("secret.pdf"), folder + "/link.pdf"));
  ASSERT_TRUE(QDir().mkpath(folder + "/folder.pdf"));
  write(folder + "/notes.txt", "text");
  write(folder + "/empty.pdf", "");
  write(folder + "/a.pdf", "%PDF-a");
  write(folder + "/B.PDF", "%PDF-b");
  ASSERT_TRUE(waitFor([&] { return jobs().size() == 2; }));
  // Several more polls hand nothing more.
  const auto polls = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < polls) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto got = jobs();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<QString>{folder + "/B.PDF", folder + "/a.pdf"}));

  // A new job printed under the name of an earlier one is a job of its own.
  ASSERT_TRUE(QFile::remove(folder + "/a.pdf"));
  write(folder + "/a.pdf", "%PDF-again");
  ASSERT_TRUE(waitFor([&] { return jobs().size() == 3; }));
  EXPECT_EQ(jobs().back(), folder + "/a.pdf");
  w.stop();
}

TEST_F(Spool, AJobStillGrowingWaitsUntilItHoldsStill) {
  const QString folder = root.path() + "/spool";
  ASSERT_TRUE(QDir().mkpath(folder));
  pf::PrintSpoolWatcher w(folder, [this](const QString& p) {
    std::lock_guard l(lock);
    handed.push_back(p);
  }, 500);
  ASSERT_TRUE(w.start());
  // Written in pieces much faster than the poll: never handed while it grows.
  for (int i = 0; i < 20; ++i) {
    write(folder + "/slow.pdf", QByteArray(1000, 'x'), QIODevice::Append);
    EXPECT_TRUE(jobs().empty()) << "handed while still growing, piece " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waitFor([&] { return jobs().size() == 1; }));
  QFile f(jobs().front());
  EXPECT_EQ(f.size(), 20000);
}

}  // namespace
