#include "PrintSpool.h"

#include <QDeadlineTimer>
#include <QFile>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "MachineRoot.h"
#include "PlatformLog.h"

namespace corvane::platform {

QString printSpoolDir() { return joinPath(machineRoot(), QStringLiteral("spool/print")); }

PrintSpoolWatcher::PrintSpoolWatcher(QString Folder, Handler OnJob, int PollMs, FolderKind Kind)
    : FFolder(std::move(Folder)), FOnJob(std::move(OnJob)), FPollMs(PollMs < 10 ? 10 : PollMs), FKind(Kind) {}

PrintSpoolWatcher::~PrintSpoolWatcher() { stop(); }

bool PrintSpoolWatcher::start() {
  if (FThread.joinable()) return true;
  if (FKind == FolderKind::Own && !ensureDir(FFolder)) return false;
  FStopping = false;
  FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FThread = std::thread([this] { run(); });
  return true;
}

void PrintSpoolWatcher::stop() {
  FStopping = true;
  if (FStopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FStopFd, &one, sizeof one);
  }
  if (FThread.joinable()) FThread.join();
  if (FStopFd >= 0) ::close(FStopFd);
  FStopFd = -1;
}

void PrintSpoolWatcher::run() {
  ::pthread_setname_np(::pthread_self(), "PrintSpool");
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
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const bool given = FKind == FolderKind::Given;
  const uid_t me = ::geteuid();
  int watch = -1;
  // A given folder is used only while it passed the check at the last look; why it did not is
  // logged once for each reason.
  bool usable = !given;
  QString refused;
  // While a job has not held still yet (or the folder changed), the next look is due one poll
  // after it was planned; otherwise the watcher sleeps until the folder changes.
  std::optional<QDeadlineTimer> nextLook = QDeadlineTimer(0);
  for (;;) {
    if (watch < 0 && notify >= 0 && usable) {
      watch = ::inotify_add_watch(notify, folder.constData(),
                                  IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
      // What came before the watch is seen by a look one poll later.
      if (watch >= 0 && !nextLook) nextLook = QDeadlineTimer(FPollMs);
    }
    const bool watching = watch >= 0;
    // Without a stop descriptor the stop is looked for at every poll.
    const int timeout = !usable ? (nextLook ? int(nextLook->remainingTime()) : kGivenFolderPollMs)
                        : !watching || FStopFd < 0 ? FPollMs
                        : nextLook                 ? int(nextLook->remainingTime())
                                                   : -1;
    pollfd p[2] = {{FStopFd, POLLIN, 0}, {watching ? notify : -1, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0 && errno != EINTR) break;
    if ((p[0].revents & POLLIN) || FStopping) break;
    if (p[1].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      ssize_t n;
      while ((n = ::read(notify, buf, sizeof buf)) > 0)
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          // The folder went away or was moved: its path is watched again (once usable).
          if (e->wd == watch && (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
            if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(notify, watch);
            watch = -1;
          }
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
      if (!nextLook) nextLook = QDeadlineTimer(FPollMs);
    }
    if (watch >= 0 && nextLook && !nextLook->hasExpired()) continue;
    if (watch >= 0 && !nextLook) continue;
    nextLook.reset();
    if (given) {
      QString why;
      usable = noOtherUserCanWrite(FFolder, &why);
      if (!usable) {
        // A folder not made yet (nobody printed) is no fault.
        struct stat st {};
        if (why != refused)
          platformLog(QStringLiteral("[PrintSpoolWatcher] not taken from ") + FFolder + QStringLiteral(": ") + why,
                      ::lstat(folder.constData(), &st) == 0);
        refused = why;
        if (watch >= 0) ::inotify_rm_watch(notify, watch);
        watch = -1;
        continue;
      }
      refused.clear();
    }
    std::set<QString> present;
    std::vector<QString> ready;
    bool unsettled = false;
    if (DIR* dir = ::opendir(folder.constData())) {
      while (const dirent* e = ::readdir(dir)) {
        if (static_cast<int>(present.size()) >= kMaxJobsPerPoll) {
          unsettled = true;  // the rest at the next look
          break;
        }
        const QString name = QFile::decodeName(e->d_name);
        if (!name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) continue;
        struct stat st {};
        // The job itself, never what a link points to.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // In a given folder, only a job that nobody but this user and root can change.
        if (given && ((st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))) continue;
        present.insert(name);
        Seen& seen = jobs[name];
        const Stamp now{static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (st.st_size > 0 && now == seen.last && !(now == seen.handed)) {
          seen.handed = now;
          ready.push_back(joinPath(FFolder, name));
        }
        if (st.st_size > 0 && !(now == seen.handed)) unsettled = true;
        seen.last = now;
      }
      ::closedir(dir);
    }
    if (unsettled) nextLook = QDeadlineTimer(FPollMs);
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
  if (notify >= 0) ::close(notify);
}

}  // namespace corvane::platform
