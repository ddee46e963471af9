#include "DesktopViewerProgram.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "DesktopViewerText.h"
#include "MachineRoot.h"
#include "QXTCDesktopControl.h"
#include "QXTCWinViewer.h"
#include "SharedMemory.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProcessFunctions.h"
#include "VirtualKeys.h"
#include "RTCIcePolicy.h"
#include "WebrtcClientVcl.h"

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

TDesktopViewerWindow::TDesktopViewerWindow(TDesktopViewerArgs Args) : _args(std::move(Args)) {
  setWindowTitle((_args.Name.isEmpty() ? QStringLiteral("Corvane Remote") : _args.Name) + QStringLiteral(" - ") +
                 _args.IdHost);
  resize(1000, 680);
  BuildToolbar();
  qApp->installEventFilter(this);
}

TDesktopViewerWindow::~TDesktopViewerWindow() {
  qApp->removeEventFilter(this);
  _pipe.stop();
  if (_client) {
    _client->OnSdpCreateSuccess.Set(nullptr);
    _client->OnIceCandidate.Set(nullptr);
  }
  StopFileTransfer();
  if (_viewer) {
    takeCentralWidget();
    _viewer->hide();
    _viewer->setParent(nullptr);
    _viewer.reset();
  }
  if (_dc) {
    _dc->Disconnect();
    _dc.reset();
  }
  if (_client) _client->SetActive(false);
}

QString TDesktopViewerWindow::PipeName() const {
  return QStringLiteral("desktopviewerpipe") + QString::number(::getpid());
}

bool TDesktopViewerWindow::Start() {
  corvane::platform::PipeServer::Handlers h;
  QPointer<TDesktopViewerWindow> self(this);
  h.onConnected = [this](int id) { _connection = id; };
  h.onLine = [self](int, const QString& line) {
    QMetaObject::invokeMethod(
        qApp, [self, line] {
          if (self) self->OnLine(line);
        },
        Qt::QueuedConnection);
  };
  h.onDisconnected = [this, self](int id) {
    int expected = id;
    if (!_connection.compare_exchange_strong(expected, 0)) return;
    // The main program went: the session ends with it.
    QMetaObject::invokeMethod(
        qApp, [self] {
          if (self) self->EndSession();
        },
        Qt::QueuedConnection);
  };
  return _pipe.listen(PipeName(), h);
}

