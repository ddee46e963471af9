#pragma once
// The virtual printer of this computer: print jobs arrive as PDF files in a spool folder below
// the machine root. A job appears whole: its writer makes it under another name and renames it
// to "<name>.pdf" when done. The watcher hands each new job to its handler once, after its
// size and time have held still for one poll (again when a new job comes under the same
// name); links, folders and other files are left alone. The watcher sleeps until the folder
// changes (inotify) and polls only while a job has not yet held still; where the folder
// cannot be watched it polls all the time.
//
// A folder the printer's backend makes for this user (FolderKind::Given) is never made here:
// it is looked for once a second until it is there, and its jobs are taken only while nobody but
// this user and root can change it (noOtherUserCanWrite: the folder, every folder above it,
// links on the way and their targets), and only files of this user or root that nobody else
// may write.

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace corvane::platform {

// The spool folder of the virtual printer (below the machine root; not created here).
QString printSpoolDir();

class PrintSpoolWatcher {
 public:
  using Handler = std::function<void(const QString& Path)>;
  // At most this many jobs are looked at in one poll; the rest wait for the next ones.
  static constexpr int kMaxJobsPerPoll = 1000;
  // How often a given folder that is missing or refused is looked at again.
  static constexpr int kGivenFolderPollMs = 1000;
  // Own: this program's spool folder, made here when missing. Given: made by the printer's
  // backend for this user.
  enum class FolderKind { Own, Given };

  PrintSpoolWatcher(QString Folder, Handler OnJob, int PollMs = 200, FolderKind Kind = FolderKind::Own);
  ~PrintSpoolWatcher();
  PrintSpoolWatcher(const PrintSpoolWatcher&) = delete;
  PrintSpoolWatcher& operator=(const PrintSpoolWatcher&) = delete;

  // Own: creates the folder (mode 0700) when missing and starts watching; false when the
  // folder cannot be made. Given: starts watching, whether the folder is there or not. The
  // handler runs on the watcher's own thread.
  bool start();
  // Stops and joins the watcher's thread; never call it from the handler.
  void stop();

 private:
  void run();

  const QString FFolder;
  const Handler FOnJob;
  const int FPollMs;
  const FolderKind FKind;
  int FStopFd = -1;  // eventfd: written by stop()
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace corvane::platform
