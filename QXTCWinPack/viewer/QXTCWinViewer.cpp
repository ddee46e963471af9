/*
 * Builds the viewer from its six parts and joins them through small host adapters, so that no part
 * needs to know another. A drawn frame, for example, leaves FFrames through
 * TFramesHost::FrameShown, reaches FRecording, and the picture is fetched back through
 * TRecordingHost::CurrentFrame. Create is the way in: it constructs the widget, gives it to a
 * shared_ptr and only then makes the panel. The destructor takes things down in a fixed order,
 * with the log closed last.
 */
#include "QXTCWinViewer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QThread>

#include <exception>

#include "RTCTPeerClass.h"
#include "UN_ThreadKit.h"

// ---- how the parts see one another -------------------------------------------------------

struct TQXTCWinViewer::TLinkHost final : IViewerLinkHost {
  // The adapters keep a plain reference: each is owned by a part, and the parts by the viewer.
  // This one is made before FFrames exists, so the link must not call its panel or frame methods
  // while it is being constructed.
  explicit TLinkHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  IWinViewer* Viewer() override { return &V; }
  std::weak_ptr<IWinViewer> WeakViewer() override { return V.weak_from_this(); }
  bool HasPanel() override { return V.FFrames->HasRenderPanel(); }
  // This and the other calls that go through RenderPanel() use the pointer untested, so they need
  // HasPanel() to be true.
  ViewerStatus PanelStatus() override { return V.FFrames->RenderPanel()->GetStatus(); }
  void SetPanelStatus(ViewerStatus Value) override { V.FFrames->RenderPanel()->SetStatus(Value); }
  void SetPanelAttempt(const QString& Text) override { V.FFrames->RenderPanel()->SetAttemptMSG(Text); }
  void SetPanelCountDown(const QString& Text) override { V.FFrames->RenderPanel()->SetCounterMsg(Text); }
  void SetPanelLog(const QString& Path) override {
    V.FFrames->RenderPanel()->SetLogPath(Path);
    V.FFrames->RenderPanel()->SetLogActive(true);
  }
  void SetPanelDebug(bool Value) override { V.FFrames->RenderPanel()->SetDebugOn(Value); }
  void CalculateAndRepaintPanel() override { V.FFrames->CalculateAndRepaintPanel(); }
  void RequestMonitorResolutions() override { V.FFrames->RequestMonitorResolutions(); }
  int FPS() override { return V.FFrames->FPS(); }
  bool Active() override { return V.FFrames->Active(); }
  void Deactivate() override { V.FFrames->SetActiveFlag(false); }
  TQXTCWinViewer& V;
};