bool TDesktopViewerWindow::Send(const ordered_json& Line) {
  const int id = _connection.load();
  if (id == 0) return false;
  return _pipe.sendLine(id, QString::fromStdString(Line.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

void TDesktopViewerWindow::OnLine(const QString& Line) {
  try {
    const ordered_json j = ordered_json::parse(Line.toStdString());
    if (!j.is_object()) return;
    if (!j.contains("command")) {
      if (_helloDone) OnPeerMessage(j);
      return;
    }
    const QString command = text(j, "command");
    if (command == QLatin1String("HELLO")) {
      if (!_helloDone) OnHello(j);
    } else if (command == QLatin1String("GOFOGRD")) {
      showNormal();
      raise();
      activateWindow();
    } else if (command == QLatin1String("DISEXT")) {
      EndSession();
    } else if (command == QLatin1String("CONTOHOST")) {
      setWindowTitle(windowTitle() + QStringLiteral(" (") + text(j, "computer_name") + QLatin1Char(')'));
      _sessionId = text(j, "session_id");
      if (_guidHost.isEmpty()) _guidHost = text(j, "guid_host");
      // The host's history row exists now: its first thumbnail goes there.
      if (_viewer) ReportThumbnail(_viewer->EffetciveConnectionTime());
      SendConnectionStatsWhenKnown();
    } else if (command == QLatin1String("GRPADB")) {
      OnGroups(j);
    } else if (command == QLatin1String("TABADD")) {
      statusBar()->showMessage(_args.IdHost + QStringLiteral(" was added to the address book"));
    } else if (command == QLatin1String("ACTDONE")) {
      if (text(j, "OP") == QLatin1String("UPDSST") && _thumbnailsPending > 0) --_thumbnailsPending;
    } else if (command == QLatin1String("SENDCHATMSG")) {
      SendChatToHost(j);
    } else if (command == QLatin1String("RECLFI")) {
      RequestClipboardFile(j);
    } else if (command == QLatin1String("SECLTXT") || command == QLatin1String("SECLFIL")) {
      // This computer's clipboard changed (text or files): it goes to the host.
      SendClipboardToHost(j);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("line refused: ") + QString::fromUtf8(e.what()));
  }
}

void TDesktopViewerWindow::OnHello(const ordered_json& Hello) {
  _helloDone = true;
  _hostPassword = text(Hello, "hostpassword");
  _promptForNote = text(Hello, "PromptForNote") == QLatin1String("1");
  _thumbWidth = std::clamp(text(Hello, "THUMBNAIL_WIDTH").toInt(), 0, 1024);
  _thumbHeight = std::clamp(text(Hello, "THUMBNAIL_HEIGHT").toInt(), 0, 1024);
  if (_elevate) _elevate->setEnabled(text(Hello, "IsNotElevated") == QLatin1String("1"));
  // Print files of the host are kept beside the user's database, in a folder of this user's.
  const QString db = text(Hello, "dbuserpath");
  _printFolder = (db.isEmpty() ? QDir::tempPath() : QFileInfo(db).absolutePath()) + QStringLiteral("/Remote Printer");
  _client = std::make_shared<TWebRtcClientVcl>();
  if (!_client->ReadyForConnection()) {
    log(QStringLiteral("the WebRTC engine could not be loaded"));
    // A person who pressed CONNECT is told, not left without a window.
    ShowStatus(LF_TradStrParams(QStringLiteral("Unable to connect to @1: the connection engine could not be loaded"),
                                {_args.IdHost}));
    show();
    raise();
    return;
  }
  if (const auto servers = Hello.find("servers"); servers != Hello.end() && servers->is_array()) {
    TIceServers ice;
    for (const auto& s : *servers) {
      CT_IceServer server;
      server.id = text(s, "id");
      server.URL = text(s, "URL");
      server.TType = text(s, "Type");
      server.Trasport = text(s, "Trasport");
      server.port = text(s, "port").toInt();
      if (!text(s, "username").isEmpty()) {
        server.username = UnscrambleFromHex(text(s, "username"));
        server.password = UnscrambleFromHex(text(s, "password"));
      }
      if (!server.URL.isEmpty()) ice.AddIceServer(server);
      if (!server.URL.isEmpty() && server.TType.startsWith(QLatin1String("turn"), Qt::CaseInsensitive))
        _relays << (server.port > 0 ? server.URL + QLatin1Char(':') + QString::number(server.port) : server.URL);
    }
    _client->SetIceServers(ice);
  }
  // The viewer's own signalling goes to the main program, which sends it on to the host.
  QPointer<TDesktopViewerWindow> self(this);
  _client->OnSdpCreateSuccess.Set([this, self](const TPeerSender&, const QString& type, const QString& sdp) {
    Send(ordered_json{{"command", "createsuccess"}, {"type", u8(type)}, {"sdp", u8(sdp)}});
    // Our answer exists: the host's offer is in place, its candidates may follow.
    if (type == QLatin1String("answer"))
      QMetaObject::invokeMethod(
          qApp, [self] {
            if (!self) return;
            self->_remoteDescription = true;
            self->FlushCandidates();
            self->StartReachCheck();
          },
          Qt::QueuedConnection);
  });
  _client->OnIceCandidate.Set([this](const TPeerSender&, int mline, const QString& mid, const QString& cand) {
    if (cand.contains(QLatin1String(" typ relay"))) ++_relayCandidates;
    Send(ordered_json{{"command", "candidate"}, {"label", std::to_string(mline)}, {"id", u8(mid)}, {"candidate", u8(cand)}});
  });
  _relayOnly = RelayOnlySetting(RelayOnlySettingsFile(QCoreApplication::applicationDirPath()));
  _client->SetRelayOnly(_relayOnly);
  if (_relayOnly) GF_WriteLog(QStringLiteral("[DesktopViewer] relay candidates only"), true);
  _client->SetActive(true);
  _dc = TQXTCDesktopControl::Create();
  if (_args.Debug) {
    // The session engine's own log beside the program's, in debug mode only.
    _dc->SetLogPath(corvane::platform::logDir() + QLatin1Char('/'));
    _dc->SetDebugOn(true);
    _dc->SetLogActive(true);
  }
  _dc->SetClientWebRTC(_client);
  StartFileTransfer();

  // The viewer's supervision notices a lost host and reconnects through the main program.
  _viewer = TQXTCWinViewer::Create(this);
  _viewer->SetVideoQuality(TQXTCVideoQualty::VQ_Medium);
  // The supervision judges a silent picture by the host's kind of device.
  _viewer->GetHostPC()->setDevice(_args.Device.isEmpty() ? QStringLiteral("PC") : _args.Device);
  if (_args.Debug) {
    _viewer->SetLogPath(corvane::platform::logDir() + QLatin1Char('/'));
    _viewer->SetDebugOn(true);
    _viewer->SetLogActive(true);
  }
  _viewer->OnStatusChanging = [self](IWinViewer*, ViewerStatus, ViewerStatus now, bool&) {
    QMetaObject::invokeMethod(
        qApp, [self, now] {
          if (!self) return;
          if (now == ViewerStatus::Connected)
            self->OnConnectedToHost();
          else if (now == ViewerStatus::DisconnectedByHost)
            self->EndSession();  // the host ended the session
          else
            self->OnViewerStatus(now);
        },
        Qt::QueuedConnection);
  };
  _viewer->OnReceiveMonitorsInfo = [self](IWinViewer*, int count, int, int, int) {
    QMetaObject::invokeMethod(
        qApp, [self, count] {
          if (self) self->FillMonitors(count);
        },
        Qt::QueuedConnection);
  };
  WireSessionEvents();
  setCentralWidget(_viewer.get());
  _viewer->Connect(_args.IdHost, ViewerStatus::Connecting);
  OnViewerStatus(ViewerStatus::Connecting);
  _dc->AddDViewer(_args.IdHost, _viewer);
  AddHostPeer();
  show();
  raise();
  activateWindow();
}

void TDesktopViewerWindow::AddHostPeer() {
  if (_peerAdded || !_dc || !_client) return;
  _peerAdded = true;
  TPeerValues values;
  values.Device = FileDevice();
  values.ShareClipboard = _args.ShareClipboard;
  // The host's answer about this session's rights (CORIGHTS) narrows this.
  values.ShareFiles = true;
  // The host runs this program: its version is ours until its messages tell otherwise.
  const auto& v = GV_ProgramVersion;
  values.FullRemoteVersion = PF_VersionNumberOf(v.Major, v.Minor, v.Release, v.Build);
  auto dc = _dc;
  const int endpoint = _client->FindEndPoint();
  const QString id = _args.IdHost;
  // Registered off the main thread, as the session engine registers its peers.
  std::thread([&] { dc->AddPeer(id, endpoint, false, 0, values, false); }).join();
}

void TDesktopViewerWindow::OnPeerMessage(const ordered_json& Message) {
  if (!_client) return;
  const QString type = text(Message, "type");
  const QString payloadText = text(Message, "payload");
  // The host's messages carry its program's version: the session engine speaks to that.
  if (const int version = text(Message, "fullremoteversion").toInt(); version > 0 && _dc)
    if (const auto peer = _dc->GetPeer(_args.IdHost)) peer->SetFullversionRemote(version);
  // They also say what kind of device the host is ("PC" for this program), which the service's
  // record of the computer (the launch's -device) does not: the supervision judges by it.
  if (const QString device = text(Message, "device"); !device.isEmpty() && _viewer)
    _viewer->GetHostPC()->setDevice(device);
  ordered_json payload;
  try {
    payload = ordered_json::parse(payloadText.toStdString());
  } catch (const std::exception&) {
    return;  // a peer message without a description or candidate is not the viewer's
  }
  if (type == QLatin1String("offer")) {
    _client->CreateAnswer(_args.IdHost, QStringLiteral("offer"), text(payload, "sdp"));
  } else if (type == QLatin1String("answer")) {
    _client->SetAndReorderRemoteSDP(_args.IdHost, type, text(payload, "sdp"));
    _remoteDescription = true;
    FlushCandidates();
  } else if (type == QLatin1String("candidate")) {
    // A candidate needs the connection that the host's description makes: held until then.
    _heldCandidates.push_back({text(payload, "id"), text(payload, "label"), text(payload, "candidate")});
    if (_remoteDescription) FlushCandidates();
  }
}

void TDesktopViewerWindow::FlushCandidates() {
  if (!_client) return;
  for (const auto& c : _heldCandidates) _client->AddIceCandidate(_args.IdHost, c[0], c[1], c[2]);
  _heldCandidates.clear();
}

void TDesktopViewerWindow::BuildToolbar() {
  QToolBar* bar = addToolBar(QStringLiteral("Session"));
  bar->setMovable(false);
  const auto action = [bar](const char* English) {
    QAction* a = bar->addAction(QString());
    LF_SetText(a, QString::fromLatin1(English));
    return a;
  };
  _pointer = action(LF_TEXT("Host pointer"));
  _pointer->setCheckable(true);
  _pointer->setChecked(true);
  connect(_pointer, &QAction::toggled, this, [this](bool on) {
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
      if (_viewer) _viewer->SendChangeVideoQuality(level);
    });
  }
  qualityButton->setMenu(quality);
  bar->addWidget(qualityButton);

  connect(action(LF_TEXT("Send clipboard")), &QAction::triggered, this, [this] { SendClipboardButton(); });
  connect(action(LF_TEXT("Chat")), &QAction::triggered, this, [this] {
    // The room with the host is made on the host's side first: its lines then come here.
    if (!_chatRoomAsked) {
      _chatRoomAsked = true;
      Send(ordered_json{{"command", "CRECHAT"}, {"id", u8(_args.IdHost)}});
    }
    Send(ordered_json{{"command", "OPENCHAT"}, {"id", u8(_args.IdHost)}});
  });
  _files = action(LF_TEXT("Files"));
  connect(_files, &QAction::triggered, this, [this] { OpenFilesWindow(); });
  connect(action(LF_TEXT("Address book")), &QAction::triggered, this, [this] { AskAddressBookGroups(); });
  connect(action(LF_TEXT("Invite back")), &QAction::triggered, this,
          [this] { Send(ordered_json{{"command", "INVCON"}, {"idhost", u8(_args.IdHost)}}); });
  connect(action(LF_TEXT("Main window")), &QAction::triggered, this,
          [this] { Send(ordered_json{{"command", "GOFOGRD"}}); });
  _elevate = action(LF_TEXT("Elevate"));
  _elevate->setEnabled(false);
  connect(_elevate, &QAction::triggered, this, [this] { AskElevation(); });
  connect(action(LF_TEXT("Disconnect")), &QAction::triggered, this, [this] { EndSession(); });
  // Buttons of one size in a fixed order: the bar reads the same on every display.
  bar->setStyleSheet(QStringLiteral("QToolBar { spacing: 0px; padding: 0px; margin: 0px; border: 0px; }"));
  for (QAction* a : bar->actions())
    if (QWidget* w = bar->widgetForAction(a)) w->setFixedSize(kToolButtonWidth, kToolButtonHeight);
}

void TDesktopViewerWindow::FillMonitors(int Count) {
  if (!_monitors) return;
  _monitors->clear();
  for (int i = 0; i < std::max(1, Count); ++i) {
    connect(_monitors->addAction(LF_TradStrParams(QStringLiteral("Monitor @1"), {QString::number(i + 1)})), &QAction::triggered, this, [this, i] {
      if (_viewer) _viewer->RequestChangetActiveMonitor(i);
    });
  }
}

bool TDesktopViewerWindow::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) || !_viewer) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this || !_viewer->IsPeerConnected()) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (e->type() == QEvent::KeyRelease && k->isAutoRepeat()) return true;
  // The X key symbol first, then the key's code: the viewer speaks virtual keys.
  quint16 vk = corvane::platform::virtualKeyOfKeysym(k->nativeVirtualKey());
  if (vk == 0 && k->nativeScanCode() < 256) vk = corvane::platform::virtualKeyOfKeycode(uint8_t(k->nativeScanCode()));
  if (vk == 0) return false;
  if (e->type() == QEvent::KeyPress)
    _viewer->KeyDown_(vk, k->modifiers());
  else
    _viewer->KeyUp_(vk, k->modifiers());
  return true;
}

void TDesktopViewerWindow::EndSession() {
  if (_ending) return;
  _ending = true;
  if (_thumbTimer) _thumbTimer->stop();
  EndFileTransfers();
  if (_dc && _viewer) {
    const int64_t seconds = _viewer->EffetciveConnectionTime();
    // The last picture and the session's length go to the host's history row.
    ReportThumbnail(seconds);
    _dc->CloseViewerCall(_args.IdHost, true);
    Send(ordered_json{{"command", "DISTOHOST"},
                      {"target_host_id", u8(_args.IdHost)},
                      {"effective_time", std::to_string(seconds)},
                      {"session_id", u8(_sessionId)}});
  }
  if (_promptForNote && _connection.load() != 0 && !_sessionId.isEmpty()) {
    hide();
    AskNoteThenFinish();
    return;
  }
  Finish();
}

void TDesktopViewerWindow::closeEvent(QCloseEvent* e) {
  EndSession();
  e->accept();
}
