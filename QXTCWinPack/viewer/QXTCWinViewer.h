#pragma once
// The controller's view of one remote host, as the session engine and the host program see
// it (IWinViewer). The work is done by its parts, each behind a host interface of its own:
//  - Link()       the status machine, supervision and reconnection, the peer, the session
//                 engine, the host's identity, the log and the commands about the connection;
//  - Input()      keys, mouse, device buttons and typed text, sent in order by one worker;
//  - Frames()     the render panel: frames and layout, monitors and display modes, cursor,
//                 privacy mode and stream quality;
//  - Recording()  recordings of the picture;
//  - Clipboard()  the clipboard in both directions;
//  - Files()      the remote file browser's hooks and dropped paths.
// The viewer itself only builds the parts, joins them to one another and forwards IWinViewer.
//
// Ownership: the viewer lives behind a std::shared_ptr (Create); the session engine, the
// supervision thread, the recording thread and the panels hold it weakly. The host program
// places it on a form for layout only: it releases its shared_ptr before the form goes.
// The destructor stops and joins every thread the viewer started.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "QXTCInterfaces.h"
#include "QXTCRenderPanelProxy.h"
#include "QXTCViewerClipboard.h"
#include "QXTCViewerClock.h"
#include "QXTCViewerFiles.h"
#include "QXTCViewerFrames.h"
#include "QXTCViewerInput.h"
#include "QXTCViewerLink.h"
#include "QXTCViewerRecording.h"

// What a viewer is built with; tests replace the clock, the panels and the keyboard layout.
struct TViewerOptions {
  std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock();
  TPanelFactory PanelFactory = DefaultPanelFactory();
  // The XKB layout name ("us", "de", ...) of an XKB group, of the active one for -1; the
  // display's by default.
  std::function<QString(int Group)> KeyboardLayout;
  // Connect starts the supervision thread; tests that drive the ticks themselves turn it off.
  bool StartSupervision = true;
};

class TQXTCWinViewer final : public QWidget, public IWinViewer, public std::enable_shared_from_this<TQXTCWinViewer> {
  Q_OBJECT
 public:
  static std::shared_ptr<TQXTCWinViewer> Create(QWidget* Parent = nullptr, TViewerOptions Options = {});
  ~TQXTCWinViewer() override;

  // ---- parts ----
  TViewerLink& Link() { return *_Link; }
  TViewerInput& Input() { return *_Input; }
  TViewerFrames& Frames() { return *FFrames; }
  TViewerRecording& Recording() { return *FRecording; }
  TViewerClipboard& Clipboard() { return *FClipboard; }
  TViewerFiles& Files() { return *FFiles; }

