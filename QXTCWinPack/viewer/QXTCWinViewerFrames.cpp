// The viewer's frames and layout, monitors and display modes, remote cursor, privacy mode,
// stream quality, clipboard, remote file browser and recordings.

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <cmath>
#include <exception>

#include "QXTCGlobalFunctions.h"
#include "QXTCWinViewer.h"
#include "RTCInterfaces.h"
#include "UN_ThreadKit.h"

namespace {
// Free texts that travel inside "|"-separated fields: a "|" would shift the fields.
QString FieldText(const QString& s) {
  // Replaces one character by one, so the text keeps its length: "a|b" becomes a, broken bar, b.
  // SetPrivacyMode uses it for texts typed for people, where the altered sign does no harm.
  QString r = s;
  r.replace(QLatin1Char('|'), QChar(0x00A6));
  return r;
}
}  // namespace

// ---- frames ------------------------------------------------------------------------------

void TQXTCWinViewer::SetFrame(const void* Value, qint64 Length) {
  if (!_Active.load()) return;
  _FirstRender.store(false);
  if (!_RenderPanel) return;
  const ViewerStatus s = _Link->Status();
  // A frame counts as first when it arrives in a status such as Connecting. RDPMinimized is
  // excluded because RDPMinimizedTick restores Connected, and a screen change because it is not a
  // new connection.
  const bool first = s != ViewerStatus::Connected && s != ViewerStatus::RDPMinimized && !_ChangingScreen.load();
  if (first)
    WriteLog(QStringLiteral("[SetFrame] : First frame recived %1x%2").arg(GetDesktopHostWidth()).arg(GetDesktopHostHeight()),
             false, false);
  // Done before the status filter below, so even a frame that is not drawn proves the stream is
  // alive and holds off the Freezed status.
  if (_Link->TimeStartWithoutFrame().IsRunning()) _Link->TimeStartWithoutFrame().Reset();
  if (!_Link->TimeOfConnection().IsRunning()) _Link->TimeOfConnection().Start();
  // Frames arriving while RDPMinimized, or during a screen change outside Connected, stop here and
  // are neither drawn nor recorded.
  if (!(s == ViewerStatus::Connected || first)) return;
  _ConnectedToHost.store(true);
  _RenderPanel->SetActive(true);
  if (first) {
    WriteLog(QStringLiteral("[SetFrame] Status = Connected "), false, false);
    SetStatus(ViewerStatus::Connected);
  }
  _RenderPanel->SetFrame(Value, Length);
  // The panel is given a null frame too, but it holds no picture to record.
  if (Value == nullptr) return;
  if (_isRecording.load()) {
    // StopRecording takes the recorder away under the same lock. The flag was read before locking,
    // so the pointer has to be tested again.
    std::lock_guard l(FRecordLock);
    if (_THRecordVideo) _THRecordVideo->AppendFrame(_RenderPanel->ImgBuffer());
  } else if (_AutoStartRecording.load() && GetDesktopHostWidth() > 0 && GetDesktopHostHeight() > 0) {
    bool allow = _AutoStartRecording.load();
    // The handler receives allow as a variable it can set to false. The request is then cleared
    // whatever the answer, so it is asked once. The handler may also have started the recording
    // itself, which is why _isRecording is tested afterwards.
    if (OnAutoStartRecording) OnAutoStartRecording(this, allow);
    _AutoStartRecording.store(false);
    WriteLog(QStringLiteral("[SetFrame] autostart recording "), false, false);
    // A handler that answers False keeps the recording off.
    if (allow && !_isRecording.load()) StartRecording();
  }
}

// Callable from any thread; the panel is resized on the main thread. True means that the change
// was made or handed over, not that the panel took a new size; false means there is no panel.
bool TQXTCWinViewer::SetDesktop(int IMGWidth, int IMGHeight) {
  if (!_RenderPanel) return false;
  if (IsMainThread()) {
    DoSetDesktop(IMGWidth, IMGHeight);
  } else {
    UN_RunOnMainThread(this, QStringLiteral("SetDesktop"), [this, IMGWidth, IMGHeight] {
      WriteLog(QStringLiteral("[SetDesktop] queue SetDesktop %1x%2").arg(IMGWidth).arg(IMGHeight), false, false);
      DoSetDesktop(IMGWidth, IMGHeight);
    });
  }
  return true;
}