struct TQXTCWinViewer::TInputHost final : IViewerInputHost {
  explicit TInputHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::shared_ptr<IPeer> PeerObject() override { return V._Link->PeerObject(); }
  TPeerRef GetPeer() override { return V._Link->GetPeer(); }
  bool IsPeerConnected() override { return V._Link->IsPeerConnected(); }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return V._Link->GetDesktopControl(); }
  QString GetID() override { return V._Link->GetID(); }
  QString DeviceKind() override { return V._Link->DeviceKind(); }
  int DesktopWidth() override { return V.FFrames->GetDesktopHostWidth(); }
  int DesktopHeight() override { return V.FFrames->GetDesktopHostHeight(); }
  bool OnlyViewing() override { return V.FFrames->OnlyViewing(); }
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TFramesHost final : public IViewerFramesHost {
 public:
  explicit TFramesHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::weak_ptr<IWinViewer> Viewer() override { return V.weak_from_this(); }
  IWinViewer* Sender() override { return &V; }
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  void SetStatus(ViewerStatus Value) override { V._Link->SetStatus(Value); }
  std::shared_ptr<IPeer> Peer() override { return V._Link->PeerObject(); }
  bool SecureSendText(const QString& Text, const QString& FailLine) override {
    return V._Link->SecureSendText(Text, FailLine);
  }
  TStopwatch& TimeOfConnection() override { return V._Link->TimeOfConnection(); }
  TStopwatch& TimeStartWithoutFrame() override { return V._Link->TimeStartWithoutFrame(); }
  // Runs on the thread that reports the frame, and may start a recording there when automatic
  // start is armed.
  void FrameShown() override { V.FRecording->FrameShown(); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TRecordingHost final : public IViewerRecordingHost {
 public:
  explicit TRecordingHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::weak_ptr<IWinViewer> Viewer() override { return V.weak_from_this(); }
  IWinViewer* Sender() override { return &V; }
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return V._Link->GetDesktopControl(); }
  QString Id() override { return V._Link->GetID(); }
  QString LogPath() override { return V._Link->LogPath(); }
  bool LogActive() override { return V._Link->LogActive(); }
  int DesktopWidth() override { return V.FFrames->GetDesktopHostWidth(); }
  int DesktopHeight() override { return V.FFrames->GetDesktopHostHeight(); }
  TFrameData CurrentFrame() override {
    TRenderPanelProxy* panel = V.FFrames->RenderPanel();
    // Without a panel the recorder is handed an empty frame instead of a null pointer being
    // followed.
    return panel ? panel->ImgBuffer() : nullptr;
  }
  // The recorder gets the configured rate, SettedFPS, and not the FPS() value that the link's host
  // reports.
  int Fps() override { return V.FFrames->SettedFPS(); }
  int Bitrate() override { return V.FFrames->SettedBitrate(); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TClipboardHost final : public IViewerClipboardHost {
 public:
  explicit TClipboardHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  std::shared_ptr<IPeer> Peer() override { return V._Link->PeerObject(); }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return V._Link->GetDesktopControl(); }
  bool SecureSendText(const QString& Text, const QString& FailLine) override {
    return V._Link->SecureSendText(Text, FailLine);
  }
  bool SendPeerText(const QString& Text) override { return V._Link->SendPeerText(Text); }
  bool OnlyViewing() override { return V.FFrames->OnlyViewing(); }
  // The clipboard part only raises the mark; the state itself is kept in the link.
  void MarkRunningAutoUpdate() override { V._Link->SetRunningAutoUpdate(true); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TFilesHost final : public IViewerFilesHost {
 public:
  explicit TFilesHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  bool OnlyViewing() override { return V.FFrames->OnlyViewing(); }
  bool IsPeerConnected() override { return V._Link->IsPeerConnected(); }

 private:
  TQXTCWinViewer& V;
};

// ---- the viewer --------------------------------------------------------------------------

std::shared_ptr<TQXTCWinViewer> TQXTCWinViewer::Create(QWidget* Parent, TViewerOptions Options) {
  // The last owner may let go on any thread: the widget is always deleted on the main thread.
  std::shared_ptr<TQXTCWinViewer> v(new TQXTCWinViewer(Parent, std::move(Options)), [](TQXTCWinViewer* p) {
    // With no application object there is no main thread to hand the widget to, so it is deleted
    // right here, as it is when the last owner already runs on the main thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
      delete p;
    } else {
      UN_RunOnMainThread(app, QStringLiteral("TQXTCWinViewer"), [p] { delete p; });
    }
  });
  // weak_from_this() is empty until the shared_ptr above owns the object, so the panel is made
  // here and not in the constructor, where the hosts' weak viewer would still be null.
  v->Init();
  return v;
}

// Member order matters: FClock reads FOptions, and _Link takes FClock, so they must stay declared
// in that order. A null clock in the options falls back to the default one.
TQXTCWinViewer::TQXTCWinViewer(QWidget* Parent, TViewerOptions Options)
    : QWidget(Parent),
      FOptions(std::move(Options)),
      FClock(FOptions.Clock ? FOptions.Clock : DefaultViewerClock()),
      _Link(std::make_unique<TViewerLink>(std::make_unique<TLinkHost>(*this), FClock, FOptions.StartSupervision)) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  // Qt paints a child widget's palette background only with this set; it makes the area no panel
  // covers black.
  setAutoFillBackground(true);
  FFrames = std::make_unique<TViewerFrames>(this, std::make_unique<TFramesHost>(*this));
  FRecording = std::make_unique<TViewerRecording>(std::make_unique<TRecordingHost>(*this), FClock);
  FClipboard = std::make_unique<TViewerClipboard>(std::make_unique<TClipboardHost>(*this));
  FFiles = std::make_unique<TViewerFiles>(std::make_unique<TFilesHost>(*this));
  // Made after the other parts because its host calls into the link and the frames, and its worker
  // needs both.
  _Input = std::make_unique<TViewerInput>(std::make_unique<TInputHost>(*this), FClock, FOptions.KeyboardLayout);
}

// By now all six parts exist, so a first frame or resize finds everything it calls.
void TQXTCWinViewer::Init() { FFrames->CreatePanel(FOptions.PanelFactory); }

TQXTCWinViewer::~TQXTCWinViewer() {
  try {
    // The recorder goes first, while the link and the frames it draws on are still whole. Weak
    // references to the viewer have expired by this point, so threads that lock one get null. An
    // exception skips the remaining steps, but the parts' own destructors still run, _Input first
    // and _Link last.
    FRecording->Shutdown();
    _Link->ReleasePeer();
    WriteLog(QStringLiteral("[Destroy] Free _CanvasOption "), false, false);
    _Link->MarkClosing();
    // Without a peer the event in hand ends at its next attempt; what is queued goes.
    _Input->StopEvents();
    _Link->StopSupervision();
    // The panel goes only after input and supervision have been stopped, since both can lead to
    // calls that use it.
    FFrames->DeletePanel();
    // Last, so that the steps above can still write their lines.
    _Link->CloseLog();
  } catch (const std::exception& e) {
    qWarning("[Destroy] EX: %s", e.what());
  }
}

void TQXTCWinViewer::SetPeer(const TPeerRef& Value) { _Link->SetPeerObject(Value); }

void TQXTCWinViewer::resizeEvent(QResizeEvent* e) {
  // The base class handles the event first; the panel is then laid out again for the new size.
  QWidget::resizeEvent(e);
  FFrames->CalculateAndRepaintPanel();
}

void TQXTCWinViewer::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  // Calling an empty std::function throws, so an unset handler is skipped.
  if (OnDblClick) OnDblClick();
}