  // ---- IWinViewer ----
  // link
  QString GetID() override { return _Link->GetID(); }
  std::shared_ptr<THostPC> GetHostPC() override { return _Link->GetHostPC(); }
  void SetPeer(const TPeerRef& Value) override;
  TPeerRef GetPeer() override { return _Link->GetPeer(); }
  void SetDesktopUnlocked() override { _Link->SetDesktopUnlocked(); }
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override { _Link->DisconnectedByTheHost(Reason); }
  void SetStatus(ViewerStatus Value) override { _Link->SetStatus(Value); }
  ViewerStatus GetStatus() override { return _Link->Status(); }
  int GetConnectionAttempt() override { return _Link->ReconnectAttempt(); }
  void WriteLog(const QString& text, bool isError, bool force) override { _Link->WriteLog(text, isError, force); }
  void TryToReconnetHost(std::int64_t SecondsPassed) override { _Link->TryToReconnetHost(SecondsPassed); }
  bool ControlConnectionStatus() override { return _Link->ControlConnectionStatus(); }
  bool ClosingConnection() override { return _Link->ClosingConnection(); }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return _Link->GetDesktopControl(); }
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override { _Link->SetDesktopControl(Value); }
  bool GetisRDPGUI() override { return _Link->isRDPGUI(); }
  void SetisRDPGUI(bool Value) override { _Link->SetisRDPGUI(Value); }
  void SetisRDPSession(bool Value) override { _Link->SetisRDPSession(Value); }
  void SetRemoteContact() override { _Link->SetRemoteContact(); }
  void SetLastContact() override { _Link->SetLastContact(); }
  QString GetAccountId() override { return _Link->AccountId(); }
  // input
  void SendMouseMove(int X, int Y) override { _Input->SendMouseMove(X, Y); }
  void SendMouseWheel(int X, int Y, int Delta) override { _Input->SendMouseWheel(X, Y, Delta); }
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override {
    _Input->SendMouseUp(Button, Shift, X, Y);
  }
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override {
    _Input->SendMouseDown(Button, Shift, X, Y);
  }
  void SendDoubleClick() override { _Input->SendDoubleClick(); }
  void SetAltKeyboard(bool Value) override { _Input->SetAltKeyboard(Value); }
  void SetCapsLockActive(bool Value) override { _Input->SetCapsLockActive(Value); }
  // frames
  int GetDesktopHostHeight() override { return FFrames->GetDesktopHostHeight(); }
  int GetDesktopHostWidth() override { return FFrames->GetDesktopHostWidth(); }
  int GetStatsFrameWidth() override { return FFrames->GetStatsFrameWidth(); }
  int GetStatsFrameHeight() override { return FFrames->GetStatsFrameHeight(); }
  void SetStatsFrameWidth(int value) override { FFrames->SetStatsFrameWidth(value); }
  void SetStatsFrameHeight(int value) override { FFrames->SetStatsFrameHeight(value); }
  void SetReadingStats(bool value) override { FFrames->SetReadingStats(value); }
  bool GetReadingStats() override { return FFrames->GetReadingStats(); }
  const std::uint8_t* getImage() override { return FFrames->getImage(); }
  bool ISChanghingScreen() override { return FFrames->ChangingScreen(); }
  bool SetDesktop(int IMGWidth, int IMGHeight) override { return FFrames->SetDesktop(IMGWidth, IMGHeight); }
  void ResetDesktop() override { FFrames->ResetDesktop(); }
  // One decoded frame of the host desktop's size (Length bytes at Value).
  void SetFrame(const void* Value, qint64 Length) override { FFrames->SetFrame(Value, Length); }
  bool GetActive() override { return FFrames->Active(); }
  void SetOnlyViewing(bool Value) override { FFrames->SetOnlyViewing(Value); }
  void SetPrivateMode(bool Value) override { FFrames->SetPrivateMode(Value); }
  void PrivateModeEvent(bool Active) override { FFrames->PrivateModeEvent(Active); }
  bool GetMonitorChanged() override { return FFrames->MonitorChanged(); }
  void SetMonitorChanged(bool Value) override { FFrames->SetMonitorChanged(Value); }
  void SetChangingScreen(bool Value) override { FFrames->SetChangingScreen(Value); }
  void SetActiveMonitor(int Value) override { FFrames->SetActiveMonitor(Value); }
  void SetResolutionWidth(int Value) override { FFrames->SetResolutionWidth(Value); }
  void SetResolutionHeigth(int Value) override { FFrames->SetResolutionHeigth(Value); }
  void RequestInfoMonitor() override { FFrames->RequestInfoMonitor(); }
  void SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings) override {
    FFrames->SetScreenResolutions(SCRSettings);
  }
  void DoChangeMonitorResolution(int Width, int Height) override { FFrames->DoChangeMonitorResolution(Width, Height); }
  void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                             int active_monitor_height) override {
    FFrames->DoReceiveMonitorsInfo(num_monitors, active_monitor, active_monitor_width, active_monitor_height);
  }
  void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) override { FFrames->DoChangeVideoQuality(VideoQuality); }
  void SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged, QPoint Position,
                          bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) override {
    FFrames->SetScreeCursroInfo(Name, Custom, Changed, IconChanged, Position, fIcon, xHotspot, yHotspot);
  }
  QString GetScreeCursroName() override { return FFrames->GetScreeCursroName(); }
  QPoint GetScreeCursroPosition() override { return FFrames->GetScreeCursroPosition(); }
  bool GetScreeCursroIconChanged() override { return FFrames->GetScreeCursroIconChanged(); }
  std::shared_ptr<const QByteArray> GetScreeCursroImage() override { return FFrames->GetScreeCursroImage(); }
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) override { FFrames->SetScreeCursroImage(Png); }
  void SetAlpahScreenCursor(bool Value) override { FFrames->SetAlpahScreenCursor(Value); }
  // recording
  std::int64_t GetRecordingTime() override { return FRecording->GetRecordingTime(); }
  // files
  void SetFileList(const QStringList& Value) override { FFiles->SetFileList(Value); }
  QStringList GetFileList() override { return FFiles->GetFileList(); }
  void RemovedFiles(const QStringList& FilesDeleted) override { FFiles->RemovedFiles(FilesDeleted); }
  void RemovedFile(const QString& nf) override { FFiles->RemovedFile(nf); }
  void AddDirectoryToFileBrowser(const QString& nDir) override { FFiles->AddDirectoryToFileBrowser(nDir); }
  void SendPathToForm(const QString& path) override { FFiles->SendPathToForm(path); }
  void SetFileSharing(bool Value) override { FFiles->SetFileSharing(Value); }
  // the viewer's own widget
  TNotifyEvent GetOnDblClick() override { return OnDblClick; }

  // A double click on the viewer outside the panel; set it before Connect.
  TNotifyEvent OnDblClick;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  explicit TQXTCWinViewer(QWidget* Parent, TViewerOptions Options);
  void Init();
  // How each part sees the rest of the viewer (QXTCWinViewer.cpp).
  struct TLinkHost;
  struct TInputHost;
  class TFramesHost;
  class TRecordingHost;
  class TClipboardHost;
  class TFilesHost;

  TViewerOptions FOptions;
  std::shared_ptr<corvane::platform::Clock> FClock;
  // Before the other parts: they call into it to their end.
  std::unique_ptr<TViewerLink> _Link;
  std::unique_ptr<TViewerFrames> FFrames;
  std::unique_ptr<TViewerRecording> FRecording;
  std::unique_ptr<TViewerClipboard> FClipboard;
  std::unique_ptr<TViewerFiles> FFiles;
  // Last: its sender's worker calls into the parts above and is joined first.
  std::unique_ptr<TViewerInput> _Input;
};
