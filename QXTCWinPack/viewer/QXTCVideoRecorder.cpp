/*
 * Records the remote desktop to a video file through a library loaded at run time. One
 * process-wide binding holds the library handle and its entry points, and each TVideoRecClass
 * wraps one recorder index inside that library. TTHRecordVideo owns such a recorder and feeds it
 * from a one-frame mailbox: AppendFrame drops a frame in, and the thread takes it out, checks it
 * and passes it on. InitializeWrapper has to succeed before a recorder is created, and
 * FinalizeWrapper belongs after the last one is gone.
 */
#include "QXTCVideoRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <exception>
#include <stdexcept>

#include "QXTCInterfaces.h"
#include "UN_Guard.h"

const char* const KOLTVideoRecLibraryName = "libKOLTVideoRec.so";

namespace {

// Process-wide binding of the library.
struct TRecorderBinding {
  // Guards the handle, the folder and the entry points; most callers copy a pointer under it and
  // call the library after releasing it.
  std::mutex Lock;
  void* Handle = nullptr;
  // Survives FinalizeWrapper, so a later InitializeWrapper with an empty path loads from the same
  // folder.
  QString Folder;
  KOLT_Initialize_t Initialize = nullptr;
  KOLT_Finalize_t Finalize = nullptr;
  KOLT_CreateVideoRec_t CreateVideoRec = nullptr;
  KOLT_DestroyVideoRec_t DestroyVideoRec = nullptr;
  KOLT_VideoRecStartRecordingVideo_t StartRecordingVideo = nullptr;
  KOLT_VideoRecAppendFrame_t AppendFrame = nullptr;
  KOLT_VideoRecStopRecordingVideo_t StopRecordingVideo = nullptr;

  void ClearEntries() {
    Initialize = nullptr;
    Finalize = nullptr;
    CreateVideoRec = nullptr;
    DestroyVideoRec = nullptr;
    StartRecordingVideo = nullptr;
    AppendFrame = nullptr;
    StopRecordingVideo = nullptr;
  }
};

TRecorderBinding& Binding() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive together.
  static TRecorderBinding b;
  return b;
}

template <typename T>
void BindExport(void* handle, const char* name, T& slot, QString& err) {
  // err holds the export's name even after success, so the caller must clear it once the last
  // export is bound.
  err = QString::fromLatin1(name);
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    const QString msg = QStringLiteral("Load %1 failed!").arg(QString::fromLatin1(name));
    err = QString::fromLatin1(name) + QStringLiteral(" : ") + msg;
    throw std::runtime_error(msg.toStdString());
  }
  slot = reinterpret_cast<T>(sym);
}

}  // namespace

// Loads and binds the library only when no handle is held, but runs its Initialize on every call
// that gets that far. True means Initialize returned 0. A load or binding failure is described in
// msgErr; a nonzero Initialize leaves msgErr untouched.
bool TVideoRecClass::InitializeWrapper(const QString& dll_path, QString& msgErr) {
  auto& b = Binding();
  KOLT_Initialize_t init = nullptr;
  try {
    std::lock_guard l(b.Lock);
    if (!dll_path.isEmpty()) b.Folder = dll_path;
    QString err;
    if (b.Handle == nullptr) {
      QString path;
      // Without a folder, a copy in the working directory is used by absolute path, because dlopen
      // searches the system's library paths for a name that has no slash. With a folder, "/opt/x"
      // and "/opt/x/" both give "/opt/x/libKOLTVideoRec.so".
      if (b.Folder.isEmpty() && QFileInfo::exists(QString::fromLatin1(KOLTVideoRecLibraryName)))
        path = QFileInfo(QString::fromLatin1(KOLTVideoRecLibraryName)).absoluteFilePath();
      else
        path = b.Folder + (b.Folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
               QString::fromLatin1(KOLTVideoRecLibraryName);
      // RTLD_NOW resolves the library's undefined functions here, so a missing dependency shows up
      // as a load error and not in the middle of a recording.
      b.Handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
      if (b.Handle == nullptr) {
        // Read right after the failed dlopen, since another dl call could replace the message; it
        // may be null.
        const char* why = dlerror();
        err = QStringLiteral("Can not load : ") + path + QStringLiteral(" MSG: ") + QStringLiteral(" Codice: 0 ") +
              QString::fromLocal8Bit(why ? why : "");
      } else {
        try {
          BindExport(b.Handle, "Initialize", b.Initialize, err);
          BindExport(b.Handle, "Finalize", b.Finalize, err);
          BindExport(b.Handle, "CreateVideoRec", b.CreateVideoRec, err);
          BindExport(b.Handle, "DestroyVideoRec", b.DestroyVideoRec, err);
          BindExport(b.Handle, "VideoRecStartRecordingVideo", b.StartRecordingVideo, err);
          BindExport(b.Handle, "VideoRecAppendFrame", b.AppendFrame, err);
          BindExport(b.Handle, "VideoRecStopRecordingVideo", b.StopRecordingVideo, err);
          err.clear();
        } catch (const std::exception&) {
          // err names the export; the handle and the exports bound before stay.
        }
      }
    }
    if (!err.isEmpty()) {
      msgErr = err;
      return false;
    }
    init = b.Initialize;
  } catch (const std::exception& e) {
    msgErr = QString::fromUtf8(e.what());
    return false;
  }
  // Initialize runs after the lock has been released.
  if (init == nullptr) return false;
  return init() == 0;
}

void TVideoRecClass::FinalizeWrapper() {
  auto& b = Binding();
  try {
    std::lock_guard l(b.Lock);
    if (b.Handle == nullptr || b.Finalize == nullptr) return;
    // When the library refuses to finalize, it stays loaded with its entry points intact.
    if (b.Finalize() != 0) return;
    dlclose(b.Handle);
    b.Handle = nullptr;
    // The addresses are invalid after dlclose; null makes later calls take their "no library"
    // path.
    b.ClearEntries();
  } catch (...) {
    qWarning("[TVideoRecClass.FinalizeWrapper] EX unknown");
  }
}

bool TVideoRecClass::Loaded() {
  auto& b = Binding();
  std::lock_guard l(b.Lock);
  // StopRecordingVideo is bound last, so its presence implies that the other exports were bound
  // too.
  return b.Handle != nullptr && b.StopRecordingVideo != nullptr;
}

// A failed creation is only logged and never thrown, and the log exists only when LogActive is
// set. LogPath is joined to the file name as it stands, so it has to end with a separator to name
// a folder.
TVideoRecClass::TVideoRecClass(const QString& LogPath, bool LogActive) : _logActive(LogActive), _LogPath(LogPath) {
  if (_logActive)
    _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("QXTC_VideoRec"), QStringLiteral(".log"), true);
  auto& b = Binding();
  KOLT_CreateVideoRec_t create;
  {
    std::lock_guard l(b.Lock);
    create = b.CreateVideoRec;
  }
  if (create == nullptr || create(&_FIndex) != 0) WriteLog(QStringLiteral("[Create] : CreateVideoRec failed"));
}