void TQXTCWinViewer::DoSetDesktop(int W, int H) {
  // Tested again because the panel may have gone between the request and its run on the main
  // thread.
  if (!_RenderPanel) return;
  WriteLog(QStringLiteral("[SetDesktop] CalculateAndRepaintPanel SetDesktop%1x%2").arg(W).arg(H), false, false);
  // The layout is recalculated when the panel's SetDesktop returns true; otherwise the present one
  // stands.
  if (_RenderPanel->SetDesktop(W, H)) {
    WriteLog(QStringLiteral("[SetDesktop] CalculateAndRepaintPanel"), false, false);
    CalculateAndRepaintPanel();
  }
}

// Largest centred rectangle with the proportions a:b. It starts from the full height and falls
// back to the full width: 1920x1080 in a 960x800 client gives a width of 1422, which is too wide,
// so the result is 960x540 at 0,130.
QRect TQXTCWinViewer::FitPanel(int a, int b, int ViewerHeight, int ClientWidth, int ClientHeight, bool Connected,
                               bool Lock1To1) {
  // Avoids a division by zero and returns an invalid rectangle, which the caller recognises with
  // isValid.
  if (a <= 0 || b <= 0) return QRect();
  const double ratio = double(a) / double(b);
  int h = ViewerHeight;
  int w = int(std::nearbyint(h * ratio));
  if (w > ClientWidth) {
    w = ClientWidth;
    h = int(std::nearbyint(ClientWidth / ratio));
  }
  // With the 1:1 lock the picture may shrink but not grow past the host size: 800x600 in a
  // 1600x900 client would become 1200x900 and is set back to 800x600 at 400,150.
  if (Connected && Lock1To1 && (h > b || w > a)) {
    w = a;
    h = b;
  }
  return QRect((ClientWidth - w) / 2, (ClientHeight - h) / 2, w, h);
}

void TQXTCWinViewer::CalculateAndRepaintPanel() {
  // Widget geometry may be changed only on the main thread, so a call from elsewhere posts this
  // same method and returns before the layout is done.
  if (!IsMainThread()) {
    UN_RunOnMainThread(this, QStringLiteral("CalculateAndRepaintPanel"), [this] { CalculateAndRepaintPanel(); });
    return;
  }
  if (!_RenderPanel) return;
  try {
    const ViewerStatus s = _Link->Status();
    const int dw = GetDesktopHostWidth(), dh = GetDesktopHostHeight();
    // The widget's own size is the default, which makes the panel fill the viewer. The host's size
    // replaces it when connected or changing screen, provided both sides are at least 1.
    int a = width(), b = height();
    if (!((s != ViewerStatus::Connected && !_ChangingScreen.load()) || dw < 1 || dh < 1)) {
      a = dw;
      b = dh;
    }
    const QRect r = FitPanel(a, b, height(), width(), height(), s == ViewerStatus::Connected, _lock_1to1_MAX.load());
    // An unchanged rectangle is not set again, which spares a needless resize; the panel is still
    // updated below.
    if (r.isValid() && _RenderPanel->geometry() != r) _RenderPanel->setGeometry(r);
    _RenderPanel->UpdatePanel();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[CalculateAndRepaintPanel] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  CalculateAndRepaintPanel();
}

// ---- monitors and display modes ----------------------------------------------------------

void TQXTCWinViewer::RequestInfoMonitor() {
  _Link->SecureSendText(MakeReqScreenCmd(), QStringLiteral("[TQXTCWinViewer.RequestInfoMonitor] fails "));
}

void TQXTCWinViewer::RequestMonitorResolutions() {
  _Link->SecureSendText(QStringLiteral("|RMonRes|"),
                        QStringLiteral("[TQXTCWinViewer.RequestMonitorResolutions] fails "));
}

void TQXTCWinViewer::SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings) {
  WriteLog(QStringLiteral("[SetScreenResolutions]"), false, false);
  {
    // The lock covers just the store. The handler is called after its release, so it may use
    // methods that take FLock, such as GetFileList.
    std::lock_guard l(FLock);
    _ScreenSettings = SCRSettings;
  }
  WriteLog(QStringLiteral("[SetScreenResolutions] _OnReceiveMonitorResolution"), false, false);
  if (OnReceiveMonitorResolution) OnReceiveMonitorResolution(this, SCRSettings);
}

