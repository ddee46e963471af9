#pragma once
// The window's close part: every orderly end of the program passes through it. The close by
// hand (with its question about active connections), the close the system asks for, the close
// from the task bar, leaving the server, stopping the threads, the restart, and the one exit of
// the process that joins what the window started before the exit hook of its services. The
// local management service hears of the close on a thread of the kit. What it needs of the
// window comes through IWindowCloseHost.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

struct TMainFormServices;

enum class TUserFinality { ufClose, ufOpen, ufHide };

// The window as the close part sees it.
class IWindowCloseHost {
 public:
  virtual ~IWindowCloseHost() = default;
  virtual TMainFormServices& Services() = 0;
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
  // Asks the window to close (the close event comes back to CloseEvent).
  virtual void CloseWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void ShowWallpaper() = 0;
  virtual void BringAppToFront(bool FirstExecution) = 0;
  // Sessions now with other computers.
  virtual int PeerCount() = 0;
  // Signals the window's worker threads and its parts' threads to stop (joined on the exit).
  virtual void StopThreads() = 0;
  // Stops and joins what the window started (the busy bar, the listener, the short tasks, the
  // workers).
  virtual void JoinThreads() = 0;
};

class TWindowClosePart {
 public:
  explicit TWindowClosePart(std::unique_ptr<IWindowCloseHost> Host);
  TWindowClosePart(const TWindowClosePart&) = delete;
  TWindowClosePart& operator=(const TWindowClosePart&) = delete;

  // The state at the window's creation.
  void Reset();

  void CloseButtonClick();
  // A close the system asks for (SIGTERM, SIGINT): the orderly close without any question,
  // whatever is open; a box waiting for an answer is closed unanswered.
  void CloseWithoutQuestion();
  // The window's close event: the shutdown sequence; the window itself is never destroyed by a
  // close (the process ends through the exit hook).
  void CloseEvent();
  void CloseFromTaskBar();
  // Set while the settings are being saved; a close asked meanwhile runs when it clears.
  void SetWaitForCloseApp(bool Value);
  // True when the shutdown sequence ran (the process is ending).
  bool FormCloseQuery();
  bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason);
  bool TerminateAllThread();
  void AppTerminate();
  void RebootCorvaneRemote();
  // The exit hook from any thread (queued to the main thread).
  void ExitFromAnyThread(int Code);
  // The one exit of the process: stop and join what the window started, then the hook.
  void ExitProcess(int Code);

  bool CloseAllTask() const { return closeAllTask_.load(); }
  bool Exited() const { return exited_; }

 private:
  const std::unique_ptr<IWindowCloseHost> host_;
  std::atomic<TUserFinality> action_{TUserFinality::ufOpen};
  std::atomic<bool> waitForCloseApp_{false};
  std::atomic<bool> closeAllTask_{false};
  std::atomic<bool> disconnecting_{false};
  bool closing_ = false;
  bool pendingClose_ = false;
  bool exited_ = false;
  bool closeWithoutQuestion_ = false;
};