TVideoRecClass::~TVideoRecClass() {
  auto& b = Binding();
  KOLT_DestroyVideoRec_t destroy;
  {
    std::lock_guard l(b.Lock);
    destroy = b.DestroyVideoRec;
  }
  if (destroy == nullptr || destroy(_FIndex) != 0) WriteLog(QStringLiteral("[Destroy] : DestroyVideoRec failed"));
}

void TVideoRecClass::WriteLog(const QString& Text) {
  if (_logActive && _logControl) _logControl->Log(Text);
}

int TVideoRecClass::StartRecordingVideo(const char* nf, int width, int height, int fps, int bitrate) {
  _fps = fps;
  auto& b = Binding();
  KOLT_VideoRecStartRecordingVideo_t f;
  {
    std::lock_guard l(b.Lock);
    f = b.StartRecordingVideo;
  }
  if (f) f(_FIndex, nf, width, height, fps, bitrate);
  return 0;
}

int TVideoRecClass::AppendFrame(const std::uint8_t* src) {
  auto& b = Binding();
  KOLT_VideoRecAppendFrame_t f;
  {
    std::lock_guard l(b.Lock);
    f = b.AppendFrame;
  }
  // -1 stands for a missing library; otherwise the library's own result is passed through.
  return f ? f(_FIndex, src) : -1;
}

int TVideoRecClass::StopRecordingVideo() {
  auto& b = Binding();
  KOLT_VideoRecStopRecordingVideo_t f;
  {
    std::lock_guard l(b.Lock);
    f = b.StopRecordingVideo;
  }
  return f ? f(_FIndex) : -1;
}

// ---- recording thread --------------------------------------------------------------------

TTHRecordVideo::TTHRecordVideo(std::weak_ptr<IWinViewer> QXTCViewer, std::shared_ptr<corvane::platform::Clock> Clock)
    : _QXTCViewer(std::move(QXTCViewer)), FClock(std::move(Clock)), _TimerRecording(FClock) {}

// The thread is told to stop and released before the recorder is destroyed, because Execute uses
// the recorder.
TTHRecordVideo::~TTHRecordVideo() {
  _stop.Stop();
  FThread.Release();
  _HVideoRec.reset();
}

void TTHRecordVideo::ViewerLog(const QString& Text) {
  // The weak pointer lets a recording outlast its viewer; lines written after that are dropped.
  if (auto v = _QXTCViewer.lock()) v->WriteLog(Text, false, false);
}

QString TTHRecordVideo::RecordingFolder(const QString& Root, const QString& Id, const QDateTime& Now) {
  // Root must end with a slash: "/rec/" and Id "42" give "/rec/42/" followed by a year-month
  // folder.
  return Root + Id + QLatin1Char('/') + Now.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/');
}

QString TTHRecordVideo::RecordingFileName(const QString& Folder, const QDateTime& Now) {
  // Day 5 at 14:07:09 gives "05-14_07_09.wmv". The name resolves to one second, so two starts
  // within the same second share it.
  return Folder + Now.toString(QStringLiteral("dd-HH_mm_ss")) + QStringLiteral(".wmv");
}