void TQXTCWinViewer::ChangeScreenResolution(const TQXTCScreenResolution& SCRSettings) {
  auto p = _Link->PeerObject();
  if (!p) return;
  // Refused instead of altered as FieldText would do, because a changed id or Name would no longer
  // be the mode that was chosen.
  if (SCRSettings.id.contains(QLatin1Char('|')) || SCRSettings.Name.contains(QLatin1Char('|'))) {
    WriteLog(QStringLiteral("[ChangeScreenResolution] refused: a field holds \"|\""), true, false);
    return;
  }
  // With id 3, name 1920x1080 and active monitor 0 the command reads |CHSRes|3|1920x1080|0|.
  const QString t = QStringLiteral("|CHSRes|") + SCRSettings.id + QStringLiteral("|") + SCRSettings.Name +
                    QStringLiteral("|") + QString::number(_ActiveMonitor.load()) + QStringLiteral("|");
  WriteLog(QStringLiteral("[ChangeScreenResolution] send ") + t, false, false);
  p->SendDataToPeer(t);
}

void TQXTCWinViewer::RequestChangetActiveMonitor(int n) {
  WriteLog(QStringLiteral("[RequestChangetActiveMonitor] : from %1 to %2").arg(n).arg(_ActiveMonitor.load()), false,
           false);
  // Asking for the monitor already active sends nothing. _ActiveMonitor is not changed here by the
  // request itself.
  if (n == _ActiveMonitor.load()) return;
  _Link->SecureSendText(QStringLiteral("|ChangeActiveMonitor|%1|").arg(n), QString());
}

// ---- cursor, privacy, quality ------------------------------------------------------------

void TQXTCWinViewer::SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged,
                                        QPoint Position, bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) {
  if (!_RenderPanel) return;
  // All fields are set in one update, so they belong to the same cursor. Img is left out and keeps
  // its value until SetScreeCursroImage replaces it.
  _RenderPanel->UpdateCursorRecord([&](TViewerCursorInfo& c) {
    c.Name = Name;
    c.Custom = Custom;
    c.Changed = Changed;
    c.IconChanged = IconChanged;
    c.Position = Position;
    c.fIcon = fIcon;
    c.xHotspot = xHotspot;
    c.yHotspot = yHotspot;
  });
}

// The record the session engine last set: the panel draws it from the next frame on.
QString TQXTCWinViewer::GetScreeCursroName() { return _RenderPanel ? _RenderPanel->CursorRecord().Name : QString(); }
QPoint TQXTCWinViewer::GetScreeCursroPosition() {
  return _RenderPanel ? _RenderPanel->CursorRecord().Position : QPoint();
}
bool TQXTCWinViewer::GetScreeCursroIconChanged() {
  return _RenderPanel ? _RenderPanel->CursorRecord().IconChanged : false;
}
// The shared pointer lets a caller go on using the image after the record has received another
// one; it is null without a panel or an image.
std::shared_ptr<const QByteArray> TQXTCWinViewer::GetScreeCursroImage() {
  return _RenderPanel ? _RenderPanel->CursorRecord().Img : nullptr;
}

void TQXTCWinViewer::SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) {
  if (!_RenderPanel) return;
  // Changes the image alone; name, position and hotspot stay as last set by SetScreeCursroInfo.
  _RenderPanel->UpdateCursorRecord([&](TViewerCursorInfo& c) { c.Img = Png; });
}

// Like the two methods after it, this just forwards the values to the handler, if there is one; no
// viewer state changes.
void TQXTCWinViewer::DoChangeMonitorResolution(int Width, int Height) {
  if (OnChangeMonitorResolution) OnChangeMonitorResolution(this, Width, Height);
}

void TQXTCWinViewer::DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                                           int active_monitor_height) {
  if (OnReceiveMonitorsInfo)
    OnReceiveMonitorsInfo(this, num_monitors, active_monitor, active_monitor_width, active_monitor_height);
}

