#pragma once
// The viewer's side of session recording: the binding of the recorder library (loaded once
// per process with dlopen, its seven exports bound by name), one recorder instance per
// recording, and the recording thread that hands the newest frame to the library.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "KOLTVideoRec.h"
#include "QXTCRenderPanelProxyInterface.h"
#include "QXTCViewerClock.h"
#include "UN_ThreadKit.h"
#include "UN_TxtFileLog.h"

class IWinViewer;

// The library's file name next to the program.
extern const char* const KOLTVideoRecLibraryName;  // "libKOLTVideoRec.so"

class TVideoRecClass {
 public:
  // Loads and binds the library (once per process) and calls "Initialize". dll_path: the
  // library's folder; empty keeps the folder set before. False with msgErr set when the
  // library or an export is missing; False with msgErr unchanged when "Initialize" fails.
  static bool InitializeWrapper(const QString& dll_path, QString& msgErr);
  // "Finalize"; on success the library is unloaded and every entry point cleared.
  static void FinalizeWrapper();
  static bool Loaded();

  TVideoRecClass(const QString& LogPath, bool LogActive);
  ~TVideoRecClass();
  TVideoRecClass(const TVideoRecClass&) = delete;
  TVideoRecClass& operator=(const TVideoRecClass&) = delete;

  int StartRecordingVideo(const char* nf, int width, int height, int fps, int bitrate);
  int AppendFrame(const std::uint8_t* src);
  int StopRecordingVideo();
  int Index() const { return _FIndex; }

 private:
  void WriteLog(const QString& Text);
  std::int32_t _FIndex = -1;
  bool _logActive = false;
  QString _LogPath;
  std::unique_ptr<TTxtFileLog> _logControl;
  int _fps = 0;
};

class TTHRecordVideo {
 public:
  // Created idle; Start runs the thread after a successful StartRecording.
  TTHRecordVideo(std::weak_ptr<IWinViewer> QXTCViewer, std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TTHRecordVideo();  // ends and joins the thread, then frees the recorder instance
  TTHRecordVideo(const TTHRecordVideo&) = delete;
  TTHRecordVideo& operator=(const TTHRecordVideo&) = delete;

  QString _LogPath;
  bool _logActive = false;
  QString _idRemoteHost;
  QString _RecordingPath;

  bool StartRecording(int DesktopHostWidth, int DesktopHostHeight, int Fps, int Bitrate);
  void Start();
  // Ends the recording; the recording's folder, empty when none was started.
  QString StopRecording();
  // The newest frame; one still waiting is replaced. Frames of another size than the
  // recording's are not passed on.
  void AppendFrame(TFrameData frame);
  std::int64_t RecordingElapsedMs();
  QString PathlastRecording() const { return _PathlastRecording; }
  // Recording folder and file for a start at Now: root + id + "/" + "yyyy-mm" + "/" and
  // that folder + "dd-hh_nn_ss.wmv".
  static QString RecordingFolder(const QString& Root, const QString& Id, const QDateTime& Now);
  static QString RecordingFileName(const QString& Folder, const QDateTime& Now);
  // Frames passed to the library so far.
  int FramesAppended() const { return FAppended.load(); }

 private:
  void Execute();
  void ViewerLog(const QString& Text);

  std::weak_ptr<IWinViewer> _QXTCViewer;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::unique_ptr<TVideoRecClass> _HVideoRec;
  QString _PathlastRecording;
  TStopSignal _stop;  // the worker waits on it for a frame
  std::atomic<bool> _stopRecording{false};
  int _DesktopHostWidth = 0, _DesktopHostHeight = 0, _Fps = 0, _Bitrate = 0;
  std::mutex FMailLock;
  TFrameData _frame;
  bool _append = false;
  std::mutex FRecLock;  // serialises the library calls of this recorder
  TStopwatch _TimerRecording;
  std::atomic<int> FAppended{0};
  TOwnedThread FThread;
};
