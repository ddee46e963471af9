#include "DesktopViewerProgram.h"
#include "QXTCPipeCodec.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "ControllerLink.h"
#include "DesktopViewerText.h"
#include "MachineRoot.h"
#include "QXTCClipboardCodec.h"
#include "QXTCDesktopControl.h"
#include "QXTCWinViewer.h"
#include "SharedMemory.h"
#include "ShownTexts.h"
#include "SiblingCommon.h"
#include "FileTransferViewer.h"
#include "MessageUnit.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProcessFunctions.h"
#include "VirtualKeys.h"
#include "RTCIcePolicy.h"
#include "WebrtcClientVcl.h"
#include "UN_ThreadKit.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::text;
using desktopviewer::u8;

constexpr int kToolButtonWidth = 88;
constexpr int kToolButtonHeight = 26;

}  // namespace

TDesktopViewerArgs TDesktopViewerArgs::Parse(const QStringList& Arguments) {
  TDesktopViewerArgs a;
  for (const QString& arg : Arguments) {
    if (!arg.startsWith(QLatin1Char('-'))) continue;
    const int eq = arg.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = arg.mid(1, eq - 1).toLower();
    QString value = arg.mid(eq + 1);
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    const bool on = value == QLatin1String("1");
    if (name == QLatin1String("id")) a.Id = value;
    else if (name == QLatin1String("idhost")) a.IdHost = value;
    else if (name == QLatin1String("language")) a.Language = value;
    else if (name == QLatin1String("pid")) a.MainPid = value.toLongLong();
    else if (name == QLatin1String("name")) a.Name = value;
    else if (name == QLatin1String("device")) a.Device = value;
    else if (name == QLatin1String("debug")) a.Debug = on;
    else if (name == QLatin1String("shareclipboard")) a.ShareClipboard = on;
    else if (name == QLatin1String("multiuser")) a.MultiUser = on;
    else if (name == QLatin1String("customize")) a.Customize = on;
  }
  return a;
}

TDesktopViewerWindow::TDesktopViewerWindow(TDesktopViewerArgs Args)
    : _args(std::move(Args)),
      _reports(_args.IdHost,
               TViewerReportsHost{
                   [this](const ordered_json& Line) { return SendLine(Line); }, [this] { return _pipe.Connected(); },
                   [this]() -> std::optional<TFrameData> {
                     if (!_viewer) return std::nullopt;
                     TRenderPanelProxy* panel = _viewer->Frames().RenderPanel();
                     TFrameData frame = panel ? panel->ImgBuffer() : nullptr;
                     return frame;
                   },
                   [this]() -> std::optional<std::int64_t> {
                     if (!_viewer) return std::nullopt;
                     return _viewer->Link().EffetciveConnectionTime();
                   },
                   [this] { return _link->Client() != nullptr; }, [this] { _link->Client()->GetStats(_args.IdHost); }}),
      _connection(_args.IdHost, RelayOnlySetting(RelayOnlySettingsFile(QCoreApplication::applicationDirPath())),
                  TViewerConnectionHost{[this](const ordered_json& Line) { return SendLine(Line); },
                                        [this](const char* English, const QStringList& Values) {
                                          ShowStatus(English, Values);
                                        },
                                        [this] { return _ending || _hostEnded; },
                                        [this] { return _reportedStart; },
                                        [this]() -> std::optional<ViewerStatus> {
                                          if (!_viewer) return std::nullopt;
                                          return _viewer->GetStatus();
                                        },
                                        [this] { _viewer->Link().ConnectionFailed(); },
                                        [this] {
                                          const auto& client = _link->Client();
                                          _session->NewCall(client && !client->ContainPeer(_args.IdHost));
                                        },
                                        [this] { return _viewer ? int(_viewer->Frames().VideoQuality()) : 0; }}),
      _hostLines(TViewerHostLinesArgs{_args.Id, _args.IdHost, _args.Device, _args.ShareClipboard},
                 TViewerHostLinesHost{
                     [this](const ordered_json& Line) { return SendLine(Line); },
                     [this] { return _link->Dc() != nullptr; }, [this] { return _viewer != nullptr; },
                     [this](const QString& Message) { _link->Dc()->SendChatMessage(_args.IdHost, Message); },
                     [this](const QString& Text) { return _link->Dc()->SendClipboardText(_args.IdHost, Text); },
                     [this](const QString& Files) {
                       std::uint64_t channel = 0;
                       return _link->Dc()->SecureSendPackToPeer(_args.IdHost, TPackType::PkT_ClipFile, QString(),
                                                                channel, false,
                                                                corvane::protocol::EncodeClipboardFiles(Files), 3000);
                     },
                     [this] { _viewer->Clipboard().SendClipBoard(); },
                     [this] { _viewer->Clipboard().SendReadClipbrdSignal(); }}),
      _transfers(_args.Id, _args.IdHost,
                 TViewerTransfersHost{[this](const ordered_json& Line) { return SendLine(Line); },
                                      [this](const QString& id, const QString& host, std::int64_t size,
                                             const QString& name, const QString& dest, TTRansferType type) {
                                        if (_filesWindow) _filesWindow->TransferAdded(id, host, size, name, dest, type);
                                      },
                                      [this](const QString& id, std::int64_t total, std::int64_t size) {
                                        if (_filesWindow) _filesWindow->TransferBytes(id, total, size);
                                      },
                                      [this](const QString& id, TQXTCFileTrasnferStatus status) {
                                        if (_filesWindow) _filesWindow->TransferEnded(id, status);
                                      }}) {
  setWindowTitle((_args.Name.isEmpty() ? QStringLiteral("Corvane Remote") : _args.Name) + QStringLiteral(" - ") +
                 _args.IdHost);
  resize(1000, 680);
  _chosenWidth = width();
  BuildToolbar();
  qApp->installEventFilter(this);
  _link = std::make_shared<TWebRtcControllerLink>();
  _session = std::make_unique<TControllerSession>(_args.IdHost, _connection.RelayOnly(), _link,
                                                  static_cast<IControllerSessionOwner&>(*this));
  FillCommands(_session->Commands());
}