void TQXTCWinViewer::DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) {
  if (OnChangeVideoQuality) OnChangeVideoQuality(this, VideoQuality);
}

QPoint TQXTCWinViewer::GetMouseCoord() {
  if (!_RenderPanel) return QPoint(0, 0);
  return QPoint(_RenderPanel->GetMousePrevX(), _RenderPanel->GetMousePrevY());
}

// Sends the request without changing the local state, which PrivateModeEvent sets. Field 1 turns
// the mode on and is followed by message and title, 0 turns it off, and GetPrivacyModeStatus uses
// 2 to ask.
void TQXTCWinViewer::SetPrivacyMode(bool Activate, const QString& MsgToShow, const QString& WindowTitle) {
  auto p = _Link->PeerObject();
  if (!p) return;
  const QString cmd = Activate ? QStringLiteral("|CRBlScr|1|") + FieldText(MsgToShow) + QStringLiteral("|") +
                                     FieldText(WindowTitle) + QStringLiteral("|")
                               : QStringLiteral("|CRBlScr|0|");
  WriteLog(QStringLiteral("[RequestBlackScreen] ") + cmd + QStringLiteral(" to ") + p->GetIdPeer(), false, false);
  _Link->SecureSendText(cmd, QString());
}

void TQXTCWinViewer::GetPrivacyModeStatus() { _Link->SecureSendText(QStringLiteral("|CRBlScr|2|"), QString()); }

// Panel and flag are updated before the handler runs, so a handler that reads them finds the new
// state.
void TQXTCWinViewer::PrivateModeEvent(bool Active) {
  if (_RenderPanel) _RenderPanel->SetPrivacyMode(Active);
  _PrivateModeStatus.store(Active);
  if (OnPrivateModeEvent) OnPrivateModeEvent(this, Active);
}

void TQXTCWinViewer::SendChangeVideoQuality(TQXTCVideoQualty VQuality) {
  if (!_Link->PeerObject()) {
    WriteLog(QStringLiteral("[SendChangeVideoQuality] Peer not found"), false, false);
    return;
  }
  QString q;
  // The quality travels as a name, so the numeric order of the enum does not matter to the host.
  // VQ_NONE is no choice to transmit and returns without sending.
  switch (VQuality) {
    case TQXTCVideoQualty::VQ_Poor:
      q = QStringLiteral("VQ_Poor");
      break;
    case TQXTCVideoQualty::VQ_Lower:
      q = QStringLiteral("VQ_Lower");
      break;
    case TQXTCVideoQualty::VQ_Medium:
      q = QStringLiteral("VQ_Medium");
      break;
    case TQXTCVideoQualty::VQ_Highest:
      q = QStringLiteral("VQ_Highest");
      break;
    case TQXTCVideoQualty::VQ_Ultra:
      q = QStringLiteral("VQ_Ultra");
      break;
    case TQXTCVideoQualty::VQ_NONE:
      return;
  }
  try {
    _Link->SecureSendText(QStringLiteral("|CVQuality|") + q + QStringLiteral("|"), QString());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChangeVideoQuality] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}

// ---- clipboard ---------------------------------------------------------------------------

namespace {
QStringList MarkFolders(const QStringList& paths) {
  QStringList out;
  // A leading dot marks a folder: /home/a/docs becomes ./home/a/docs, while a file path stays as
  // it is. The test reads the local disk, so a path that does not exist passes as a file.
  for (const QString& p : paths) out << (QFileInfo(p).isDir() ? QStringLiteral(".") + p : p);
  return out;
}
}  // namespace

