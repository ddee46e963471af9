#pragma once
// TDetectM: on demand, which files or folder the local user points at on the desktop or in a
// file manager. MouseTrapCB starts one detection on a thread of its own; detections run one
// after the other. The window under the pointer decides: the desktop gives the desktop's
// selection or, with none, DesktopPath; any other window counts as a file manager and gives
// the selection of the active file-manager window or the folder it shows. Where the desktop
// offers no way to read a file manager's selection nothing is found, and the log says so once.
//
// Everything the desktop is asked goes through a backend; the X11 one is the default, tests
// pass their own. OnData is raised on the detection thread.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "QXTCThreads.h"

// One window as the desktop describes it.
struct TDetectWindow {
  quintptr Handle = 0;  // 0: none (the pointer is over the root window)
  QString Instance;     // WM_CLASS instance
  QString ClassName;    // WM_CLASS class
  QString Text;         // title
  bool DesktopType = false;
};

class IDetectBackend {
 public:
  virtual ~IDetectBackend() = default;
  // The window under the pointer; nullopt when the desktop cannot be asked.
  virtual std::optional<TDetectWindow> WindowUnderPointer() = 0;
  // The active (foreground) window; nullopt when there is none.
  virtual std::optional<TDetectWindow> ForegroundWindow() = 0;
  // The selected items of a file-manager window; nullopt when it offers no way to read them.
  virtual std::optional<QStringList> SelectedFiles(const TDetectWindow& Window) = 0;
  // The folder a file-manager window shows; nullopt when it cannot be read.
  virtual std::optional<QString> ShownFolder(const TDetectWindow& Window) = 0;
  // The items selected on the desktop; nullopt when they cannot be read.
  virtual std::optional<QStringList> DesktopSelection() = 0;
};

// The backend of this process's X display.
std::shared_ptr<IDetectBackend> MakeX11DetectBackend();

class TDetectM {
 public:
  static constexpr int FQueryIsDesktop = 1;
  static constexpr int FQueryIsExplorer = 2;

  explicit TDetectM(std::shared_ptr<IDetectBackend> Backend = MakeX11DetectBackend());
  ~TDetectM();
  TDetectM(const TDetectM&) = delete;
  TDetectM& operator=(const TDetectM&) = delete;

  QString DesktopPath() const;
  void SetDesktopPath(const QString& Value);
  std::function<void(TDetectM* Sender)> OnData;
  // The paths of the last detection (a copy; empty while one runs).
  QStringList Path() const;
  // Pause before the desktop is asked, to let a drop settle (100 ms).
  std::atomic<int> PauseMs{100};
  // Log lines ("[TDetectM] ..."); none by default.
  std::function<void(const QString& Line)> OnLog;

  // Starts one detection on its own thread and returns at once.
  void MouseTrapCB();
  // Waits for the detections started so far.
  void WaitIdle();

  // 1 (desktop), 2 (anything else) or 0 (the desktop could not be asked).
  int getdesktopwindow();
  static int Classify(const TDetectWindow& Window);
  static bool IsExplorerWindow(const TDetectWindow& Window);
  static bool IsDesktopWindow(const TDetectWindow& Window);

 private:
  void Detect();
  void TestExplorer(QStringList& Found);
  void TestDesktop(QStringList& Found);
  void LogOnce(const QString& Key, const QString& Line);

  std::shared_ptr<IDetectBackend> FBackend;
  mutable std::mutex FLock;  // FDesktopPath, FPath, FLogged
  QString FDesktopPath;
  QStringList FPath;
  QStringList FLogged;
  std::atomic<int> FIsDesktop{0};
  std::mutex FSemaphore;  // held while a detection runs
  TOneShotThreads FThreads;
};
