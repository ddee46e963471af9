#pragma once
// The executor of desktop events: the texts a controller sends for every key and mouse
// action, queued and run one at a time, in arrival order, on one worker thread.

#include <QPoint>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QXTCDesktopEvents.h"

// What the executor needs of the desktop control. Each member may be empty.
struct TDesktopEventHost {
  // Coordinates relative to the streamed monitor -> pixels of the virtual desktop.
  std::function<QPoint(int X, int Y)> TranslateCoordinatesOnActiveMonitor;
  // Whether the peer is known, shares files and is not view-only.
  std::function<bool(const QString& PeerId)> PeerMayDropFiles;
  std::function<void(const QString& PeerId)> DropPath;  // DoOnPeerEvent(id, TPE_DropPath)
  std::function<void(const QString& msg, bool Error, bool WriteHowever)> WriteLog;
  // The layout id (KLID) and layout code of this computer's keyboard.
  std::function<void(QString& KLID, QString& LayoutCode)> HostKeyboardLayout;
  // Makes the input desktop the calling thread's desktop.
  std::function<void()> AttachThreadToInputDesktop;
};

// The layout of this computer's keyboard from the display: ("00000409", "US") for "us".
void HostKeyboardLayoutFromDisplay(QString& KLID, QString& LayoutCode);

class TTDesktopEvent {
 public:
  TTDesktopEvent(std::shared_ptr<InputInjector> Injector, TDesktopEventHost Host);
  ~TTDesktopEvent();
  TTDesktopEvent(const TTDesktopEvent&) = delete;
  TTDesktopEvent& operator=(const TTDesktopEvent&) = delete;

  // Queues one event and returns at once.
  void DoEvent(const QString& cmdline, const QString& PeerId, bool IsJSON);
  // Queues the release of every key and button that injection holds (a controller left or
  // the stream stopped).
  void ReleaseHeldInput();
  // Waits until the queue is empty and the worker idle, at most TimeoutMs; false on time-out.
  bool WaitIdle(int TimeoutMs);

  // Run on the worker; public for the queue and for direct calls.
  void DoDesktopEvent(const QString& cmdline, const QString& PeerId);
  void DoDesktopEventJSON(const QString& cmdline);

  bool SpecialKeyTranslation() const { return _SpecialKeyTranslation; }
  std::int64_t Counter() const { return _counter; }

 private:
  struct Request {
    QString cmdline;
    QString peer;
    bool json = false;
    bool release = false;
  };
  void Run();
  void Log(const QString& msg, bool Error = false);
  void HostLayout(QString& KLID, QString& LayoutCode);

  std::atomic<std::int64_t> _counter{0};
  std::atomic<bool> _SpecialKeyTranslation{false};
  bool _AltDown = false;
  bool _ShiftDown = false;
  bool _CTRLDown = false;

  std::shared_ptr<InputInjector> _Injector;
  TDesktopEventHost _Host;

  std::mutex _mutex;
  std::condition_variable _cv;
  std::condition_variable _idleCv;
  std::deque<Request> _queue;
  bool _busy = false;
  bool _stop = false;
  std::thread _worker;
};