// Sends the local clipboard to the host either as text or as a list of file paths. The paths
// announce the files; no file content is read here.
void TQXTCWinViewer::SendClipBoard() {
  auto p = _Link->PeerObject();
  auto dc = GetDesktopControl();
  if (!p || !dc) return;
  // Qt allows clipboard access only from the main thread. The call is refused with a log line, not
  // posted there.
  if (!IsMainThread()) {
    WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] EX not on the main thread"), true, false);
    return;
  }
  try {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return;
    std::uint64_t channel = 0;
    // Copied files often come with a text version of their paths. Such a clipboard is sent as
    // files alone, not also as text.
    if (data->hasText() && !data->hasUrls()) {
      WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] send clipboard to ") + p->GetIdPeer(), false, false);
      dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_CLipTXT, QString(), channel, false,
                               data->text().toUtf8(), 3000);
    }
    if (data->hasUrls()) {
      QStringList paths;
      int i = 0;
      for (const QUrl& u : data->urls()) {
        // Web addresses and other non-local entries have no path to offer. If nothing else was
        // copied the list stays empty and no packet is sent.
        if (!u.isLocalFile()) continue;
        const QString path = u.toLocalFile().left(260);
        WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] CF_HDROP - file %1. ").arg(i++) + path, false, true);
        paths << path;
      }
      if (!paths.isEmpty()) {
        const QString list = MakeDoubleNullList(MarkFolders(paths));
        WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] data ") + list, false, false);
        dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, list.toUtf8(),
                                 3000);
      }
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

// Takes the paths from the caller and does not touch the clipboard, so it needs no main thread
// check. Folders get the same mark as in the other overload.
void TQXTCWinViewer::SendClipBoard(const QStringList& FileNames) {
  auto p = _Link->PeerObject();
  auto dc = GetDesktopControl();
  if (!p || !dc) return;
  const QString list = MakeDoubleNullList(MarkFolders(FileNames));
  WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] data ") + list, false, true);
  std::uint64_t channel = 0;
  dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, list.toUtf8(), 3000);
}

void TQXTCWinViewer::GetClipBoard() { _Link->SecureSendText(QStringLiteral("|GetClip|"), QString()); }

