#pragma once
// The viewer's recordings: the recording folder, the start and stop of a recording with its
// recorder thread, the recording time, and the automatic start with the first drawn frame.
// What it needs of the viewer around it comes through IViewerRecordingHost.
//
// Threads: frames arrive on the session engine's threads; the recorder thread holds the
// viewer weakly (for its log lines) and is stopped and joined by Shutdown or the destructor.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "QXTCRenderPanelProxyInterface.h"
#include "QXTCVideoRecorder.h"
#include "QXTCViewerClock.h"

class IDesktopControl;
class IWinViewer;

// The viewer as its recordings see it.
class IViewerRecordingHost {
 public:
  virtual ~IViewerRecordingHost() = default;
  // The viewer the recorder thread logs to (weakly) and the one the event names.
  virtual std::weak_ptr<IWinViewer> Viewer() = 0;
  virtual IWinViewer* Sender() = 0;
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;
  // The session engine (its recorder library must be loaded) and the remote host's id.
  virtual std::shared_ptr<IDesktopControl> DesktopControl() = 0;
  virtual QString Id() = 0;
  // The log settings the recorder's own log takes.
  virtual QString LogPath() = 0;
  virtual bool LogActive() = 0;
  // The picture recorded: the desktop's size, the frame drawn last, and the frame rate and
  // bit rate the stream quality set.
  virtual int DesktopWidth() = 0;
  virtual int DesktopHeight() = 0;
  virtual TFrameData CurrentFrame() = 0;
  virtual int Fps() = 0;
  virtual int Bitrate() = 0;
};

class TViewerRecording {
 public:
  using TOnAutoStartRecording = std::function<void(IWinViewer* Sender, bool& AllowRecording)>;

  TViewerRecording(std::unique_ptr<IViewerRecordingHost> Host, std::shared_ptr<corvane::platform::Clock> Clock);
  ~TViewerRecording();  // Shutdown
  TViewerRecording(const TViewerRecording&) = delete;
  TViewerRecording& operator=(const TViewerRecording&) = delete;

  bool StartRecording();
  // The recording's folder; empty when none ran.
  QString StopRecording();
  // Seconds recorded so far; 0 without a recording.
  std::int64_t GetRecordingTime();
  QString RecordingPath();
  void SetRecordingPath(const QString& Value);
  QString PathLastRecording();
  bool IsRecording() { return _isRecording.load(); }
  bool AutoStartRecording() { return _AutoStartRecording.load(); }
  void SetAutoStartRecording(bool Value) { _AutoStartRecording.store(Value); }
  // A frame was drawn: it goes to the running recording, or starts the automatic one.
  void FrameShown();
  // Stops and frees the recorder thread (first in the viewer's destructor).
  void Shutdown();

  // Asked before the automatic start; answering False keeps the recording off.
  TOnAutoStartRecording OnAutoStartRecording;

 private:
  void WriteLog(const QString& text, bool isError, bool force) { FHost->WriteLog(text, isError, force); }

  std::unique_ptr<IViewerRecordingHost> FHost;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::mutex FLock;  // guards the two texts below
  QString _RecordingPath;
  QString _pathLastRecording;
  std::atomic<bool> _isRecording{false};
  std::atomic<bool> _AutoStartRecording{false};
  std::unique_ptr<TTHRecordVideo> _THRecordVideo;
  std::mutex FRecordLock;  // guards _THRecordVideo
};