TDesktopViewerWindow::~TDesktopViewerWindow() {
  qApp->removeEventFilter(this);
  _pipe.Stop();
  _session->Close();
  // The files window uses the transfer engine: it goes first.
  if (_filesWindow) {
    _filesWindow->hide();
    delete _filesWindow.data();
  }
  _transfers.Stop();
  if (_viewer) {
    takeCentralWidget();
    _viewer->hide();
    _viewer->setParent(nullptr);
    _viewer.reset();
  }
  // The session component exists once HELLO found the engine: it and the client end here.
  if (const auto& dc = _link->Dc()) {
    dc->Disconnect();
    _link->Client()->SetActive(false);
  }
}

QString TDesktopViewerWindow::PipeName() const {
  return QStringLiteral("desktopviewerpipe") + QString::number(::getpid());
}

bool TDesktopViewerWindow::Start() {
  // The main program going ends the session.
  return _pipe.Listen(PipeName(), this,
                      {[this](const QString& Line) { _session->OnLine(Line); }, [this] { EndSession(); }});
}

bool TDesktopViewerWindow::SendLine(const ordered_json& Line) { return _pipe.Send(Line); }

void TDesktopViewerWindow::FillCommands(TPipeCommandTable& Commands) {
  Commands.On(PipeCmd::GOFOGRD, [this](const ordered_json&) {
    showNormal();
    raise();
    activateWindow();
  });
  Commands.On(PipeCmd::DISEXT, [this](const ordered_json&) { EndSession(); });
  Commands.On(PipeCmd::CONTOHOST, [this](const ordered_json& l) {
    const TPipeConToHost host = TPipeConToHost::Decode(l);
    setWindowTitle(windowTitle() + QStringLiteral(" (") + host.ComputerName + QLatin1Char(')'));
    _reports.OnConToHost(host);
  });
  Commands.On(PipeCmd::GRPADB, [this](const ordered_json& l) { OnGroups(l); });
  Commands.On(PipeCmd::TABADD, [this](const ordered_json&) {
    statusBar()->showMessage(_args.IdHost + QStringLiteral(" was added to the address book"));
  });
  Commands.On(PipeCmd::ACTDONE, [this](const ordered_json& l) { _reports.OnActionDone(l); });
  // The signalling server did not pass the supporter's request to elevate on to the host.
  Commands.On(PipeCmd::AUTOELEVATE, [this](const ordered_json& l) {
    const QString refused = text(l, "refused");
    if (refused.isEmpty()) return;
    ShowStatus(LF_TEXT("Elevation not requested: the server did not pass the request on to @1 (@2)"),
               {_args.IdHost, refused});
  });
  // The host came back with another password: the session's no longer reaches it.
  Commands.On(PipeCmd::Answer, [this](const ordered_json& l) {
    if (text(l, "refused") == QLatin1String("PASSWORD")) OnHostPasswordChanged();
  });
  Commands.On(PipeCmd::SENDCHATMSG, [this](const ordered_json& l) { _hostLines.SendChatToHost(l); });
  Commands.On(PipeCmd::CHANGELANG, [this](const ordered_json& l) { ChangeLanguage(text(l, "language")); });
  Commands.On(PipeCmd::RECLFI, [this](const ordered_json& l) { _transfers.RequestClipboardFile(l); });
  // This computer's clipboard changed (text or files): it goes to the host.
  Commands.On(PipeCmd::SECLTXT, [this](const ordered_json& l) { _hostLines.SendClipboardToHost(l, true); });
  Commands.On(PipeCmd::SECLFIL, [this](const ordered_json& l) { _hostLines.SendClipboardToHost(l, false); });
}

