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
  // A job is known by its file, size and time: one that changes after it was handed on (a
  // new job printed under the same name) is handed on again once it holds still.
  struct Stamp {
    long long ino = -1, size = -1, mtimeNs = -1;
    bool operator==(const Stamp&) const = default;
  };
  struct Seen {
    Stamp last;
    Stamp handed;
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
        const Stamp now{static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (st.st_size > 0 && now == seen.last && !(now == seen.handed)) {
          seen.handed = now;
          ready.push_back(joinPath(FFolder, name));
        }
        seen.last = now;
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