void TQXTCWinViewer::SendReadClipbrdSignal() {
  if (!_Link->PeerObject()) return;
  // Shares the flag used by the update and reboot commands and, as there, raises it before
  // sending.
  _Link->SetRunningAutoUpdate(true);
  try {
    _Link->SecureSendText(QStringLiteral("|RECBR|"), QString());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendReadClipbrdSignal]: EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::SendDoPaste() {
  // Pasting changes the host, so a viewer limited to watching sends nothing.
  if (OnlyViewing()) return;
  try {
    if (_Link->PeerObject()) _Link->SendPeerText(QStringLiteral("|DOSPEPASTE|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendDoPaste]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

// ---- remote files ------------------------------------------------------------------------

void TQXTCWinViewer::SetFileList(const QStringList& Value) {
  auto fe = FileExplorer();
  if (!fe) return;
  try {
    QStringList list = Value;
    const QString folder = list.isEmpty() ? QString() : list.takeFirst();
    {
      // _FileList is shared with GetFileList. The lock is released before the explorer is called,
      // so updating the explorer does not hold up other users of FLock.
      std::lock_guard l(FLock);
      _FileList = list;
    }
    fe->UpdateFileList(folder, list);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFileList] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

QStringList TQXTCWinViewer::GetFileList() {
  // Returns a copy made under the lock, which the caller can keep while SetFileList stores another
  // list.
  std::lock_guard l(FLock);
  return _FileList;
}

void TQXTCWinViewer::RemovedFile(const QString& nf) {
  // The explorer is optional; without one the notice is dropped, as in the two methods below.
  if (auto fe = FileExplorer()) fe->RemoveFile(nf);
}

void TQXTCWinViewer::RemovedFiles(const QStringList& FilesDeleted) {
  if (auto fe = FileExplorer()) fe->RemoveFiles(FilesDeleted);
}

void TQXTCWinViewer::AddDirectoryToFileBrowser(const QString& nDir) {
  if (auto fe = FileExplorer()) fe->AddDirToFileBrowser(nDir);
}

void TQXTCWinViewer::SendPathToForm(const QString& path) {
  // A dropped path is ignored when the viewer may only watch or has no connected peer to receive
  // it.
  if (OnlyViewing() || !_Link->IsPeerConnected()) return;
  WriteLog(QStringLiteral("[TQXTCWinViewer.SendPathToForm] DRAGDROP 5 - path: ") + path, false, true);
  if (OnMouseTrap) OnMouseTrap(path);
}

// ---- recording ---------------------------------------------------------------------------

bool TQXTCWinViewer::StartRecording() {
  const QString root = RecordingPath();
  if (root.isEmpty()) {
    WriteLog(QStringLiteral("[StartRecording] :recordin path not setted"), true, false);
    _isRecording.store(false);
    return false;
  }
  auto dc = GetDesktopControl();
  if (!dc || !dc->VideRecorderDLL_Loaded()) {
    WriteLog(QStringLiteral("[StartRecording] :VideRecorderDLL_Loaded not loaded "), true, false);
    _isRecording.store(false);
    return false;
  }
  const QString id = GetID();
  const QString folder = TTHRecordVideo::RecordingFolder(root, id, ViewerLocalNow(*FClock));
  {
    // Stored before the folder exists, so PathLastRecording names the folder of the latest try
    // even when creating it fails.
    std::lock_guard l(FLock);
    _pathLastRecording = folder;
  }
  // Each level made here is the owner's alone; levels that exist keep their mode.
  {
    QString level = root;
    // Relies on folder beginning with root and walks the rest level by level: root /rec and folder
    // /rec/A/B give /rec/A and then /rec/A/B.
    for (const QString& part : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      level += (level.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
      if (QFileInfo(level).isDir()) continue;
      // A failure just ends the walk; the isDir test after this block reports it.
      if (!QDir().mkpath(level)) break;
      QFile::setPermissions(level, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  }
  if (!QFileInfo(folder).isDir()) {
    WriteLog(QStringLiteral("[StartRecording] :setted recording path error ") + folder, true, false);
    _isRecording.store(false);
    return false;
  }
  bool result = false;
  {
    std::lock_guard l(FRecordLock);
    if (!_THRecordVideo) {
      // The recorder gets a weak reference to the viewer, so a running recording does not keep the
      // viewer alive.
      auto th = std::make_unique<TTHRecordVideo>(weak_from_this(), FClock);
      // Log settings, host id and path are filled in before StartRecording and Start, so the
      // recorder has them from the beginning.
      th->_LogPath = _Link->LogPath();
      th->_logActive = _Link->LogActive();
      th->_idRemoteHost = id;
      th->_RecordingPath = root;
      if (th->StartRecording(GetDesktopHostWidth(), GetDesktopHostHeight(), _setted_fps.load(),
                             _setted_bitrate.load())) {
        th->Start();
        // Published under the lock and after a successful start, so SetFrame finds either no
        // recorder or one that is ready for frames.
        _THRecordVideo = std::move(th);
        result = true;
      } else {
        // Lets a recorder that failed to start finish up before it is destroyed at the end of this
        // scope.
        th->StopRecording();
      }
    }
  }
  _isRecording.store(result);
  return result;
}

QString TQXTCWinViewer::StopRecording() {
  if (!_isRecording.load()) {
    WriteLog(QStringLiteral("[StopRecording] WinViewer not in recording mode"), false, false);
    return QString();
  }
  WriteLog(QStringLiteral("[StopRecording] ") + PathLastRecording(), false, false);
  // Without this, a pending autostart would begin a new recording with the next frame.
  _AutoStartRecording.store(false);
  // Lowered before the recorder is taken away, so new frames stop trying to reach it.
  _isRecording.store(false);
  std::unique_ptr<TTHRecordVideo> th;
  {
    std::lock_guard l(FRecordLock);
    // Ownership moves out under the lock and the stop runs after it, so SetFrame and
    // GetRecordingTime do not wait while the recording is closed.
    th = std::move(_THRecordVideo);
  }
  // Another caller may have taken the recorder between the flag test and the lock; the later one
  // returns an empty string.
  if (!th) return QString();
  const QString result = th->StopRecording();
  th.reset();
  return result;
}

std::int64_t TQXTCWinViewer::GetRecordingTime() {
  std::lock_guard l(FRecordLock);
  // Whole seconds, rounded down: 5999 ms gives 5. The lock keeps StopRecording from taking the
  // recorder during the read, and with no recorder the time is 0.
  return _THRecordVideo ? _THRecordVideo->RecordingElapsedMs() / 1000 : 0;
}