void TDesktopViewerWindow::EngineMissing() {
  // A person who pressed CONNECT is told, not left without a window.
  ShowStatus(LF_TEXT("Unable to connect to @1: the connection engine could not be loaded"), {_args.IdHost});
  show();
  raise();
}

void TDesktopViewerWindow::Prepare(const TPipeHello& Hello, const ordered_json&) {
  _hostPassword = Hello.HostPassword;
  _promptForNote = Hello.PromptForNote;
  _confirmClosing = Hello.ConfirmClosing;
  _reports.SetThumbnailSize(Hello.ThumbnailWidth, Hello.ThumbnailHeight);
  if (_elevate) _elevate->setEnabled(Hello.IsNotElevated);
  _hostLines.OnHello(Hello);
  _connection.OnHello(Hello);
  const auto& dc = _link->Dc();
  if (_connection.RelayOnly()) GF_WriteLog(QStringLiteral("[DesktopViewer] relay candidates only"), true);
  if (_args.Debug) {
    // The session engine's own log beside the program's, in debug mode only.
    dc->SetLogPath(corvane::platform::logDir() + QLatin1Char('/'));
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
  }
  _transfers.Start(dc);
  CreateViewer();
  WireSessionEvents();
  setCentralWidget(_viewer.get());
  _viewer->Link().Connect(_args.IdHost, ViewerStatus::Connecting);
  _connection.OnViewerStatus(ViewerStatus::Connecting);
  dc->AddDViewer(_args.IdHost, _viewer);
  show();
  raise();
  activateWindow();
}

void TDesktopViewerWindow::CreateViewer() {
  // The viewer's supervision notices a lost host and reconnects through the main program.
  _viewer = TQXTCWinViewer::Create(this);
  _viewer->Frames().SetVideoQuality(TQXTCVideoQualty::VQ_Medium);
  // The supervision judges a silent picture by the host's kind of device.
  _viewer->GetHostPC()->setDevice(_args.Device.isEmpty() ? QStringLiteral("PC") : _args.Device);
  if (_args.Debug) {
    _viewer->Link().SetLogPath(corvane::platform::logDir() + QLatin1Char('/'));
    _viewer->Link().SetDebugOn(true);
    _viewer->Link().SetLogActive(true);
  }
  QPointer<TDesktopViewerWindow> self(this);
  _viewer->Link().OnStatusChanging = [self](IWinViewer*, ViewerStatus before, ViewerStatus now, bool& CanChange) {
    // The host's end (or the end of trying to reach it) stays what the viewer shows: what the
    // closed call reports later does not replace it.
    if ((before == ViewerStatus::DisconnectedByHost || before == ViewerStatus::AutoConnectionFailed) && now != before) {
      CanChange = false;
      return;
    }
    UN_RunOnMainThread(self.data(), QStringLiteral("DesktopViewer.OnStatusChanging"), [self, now] {
      if (!self) return;
      if (now == ViewerStatus::Connected)
        self->OnConnectedToHost();
      else if (now == ViewerStatus::DisconnectedByHost)
        self->OnHostEnded();
      else
        self->_connection.OnViewerStatus(now);
    });
  };
  _viewer->Frames().OnPrivateModeEvent = [self](IWinViewer*, bool Active) {
    UN_RunOnMainThread(self.data(), QStringLiteral("DesktopViewer.OnPrivateModeEvent"), [self, Active] {
      if (self && self->_privateMode) self->_privateMode->setChecked(Active);
    });
  };
  _viewer->Frames().OnReceiveMonitorsInfo = [self](IWinViewer*, int count, int, int, int) {
    UN_RunOnMainThread(self.data(), QStringLiteral("DesktopViewer.OnReceiveMonitorsInfo"), [self, count] {
      if (self) self->FillMonitors(count);
    });
  };
}