// Sets up the recorder and the expected frame size but does not launch the thread; Start does
// that. These fields are written without a lock, so they must be in place before the thread
// handles frames.
bool TTHRecordVideo::StartRecording(int DesktopHostWidth, int DesktopHostHeight, int Fps, int Bitrate) {
  if (_idRemoteHost.isEmpty()) return false;
  try {
    _DesktopHostWidth = DesktopHostWidth;
    _DesktopHostHeight = DesktopHostHeight;
    _Fps = Fps;
    _Bitrate = Bitrate;
    // One reading of the clock serves both folder and file name, so they agree even at the turn of
    // a month.
    const QDateTime now = ViewerLocalNow(*FClock);
    _PathlastRecording = RecordingFolder(_RecordingPath, _idRemoteHost, now);
    const QString fileName = RecordingFileName(_PathlastRecording, now);
    _HVideoRec = std::make_unique<TVideoRecClass>(_LogPath, _logActive);
    // Kept in a local so that the pointer passed to the library stays valid during the call.
    const QByteArray name = QFile::encodeName(fileName);
    ViewerLog(QStringLiteral("[TTHRecordVideo.StartRecording] :StartRecordingVideo %1x%2  fps:%3  Bitrate:%4")
                  .arg(DesktopHostWidth)
                  .arg(DesktopHostHeight)
                  .arg(Fps)
                  .arg(Bitrate));
    {
      std::lock_guard l(FRecLock);
      _HVideoRec->StartRecordingVideo(name.constData(), DesktopHostWidth, DesktopHostHeight, Fps, Bitrate);
    }
    _TimerRecording.Start();
    ViewerLog(QStringLiteral("[TTHRecordVideo.StartRecording] : isRecording "));
    return true;
  } catch (const std::exception& e) {
    ViewerLog(QStringLiteral("[TTHRecordVideo.StartRecording] EX ") + QString::fromUtf8(e.what()));
    return false;
  }
}

void TTHRecordVideo::Start() {
  // A repeated call does nothing once the thread has been started.
  if (FThread.Started()) return;
  FThread.Start(QStringLiteral("TTHRecordVideo.Execute"), [this] { Execute(); },
                [this](const QString& Line) { ViewerLog(Line); });
}

void TTHRecordVideo::AppendFrame(TFrameData frame) {
  {
    std::lock_guard l(FMailLock);
    // The mailbox holds one frame: if A and B arrive while the thread is busy, B replaces A and A
    // is never recorded. A null frame empties the mailbox.
    _frame = std::move(frame);
    _append = _frame != nullptr;
  }
  _stop.Notify();
}

void TTHRecordVideo::Execute() {
  // Wakes for a frame waiting or for the stop.
  while (!_stop.WaitUntil([this] {
    std::lock_guard l(FMailLock);
    return _append;
  })) {
    TFrameData frame;
    {
      std::lock_guard l(FMailLock);
      // Sharing the frame keeps its pixels alive while the library reads them, even if the mailbox
      // is refilled meanwhile.
      frame = _frame;
      _append = false;
    }
    // The library receives a bare pointer without a length, so the frame must match the size given
    // at the start. For 1920x1080 that means at least 8294400 bytes; the qsizetype cast keeps the
    // product from being computed in int. Other frames are skipped.
    if (frame && !_stopRecording.load() && _HVideoRec && frame->Width == _DesktopHostWidth &&
        frame->Height == _DesktopHostHeight &&
        frame->Pixels.size() >= qsizetype(frame->Width) * frame->Height * 4) {
      std::lock_guard l(FRecLock);
      // Tested again under the lock, because StopRecording may have set the flag while this thread
      // waited; no frame follows the library's stop call.
      if (!_stopRecording.load()) {
        _HVideoRec->AppendFrame(reinterpret_cast<const std::uint8_t*>(frame->Pixels.constData()));
        FAppended.fetch_add(1);
      }
    }
  }
}

// Returns the folder of the recording, not the file, or an empty string when no recorder was made.
// The thread is told to end in either case.
QString TTHRecordVideo::StopRecording() {
  _TimerRecording.Stop();
  QString result;
  if (_HVideoRec) {
    try {
      // Set before FRecLock is taken, so a frame already being written finishes and later ones are
      // refused.
      _stopRecording.store(true);
      FClock->sleepMs(5);
      ViewerLog(QStringLiteral("[TTHRecordVideo.StopRecording] StopRecordingVideo"));
      {
        std::lock_guard l(FRecLock);
        _HVideoRec->StopRecordingVideo();
      }
      FClock->sleepMs(5);
      ViewerLog(QStringLiteral("[TTHRecordVideo.StopRecording] set result path"));
    } catch (const std::exception& e) {
      ViewerLog(QStringLiteral("[TTHRecordVideo.StopRecording] EX: ") + QString::fromUtf8(e.what()));
    }
    result = _PathlastRecording;
  }
  _stop.Stop();
  return result;
}

std::int64_t TTHRecordVideo::RecordingElapsedMs() {
  // Gives 0 once the recording has stopped, not its final length.
  return _TimerRecording.IsRunning() ? _TimerRecording.ElapsedMilliseconds() : 0;
}
