/*
 * Keeps at most one recorder for the viewer and feeds it the drawn frames. FrameShown hands each
 * frame to the running recorder or, when automatic start is armed, lets a frame with a known
 * desktop size start one. StartRecording derives a folder from the root, the host id and the local
 * time, creates it and launches the recorder. FLock covers the two paths and FRecordLock the
 * recorder pointer, while the flags are atomics that are read without a lock.
 */
#include "QXTCViewerRecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include "QXTCInterfaces.h"

TViewerRecording::TViewerRecording(std::unique_ptr<IViewerRecordingHost> Host,
                                   std::shared_ptr<corvane::platform::Clock> Clock)
    : FHost(std::move(Host)), FClock(Clock ? std::move(Clock) : DefaultViewerClock()) {}

TViewerRecording::~TViewerRecording() {
  try {
    // A throw leaving a destructor would end the program, so it is caught here. After an earlier
    // Shutdown the pointer is already null and this call does nothing.
    Shutdown();
  } catch (const std::exception& e) {
    qWarning("[TViewerRecording.Destroy] EX: %s", e.what());
  }
}

void TViewerRecording::Shutdown() {
  std::unique_ptr<TTHRecordVideo> rec;
  {
    std::lock_guard l(FRecordLock);
    // Only the move happens under the lock; stopping and freeing follow outside it, so a thread in
    // FrameShown is not held up meanwhile.
    rec = std::move(_THRecordVideo);
  }
  if (rec) {
    WriteLog(QStringLiteral("[Destroy] _THRecordVideo "), false, false);
    rec->StopRecording();
    rec.reset();
  }
}

QString TViewerRecording::RecordingPath() {
  std::lock_guard l(FLock);
  return _RecordingPath;
}

void TViewerRecording::SetRecordingPath(const QString& Value) {
  std::lock_guard l(FLock);
  _RecordingPath = Value;
}

QString TViewerRecording::PathLastRecording() {
  std::lock_guard l(FLock);
  return _pathLastRecording;
}

void TViewerRecording::FrameShown() {
  if (_isRecording.load()) {
    std::lock_guard l(FRecordLock);
    // The flag was read before the lock was taken, so a stop may have removed the recorder in
    // between; the pointer decides.
    if (_THRecordVideo) _THRecordVideo->AppendFrame(FHost->CurrentFrame());
  } else if (_AutoStartRecording.load() && FHost->DesktopWidth() > 0 && FHost->DesktopHeight() > 0) {
    bool allow = _AutoStartRecording.load();
    if (OnAutoStartRecording) OnAutoStartRecording(FHost->Sender(), allow);
    // Disarmed whatever the handler answered, so one arming asks once, and a refused or failed
    // start is not retried with the next frame.
    _AutoStartRecording.store(false);
    WriteLog(QStringLiteral("[SetFrame] autostart recording "), false, false);
    // A handler that answers False keeps the recording off.
    if (allow && !_isRecording.load()) StartRecording();
  }
}

bool TViewerRecording::StartRecording() {
  // One copy serves the whole start, so a SetRecordingPath from another thread cannot split it
  // between two roots.
  const QString root = RecordingPath();
  if (root.isEmpty()) {
    WriteLog(QStringLiteral("[StartRecording] :recordin path not setted"), true, false);
    _isRecording.store(false);
    return false;
  }
  auto dc = FHost->DesktopControl();
  if (!dc || !dc->VideRecorderDLL_Loaded()) {
    WriteLog(QStringLiteral("[StartRecording] :VideRecorderDLL_Loaded not loaded "), true, false);
    _isRecording.store(false);
    return false;
  }
  const QString id = FHost->Id();
  const QString folder = TTHRecordVideo::RecordingFolder(root, id, ViewerLocalNow(*FClock));
  {
    std::lock_guard l(FLock);
    // Stored before the folder exists, so PathLastRecording names this folder even when a later
    // step fails.
    _pathLastRecording = folder;
  }
  // Each level made here is the owner's alone; levels that exist keep their mode.
  {
    QString level = root;
    // With root "/rec" and folder "/rec/a/b" the parts are "a" and "b", giving the levels "/rec/a"
    // and "/rec/a/b".
    for (const QString& part : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      level += (level.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
      if (QFileInfo(level).isDir()) continue;
      if (!QDir().mkpath(level)) break;
      QFile::setPermissions(level, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  }
  // A failed mkpath above only leaves the loop; this test is what turns it into a refused start.
  if (!QFileInfo(folder).isDir()) {
    WriteLog(QStringLiteral("[StartRecording] :setted recording path error ") + folder, true, false);
    _isRecording.store(false);
    return false;
  }
  bool result = false;
  {
    std::lock_guard l(FRecordLock);
    if (!_THRecordVideo) {
      auto th = std::make_unique<TTHRecordVideo>(FHost->Viewer(), FClock);
      th->_LogPath = FHost->LogPath();
      th->_logActive = FHost->LogActive();
      th->_idRemoteHost = id;
      th->_RecordingPath = root;
      if (th->StartRecording(FHost->DesktopWidth(), FHost->DesktopHeight(), FHost->Fps(), FHost->Bitrate())) {
        th->Start();
        _THRecordVideo = std::move(th);
        result = true;
      } else {
        th->StopRecording();
      }
    }
  }
  _isRecording.store(result);
  return result;
}

QString TViewerRecording::StopRecording() {
  if (!_isRecording.load()) {
    WriteLog(QStringLiteral("[StopRecording] WinViewer not in recording mode"), false, false);
    return QString();
  }
  WriteLog(QStringLiteral("[StopRecording] ") + PathLastRecording(), false, false);
  // Cleared before _isRecording, or a frame arriving between the two stores could start a new
  // recording at once.
  _AutoStartRecording.store(false);
  _isRecording.store(false);
  std::unique_ptr<TTHRecordVideo> th;
  {
    std::lock_guard l(FRecordLock);
    th = std::move(_THRecordVideo);
  }
  if (!th) return QString();
  const QString result = th->StopRecording();
  th.reset();
  return result;
}

std::int64_t TViewerRecording::GetRecordingTime() {
  std::lock_guard l(FRecordLock);
  // Whole seconds, rounded down: 2999 ms gives 2.
  return _THRecordVideo ? _THRecordVideo->RecordingElapsedMs() / 1000 : 0;
}