TPeerValues TDesktopViewerWindow::PeerValues() {
  TPeerValues values;
  values.Device = FileDevice();
  values.ShareClipboard = _args.ShareClipboard;
  // The host's answer about this session's rights (CORIGHTS) narrows this.
  values.ShareFiles = true;
  // The host runs this program: its version is ours until its messages tell otherwise.
  const auto& v = GV_ProgramVersion;
  values.FullRemoteVersion = PF_VersionNumberOf(v.Major, v.Minor, v.Release, v.Build);
  return values;
}

void TDesktopViewerWindow::HostMessage(const ordered_json& Message) {
  // The host's messages carry its program's version: the session engine speaks to that.
  if (const int version = text(Message, "fullremoteversion").toInt(); version > 0 && _link->Dc())
    if (const auto peer = _link->Dc()->GetPeer(_args.IdHost)) peer->SetFullversionRemote(version);
  // They also say what kind of device the host is ("PC" for this program), which the service's
  // record of the computer (the launch's -device) does not: the supervision judges by it.
  if (const QString device = text(Message, "device"); !device.isEmpty() && _viewer)
    _viewer->GetHostPC()->setDevice(device);
}

void TDesktopViewerWindow::BuildToolbar() {
  QToolBar* bar = _bar = addToolBar(QStringLiteral("Session"));
  bar->setMovable(false);
  // The window offers no menu of its own (a menu of its bars would hide the tool bar): its menus
  // open from their buttons, and the Menu key goes to the host.
  setContextMenuPolicy(Qt::PreventContextMenu);
  bar->toggleViewAction()->setVisible(false);
  const auto action = [bar](const char* English) {
    QAction* a = bar->addAction(QString());
    LF_SetText(a, QString::fromLatin1(English));
    return a;
  };
  QAction* pointer = action(LF_TEXT("Host pointer"));
  pointer->setCheckable(true);
  pointer->setChecked(true);
  connect(pointer, &QAction::toggled, this, [this](bool on) {
    if (_viewer) _viewer->SetAlpahScreenCursor(on);
  });

  auto* monitorsButton = new QToolButton(bar);
  LF_SetText(monitorsButton, QStringLiteral("Monitors"));
  monitorsButton->setPopupMode(QToolButton::InstantPopup);
  _monitors = new QMenu(monitorsButton);
  monitorsButton->setMenu(_monitors);
  bar->addWidget(monitorsButton);
  FillMonitors(1);

  auto* qualityButton = new QToolButton(bar);
  LF_SetText(qualityButton, QStringLiteral("Quality"));
  qualityButton->setPopupMode(QToolButton::InstantPopup);
  auto* quality = new QMenu(qualityButton);
  auto* group = new QActionGroup(quality);
  const std::pair<const char*, TQXTCVideoQualty> levels[] = {{LF_TEXT("Poor"), TQXTCVideoQualty::VQ_Poor},
                                                             {LF_TEXT("Lower"), TQXTCVideoQualty::VQ_Lower},
                                                             {LF_TEXT("Medium"), TQXTCVideoQualty::VQ_Medium},
                                                             {LF_TEXT("Highest"), TQXTCVideoQualty::VQ_Highest}};
  for (const auto& [name, q] : levels) {
    QAction* a = quality->addAction(QString());
    LF_SetText(a, QString::fromLatin1(name));
    a->setCheckable(true);
    a->setChecked(q == TQXTCVideoQualty::VQ_Medium);
    group->addAction(a);
    const TQXTCVideoQualty level = q;
    connect(a, &QAction::triggered, this, [this, level] {
      if (_viewer) _viewer->Frames().SendChangeVideoQuality(level);
    });
  }
  qualityButton->setMenu(quality);
  bar->addWidget(qualityButton);

  connect(action(LF_TEXT("Send clipboard")), &QAction::triggered, this, [this] { _hostLines.SendClipboardButton(); });
  connect(action(LF_TEXT("Chat")), &QAction::triggered, this, [this] { _hostLines.OpenChat(); });
  _files = action(LF_TEXT("Files"));
  connect(_files, &QAction::triggered, this, [this] { OpenFilesWindow(); });
  connect(action(LF_TEXT("Address book")), &QAction::triggered, this, [this] { SendLine(ordered_json{{"command", PipeCmd::GRPADB}}); });
  connect(action(LF_TEXT("Invite back")), &QAction::triggered, this,
          [this] { SendLine(ordered_json{{"command", PipeCmd::INVCON}, {"idhost", u8(_args.IdHost)}}); });
  connect(action(LF_TEXT("Main window")), &QAction::triggered, this,
          [this] { SendLine(ordered_json{{"command", PipeCmd::GOFOGRD}}); });
  _elevate = action(LF_TEXT("Elevate"));
  _elevate->setEnabled(false);
  connect(_elevate, &QAction::triggered, this, [this] { AskElevation(); });
  // Private mode: the host's screen goes black with this message and its own input stops while
  // the picture here goes on. The button shows what the host reports, not the click.
  _privateMode = action(LF_TEXT("Private mode"));
  _privateMode->setCheckable(true);
  connect(_privateMode, &QAction::triggered, this, [this](bool on) {
    if (_viewer) {
      _viewer->Frames().SetPrivacyMode(on, LF_TradStr(QStringLiteral("Your screen is hidden while your supporter works on this computer.")),
                              LF_TradStr(QStringLiteral("Private mode")));
      _privateMode->setChecked(_viewer->Frames().PrivateModeStatus());
    }
  });
  connect(action(LF_TEXT("Disconnect")), &QAction::triggered, this, [this] { EndSession(); });
  bar->setStyleSheet(QStringLiteral("QToolBar { spacing: 0px; padding: 0px; margin: 0px; border: 0px; }"));
  FitToolbar();
}

