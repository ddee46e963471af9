#include "PrintSpool.h"

#include <QFile>

#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "MachineRoot.h"
#include "PlatformLog.h"

namespace corvane::platform {

QString printSpoolDir() { return joinPath(machineRoot(), QStringLiteral("spool/print")); }

PrintSpoolWatcher::PrintSpoolWatcher(QString Folder, Handler OnJob, int PollMs)
    : FFolder(std::move(Folder)), FOnJob(std::move(OnJob)), FPollMs(PollMs < 10 ? 10 : PollMs) {}

PrintSpoolWatcher::~PrintSpoolWatcher() { stop(); }

bool PrintSpoolWatcher::start() {
  if (FThread.joinable()) return true;
  if (!ensureDir(FFolder)) return false;
  FStop = false;
  FThread = std::thread([this] { run(); });
  return true;
}

void PrintSpoolWatcher::stop() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void PrintSpoolWatcher::run() {
  struct Seen {
    long long size = -1;
    long long mtimeNs = -1;
    bool handed = false;
  };
  std::map<QString, Seen> jobs;
  const QByteArray folder = QFile::encodeName(FFolder);
  for (;;) {
    {
      std::unique_lock lock(FLock);
      if (FWake.wait_for(lock, std::chrono::milliseconds(FPollMs), [this] { return FStop; })) return;
    }
    std::set<QString> present;
    std::vector<QString> ready;
    if (DIR* dir = ::opendir(folder.constData())) {
      while (const dirent* e = ::readdir(dir)) {
        if (static_cast<int>(present.size()) >= kMaxJobsPerPoll) break;
        const QString name = QFile::decodeName(e->d_name);
        if (!name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) continue;
        struct stat st {};
        // The job itself, never what a link points to.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        present.insert(name);
        Seen& seen = jobs[name];
        const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        if (!seen.handed && st.st_size > 0 && seen.size == st.st_size && seen.mtimeNs == mtime) {
          seen.handed = true;
          ready.push_back(joinPath(FFolder, name));
        }
        seen.size = st.st_size;
        seen.mtimeNs = mtime;
      }
      ::closedir(dir);
    }
    // A job that has gone is forgotten: a new one of the same name is a new job.
    std::erase_if(jobs, [&](const auto& j) { return !present.count(j.first); });
    for (const QString& path : ready) {
      try {
        FOnJob(path);
      } catch (...) {
        platformLog(QStringLiteral("[PrintSpoolWatcher] EX unknown"), true);
      }
    }
  }
}

}  // namespace corvane::platform