void TDesktopViewerWindow::FitToolbar() {
  // Buttons in a fixed order, each as wide as its text needs and never narrower than the
  // others' usual width; the window keeps room for all of them. Their places go to the log.
  QStringList places;
  int x = 0;
  for (QAction* a : _bar->actions()) {
    QWidget* w = _bar->widgetForAction(a);
    if (!w) continue;
    const int width = std::max(kToolButtonWidth, w->sizeHint().width());
    w->setFixedSize(width, kToolButtonHeight);
    places << QString::number(x) + QLatin1Char('+') + QString::number(width);
    x += width;
  }
  log(QStringLiteral("tool bar buttons ") + places.join(QLatin1Char(' ')));
  // The window is as wide as the person made it and as the bar needs: a window widened for a
  // longer bar goes back when the bar gets shorter again. It never grows past its screen (a
  // bar wider than the screen shows the buttons that fit and a menu of the others), and a
  // window widened at the screen's right edge moves left to stay whole on it.
  const QRect area = screen() ? screen()->availableGeometry() : QRect();
  const int need = area.isEmpty() ? x : std::min(x, area.width());
  setMinimumWidth(need);
  _fittedWidth = std::max(need, _chosenWidth);
  if (!area.isEmpty()) _fittedWidth = std::min(_fittedWidth, area.width());
  if (width() != _fittedWidth) resize(_fittedWidth, height());
  if (area.isEmpty() || !isVisible()) return;
  const QRect frame = frameGeometry();
  const int outer = _fittedWidth + (frame.width() - width());
  const int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - outer));
  if (left != frame.left()) {
    move(left, frame.top());
    log(QStringLiteral("window moved to %1 to stay on its screen").arg(left));
  }
}

void TDesktopViewerWindow::ChangeLanguage(const QString& Language) {
  if (!corvane::sibling::applyLanguage(Language)) return;
  // The width before the new texts change the bar: a width the bar did not make is the person's.
  if (width() != _fittedWidth) _chosenWidth = width();
  LF_Retranslate(this);
  if (_monitors) FillMonitors(int(_monitors->actions().size()));
  FitToolbar();
  ShowStatusInLanguage();
  log(QStringLiteral("language ") + Language);
  if (_filesWindow) _filesWindow->LanguageChanged();
  corvane::sibling::logShownTexts(QStringLiteral("[DesktopViewer]"), this);
}

void TDesktopViewerWindow::FillMonitors(int Count) {
  if (!_monitors) return;
  _monitors->clear();
  for (int i = 0; i < std::max(1, Count); ++i) {
    connect(_monitors->addAction(LF_TradStrParams(QStringLiteral("Monitor @1"), {QString::number(i + 1)})), &QAction::triggered, this, [this, i] {
      if (_viewer) _viewer->Frames().RequestChangetActiveMonitor(i);
    });
  }
  log(QStringLiteral("monitors %1").arg(_monitors->actions().size()));
}

bool TDesktopViewerWindow::eventFilter(QObject* watched, QEvent* e) {
  if (!_viewer) return false;
  // Keys held when the window loses the keyboard are let go on the host: their releases go to
  // another window.
  if (e->type() == QEvent::WindowDeactivate && watched == this) {
    _viewer->Input().LetGoOfKeys();
    return false;
  }
  // The Menu key asks the window for a menu besides its key: the key is the host's.
  if (e->type() == QEvent::ContextMenu && static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Keyboard) {
    auto* w = qobject_cast<QWidget*>(watched);
    return w && w->window() == this;
  }
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this || !_viewer->Link().IsPeerConnected()) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (e->type() == QEvent::KeyRelease && k->isAutoRepeat()) return true;
  return _viewer->Input().KeyEvent(e->type() == QEvent::KeyPress, k->nativeScanCode(), k->nativeVirtualKey(), k->text(),
                                   k->modifiers(), k->nativeModifiers());
}

void TDesktopViewerWindow::EndCall(bool CloseWord) {
  if (_callEnded) return;
  _callEnded = true;
  _reports.Stop();
  // The files window hides and every transfer stops.
  if (_filesWindow) _filesWindow->hide();
  _transfers.StopSendingAll();
  if (const auto& dc = _link->Dc(); dc && _viewer) {
    const int64_t seconds = _viewer->Link().EffetciveConnectionTime();
    // The last picture and the session's length go to the host's history row.
    _reports.ReportThumbnail(seconds);
    dc->CloseViewerCall(_args.IdHost, CloseWord);
    SendLine(PipeDisToHost(_args.IdHost, seconds, _reports.SessionId()));
  }
}

void TDesktopViewerWindow::EndSession() {
  if (_ending) return;
  _ending = true;
  EndCall(true);
  if (_promptForNote && _pipe.Connected() && !_reports.SessionId().isEmpty()) {
    hide();
    AskNoteThenFinish();
    return;
  }
  Finish();
}

void TDesktopViewerWindow::OnHostEnded() {
  if (_ending || _hostEnded) return;
  _hostEnded = true;
  GF_WriteLog(QStringLiteral("[DesktopViewer] the host ended the session"), true);
  // The host has gone: nothing waits for a close word.
  EndCall(false);
  ShowStatus(LF_TEXT("Disconnected by the remote client"));
}

void TDesktopViewerWindow::OnHostPasswordChanged() {
  if (_ending || _hostEnded) return;
  _hostEnded = true;
  GF_WriteLog(QStringLiteral("[DesktopViewer] the host's password changed: no further attempt"), true);
  // The supervision stops trying, and the session ends as when the host ends it.
  if (_viewer) _viewer->Link().SetStatus(ViewerStatus::AutoConnectionFailed);
  EndCall(false);
  ShowStatus(LF_TEXT("The password of @1 has changed: type the password it shows now and press CONNECT"),
             {_args.IdHost});
}

bool TDesktopViewerWindow::SessionRuns() const { return _viewer && !_hostEnded && !_ending; }

void TDesktopViewerWindow::EndOnSignal() {
  _promptForNote = false;
  EndSession();
}

void TDesktopViewerWindow::closeEvent(QCloseEvent* e) {
  if (_confirmClosing && SessionRuns()) {
    // The answer decides: the window stays until the person says yes.
    e->ignore();
    if (_askingToClose) return;
    _askingToClose = true;
    const bool yes = MU_ShowConfirm(QString(), QStringLiteral("Are you sure you want to close the connection to @1?"),
                                    {_args.IdHost}) == MU_mrOk;
    _askingToClose = false;
    GF_WriteLog(QStringLiteral("[DesktopViewer] close ") + (yes ? QStringLiteral("confirmed") : QStringLiteral("not confirmed")),
                true);
    if (yes) EndSession();
    return;
  }
  EndSession();
  e->accept();
}
