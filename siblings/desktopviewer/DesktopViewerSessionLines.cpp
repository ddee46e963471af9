// The lines the desktop viewer sends to the main program when the session's state calls for
// them (thumbnails, connection statistics, the host's chat, clipboard and print jobs, the
// reconnection) and when a person asks for them (address book, elevation, the session's note).

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstring>

#include "DesktopViewerClipboard.h"
#include "QXTCPipeCodec.h"
#include "DesktopViewerProgram.h"
#include "DesktopViewerText.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "QXTCGlobalConstants.h"
#include "QXTCUtils.h"
#include "QXTCWinViewer.h"
#include "SharedMemory.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "WebrtcClientVcl.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::onMain;
using desktopviewer::text;
using desktopviewer::u8;

// The first of several spellings of a statistics key.
QString statValue(const QHash<QString, QString>& values, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const auto it = values.find(QString::fromLatin1(k));
    if (it != values.end() && !it.value().isEmpty()) return it.value();
  }
  return QString();
}

constexpr int kThumbnailEveryMs = 60000;
constexpr int kStatsTries = 20;

}  // namespace

void TDesktopViewerWindow::WireSessionEvents() {
  QPointer<TDesktopViewerWindow> self(this);
  _client->OnGetStats.Set([self, this](const TPeerSender&, const QString& id, std::int64_t, const QString& type,
                                       const QString& key, const QString& value) {
    if (self) OnStatsValue(id, type, key, value);
  });
  _dc->OnReceiveChatMessage.Set([self](const QString&, const QString& Msg) {
    onMain(self, [Msg](TDesktopViewerWindow& w) { w.OnHostChatMessage(Msg); });
  });
  _dc->OnReceiveClipboard.Set([self](const TPeerRef&, const QString& Format, const QString& Values) {
    onMain(self, [Format, Values](TDesktopViewerWindow& w) { w.OnHostClipboard(Format, Values); });
  });
  _dc->OnReceiveRigths.Set([self](const TPeerRef& peer, bool AllowControl, bool AllowFileSharing) {
    const bool share = peer ? peer->GetShareClipboard() : true;
    onMain(self, [=](TDesktopViewerWindow& w) {
      w.OnFileSharingRight(AllowFileSharing);
      w.Send(ordered_json{{"command", PipeCmd::RIGHTS},
                          {"AllowControl", AllowControl ? "1" : "0"},
                          {"AllowFileSharing", AllowFileSharing ? "1" : "0"},
                          {"ShareClipboard", share ? "1" : "0"}});
    });
  });
  _dc->OnReceiveFileToPrint.Set([self](const QString&, const QString&, const QString& TitleDoc,
                                       TFileToPrintStatus Status, const QByteArray& Data) {
    onMain(self, [=](TDesktopViewerWindow& w) { w.OnPrintFile(TitleDoc, Status, Data); });
  });
  _dc->OnSendingfileToPrint.Set(
      [self](const QString&, const QString&, TFileToPrintStatus Status, int Progress, int ToSend, int Sending) {
        onMain(self, [=](TDesktopViewerWindow& w) { w.OnPrintProgress(Status, Progress, ToSend, Sending); });
      });
  _viewer->Link().OnReconnection = [self](IWinViewer*, int Attempt) {
    onMain(self, [Attempt](TDesktopViewerWindow& w) { w.OnReconnecting(Attempt); });
  };
}

void TDesktopViewerWindow::OnConnectedToHost() {
  if (!_reportedStart) {
    _reportedStart = true;
    Send(PipeConToHostAsk(_args.IdHost));
    // The host's picture is ready: the main program brings this window forward.
    Send(ordered_json{{"command", PipeCmd::WAKEUPME}, {"handle", std::to_string(winId())}});
  }
  ShowStatus(LF_TradStrParams(QStringLiteral("Connected to @1"), {_args.IdHost}));
  // The host answers with this session's rights; its secure send waits, so not on this thread.
  QThreadPool::globalInstance()->start([weak = std::weak_ptr<TQXTCWinViewer>(_viewer)] {
    if (const auto v = weak.lock()) v->Link().RequestControlRights();
  });
  if (!_thumbTimer) {
    _thumbTimer = new QTimer(this);
    connect(_thumbTimer, &QTimer::timeout, this, [this] {
      if (_viewer) ReportThumbnail(_viewer->Link().EffetciveConnectionTime());
    });
    _thumbTimer->start(kThumbnailEveryMs);
  }
  if (!_statsSent) {
    _statsTries = 0;
    RequestStats();
  }
}

void TDesktopViewerWindow::ReportThumbnail(int64_t Seconds) {
  if (!_viewer || !_pipe.Connected()) return;
  TPipeThumbnail line;
  line.Id = _args.IdHost;
  line.Seconds = Seconds;
  line.HasImage = true;
  TFrameData frame = _viewer->Frames().RenderPanel() ? _viewer->Frames().RenderPanel()->ImgBuffer() : nullptr;
  if (!frame || frame->Width <= 0 || frame->Height <= 0 || _thumbWidth <= 0 || _thumbHeight <= 0 ||
      frame->Pixels.size() < qsizetype(frame->Width) * frame->Height * 4) {
    // No picture yet: the duration alone.
    Send(line.Encode());
    return;
  }
  const size_t size = size_t(_thumbWidth) * size_t(_thumbHeight) * 3;
  const QString name = QStringLiteral("CorvaneViewerThumbnail") + QString::number(::getpid());
  if (!_thumbnail) _thumbnail = corvane::platform::SharedMemory::create(name, size);
  if (!_thumbnail || _thumbnail->size() < size) {
    log(QStringLiteral("the thumbnail mapping could not be made"));
    return;
  }
  // The frame is B, G, R and a fourth byte per pixel: RGB32 on this byte order.
  const QImage source(reinterpret_cast<const uchar*>(frame->Pixels.constData()), frame->Width, frame->Height,
                      frame->Width * 4, QImage::Format_RGB32);
  const QImage small = source.scaled(_thumbWidth, _thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB888);
  auto* out = static_cast<uchar*>(_thumbnail->data());
  for (int y = 0; y < _thumbHeight; ++y)
    std::memcpy(out + size_t(y) * size_t(_thumbWidth) * 3, small.constScanLine(y), size_t(_thumbWidth) * 3);
  line.ImageName = name;
  line.Width = _thumbWidth;
  line.Height = _thumbHeight;
  line.BufferSize = std::int64_t(size);
  if (Send(line.Encode())) ++_thumbnailsPending;
}

void TDesktopViewerWindow::RequestStats() {
  if (_statsSent || !_client || _ending) return;
  if (++_statsTries > kStatsTries) {
    log(QStringLiteral("no candidates in the connection's statistics"));
    return;
  }
  _client->GetStats(_args.IdHost);
  QTimer::singleShot(1000, this, [this] {
    SendConnectionStatsWhenKnown();
    if (!_statsSent) RequestStats();
  });
}

void TDesktopViewerWindow::OnStatsValue(const QString& Id, const QString& Type, const QString& Key,
                                        const QString& Value) {
  if (Type != QLatin1String("local-candidate") && Type != QLatin1String("remote-candidate") &&
      Type != QLatin1String("candidate-pair"))
    return;
  std::lock_guard lock(_statsLock);
  auto& values = _stats[Type + QLatin1Char('/') + Id];
  values.insert(Key, Value);
  values.insert(QStringLiteral("__type"), Type);
  values.insert(QStringLiteral("__id"), Id);
}

void TDesktopViewerWindow::SendConnectionStatsWhenKnown() {
  if (_statsSent || _guidHost.isEmpty()) return;
  QHash<QString, QString> local, remote;
  {
    std::lock_guard lock(_statsLock);
    const auto find = [this](const char* type, const QString& id) {
      return _stats.value(QString::fromLatin1(type) + QLatin1Char('/') + id);
    };
    // The pair in use names its two candidates; without one, the first candidates reported.
    for (auto it = _stats.cbegin(); it != _stats.cend() && local.isEmpty(); ++it) {
      const auto& v = it.value();
      if (v.value(QStringLiteral("__type")) != QLatin1String("candidate-pair")) continue;
      const QString state = statValue(v, {"state"});
      const bool inUse = statValue(v, {"selected", "nominated"}) == QLatin1String("true") ||
                         state == QLatin1String("succeeded");
      if (!inUse) continue;
      local = find("local-candidate", statValue(v, {"local-candidate-id", "localCandidateId"}));
      remote = find("remote-candidate", statValue(v, {"remote-candidate-id", "remoteCandidateId"}));
    }
    for (auto it = _stats.cbegin(); it != _stats.cend(); ++it) {
      const auto& v = it.value();
      if (statValue(v, {"candidate-type", "candidateType"}).isEmpty()) continue;
      if (local.isEmpty() && v.value(QStringLiteral("__type")) == QLatin1String("local-candidate")) local = v;
      if (remote.isEmpty() && v.value(QStringLiteral("__type")) == QLatin1String("remote-candidate")) remote = v;
    }
  }
  const QString remoteType = statValue(remote, {"candidate-type", "candidateType"});
  if (remoteType.isEmpty()) return;
  _statsSent = true;
  const QString remoteIp = statValue(remote, {"address", "ip"});
  Send(ordered_json{{"command", PipeCmd::CONSTAT},
                    {"RemoteHost", u8(_args.IdHost)},
                    {"RemoteIP", u8(remoteIp)},
                    {"RemoteCandidateType", u8(remoteType)},
                    {"RemoteCandidateIp", u8(remoteIp)},
                    {"RemoteCandidateProtocol", u8(statValue(remote, {"protocol"}))},
                    {"LocalCandidateType", u8(statValue(local, {"candidate-type", "candidateType"}))},
                    {"LocalCandidateIp", u8(statValue(local, {"address", "ip"}))},
                    {"LocalCandidateProtocol", u8(statValue(local, {"protocol"}))},
                    {"GuidHost", u8(_guidHost)}});
}

void TDesktopViewerWindow::OnHostChatMessage(const QString& Msg) {
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  ordered_json received = corvane::protocol::ReadJson<ordered_json>(Msg.toStdString(), &why);
  if (why == corvane::protocol::TJsonRefusal::TooDeep) {
    GF_WriteLog(QStringLiteral("[TDesktopViewerWindow.OnHostChatMessage] dropped: ") +
                    QString::fromStdString(corvane::protocol::JsonRefusalText(why)),
                true);
    return;
  }
  // A line that is no JSON object is the text itself.
  if (!received.is_object()) received = ordered_json{{"text", u8(Msg)}};
  // A line of the host's: its sender is the host when it does not say.
  if (text(received, "SenderPeer").isEmpty()) received["SenderPeer"] = u8(_args.IdHost);
  if (!_chatRoomAsked) {
    // The room with the host, this computer on the host's side of it.
    _chatRoomAsked = true;
    Send(ordered_json{{"command", PipeCmd::CRECHAT}, {"id", u8(_args.IdHost)}});
  }
  ordered_json message = ordered_json::object();
  for (const char* key : {"time", "text", "SenderPeer", "direction", "forwardMsg", "receiverPeer", "chatRoomInfo"})
    if (const auto it = received.find(key); it != received.end()) message[key] = *it;
  Send(ordered_json{{"command", PipeCmd::RECEIVECHATMSG}, {"msgtopeer", message}});
}

void TDesktopViewerWindow::SendChatToHost(const ordered_json& Line) {
  if (!_dc) return;
  ordered_json message = Line;
  message.erase("command");
  // It leaves this computer: its sender is this computer whatever the chat window knew.
  if (!_args.Id.isEmpty()) message["SenderPeer"] = u8(_args.Id);
  _dc->SendChatMessage(_args.IdHost,
                       QString::fromStdString(message.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

void TDesktopViewerWindow::OnHostClipboard(const QString& Format, const QString& Values) {
  const std::string device = u8(_args.Device.isEmpty() ? QStringLiteral("PC") : _args.Device);
  if (Format == GC_CLIPTXT) {
    Send(ordered_json{{"command", PipeCmd::PREPARECLIPFILE},
                      {"peer", u8(_args.IdHost)},
                      {"device", device},
                      {"clipboardtype", "CLIPTXT"},
                      {"txt", u8(Values)}});
  } else if (Format == GC_CLIPFILE) {
    const ordered_json files = desktopviewer::HostClipboardFiles(Values);
    Send(ordered_json{{"command", PipeCmd::PREPARECLIPFILE},
                      {"peer", u8(_args.IdHost)},
                      {"device", device},
                      {"clipboardtype", "CLIPFILE"},
                      {"files", files}});
  }
}

void TDesktopViewerWindow::OnPrintFile(const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data) {
  if (Status != TFileToPrintStatus::Complete) return;
  QString error;
  const QString path = TTFileToPrint::SaveToFolder(_printFolder, Data, error);
  if (path.isEmpty()) {
    log(QStringLiteral("a print file of the host could not be saved: ") + error);
    return;
  }
  Send(ordered_json{{"command", PipeCmd::REFTOP}, {"FileName", u8(path)}, {"TitleDoc", u8(TitleDoc)}});
}

void TDesktopViewerWindow::OnPrintProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending) {
  const char* op = Status == TFileToPrintStatus::Queded    ? "OPSHOW"
                   : Status == TFileToPrintStatus::Sending ? "OPSHOWP"
                                                           : "OPCLOSE";
  Send(ordered_json{{"command", PipeCmd::REPREV},
                    {"op", op},
                    {"Progress", std::to_string(Progress)},
                    {"Sendign", std::to_string(Sending)},
                    {"ToSend", std::to_string(ToSend)}});
}

void TDesktopViewerWindow::OnReconnecting(int Attempt) {
  if (_ending) return;
  // Before the first picture nothing was lost: the connection is tried again.
  const QStringList values{_args.IdHost, QString::number(Attempt)};
  ShowStatus(_reportedStart
                 ? LF_TradStrParams(QStringLiteral("Connection to @1 lost: reconnecting (attempt @2)"), values)
                 : LF_TradStrParams(QStringLiteral("No connection to @1 yet: trying again (attempt @2)"), values));
  // A new call: the host's next offer starts from nothing; the lost connection may have taken
  // the host's peer with it, and a new one answers the host's next offer.
  _relayCandidates = 0;
  if (_reachTimer) _reachTimer->stop();
  _session->NewCall(_client && !_client->ContainPeer(_args.IdHost));
  static const char* const names[] = {"", "VQ_Poor", "VQ_Lower", "VQ_Medium", "VQ_Highest"};
  const int q = _viewer ? int(_viewer->Frames().VideoQuality()) : 0;
  // The main program asks the host for the session again.
  Send(ordered_json{{"command", PipeCmd::Answer},
                    {"id", u8(_args.IdHost)},
                    {"VideoQuality", q >= 1 && q <= 4 ? names[q] : ""}});
}

// ---- the status bar -------------------------------------------------------------------------

void TDesktopViewerWindow::ShowStatus(const QString& Text) {
  if (statusBar()->currentMessage() == Text) return;
  statusBar()->showMessage(Text);
  GF_WriteLog(QStringLiteral("[DesktopViewer] status shown: ") + Text, true);
}

void TDesktopViewerWindow::OnViewerStatus(ViewerStatus Now) {
  if (_ending) return;
  const QString host = _args.IdHost;
  switch (Now) {
    case ViewerStatus::Connecting:
      ShowStatus(LF_TradStrParams(QStringLiteral("Connecting to @1: waiting for the host's picture..."), {host}));
      break;
    case ViewerStatus::ConnectionFailed:
      // The connection itself failed: with relay servers only, none of them carried it.
      if (!_relayOnly)
        ShowStatus(
            LF_TradStrParams(QStringLiteral("Unable to connect to @1: the two computers cannot reach each other"), {host}));
      else if (_relays.isEmpty())
        ShowStatus(LF_TradStrParams(
            QStringLiteral("Unable to connect to @1: only a relay server may be used and none is set"), {host}));
      else
        ShowStatus(LF_TradStrParams(QStringLiteral("Unable to connect to @1: the relay server @2 cannot be reached or "
                                                   "refused this computer"),
                                    {host, _relays.join(QStringLiteral(", "))}));
      break;
    default:
      break;
  }
}

void TDesktopViewerWindow::StartReachCheck() {
  if (!_relayOnly) return;
  if (!_reachTimer) {
    _reachTimer = new QTimer(this);
    _reachTimer->setSingleShot(true);
    connect(_reachTimer, &QTimer::timeout, this, &TDesktopViewerWindow::CheckReachable);
  }
  _reachTimer->start(kReachMs);
}

void TDesktopViewerWindow::CheckReachable() {
  if (_ending || !_viewer || _relayCandidates.load() > 0) return;
  const ViewerStatus now = _viewer->GetStatus();
  if (now != ViewerStatus::Connecting && now != ViewerStatus::TryToReconnect) return;
  // No relay server gave this computer an address: nothing can carry the session, and the
  // supervision's reconnections would only repeat that. The viewer stops waiting and says why.
  log(QStringLiteral("no relayed address from ") +
      (_relays.isEmpty() ? QStringLiteral("any relay server") : _relays.join(QStringLiteral(", "))));
  _viewer->Link().ConnectionFailed();
}

// ---- a person's requests --------------------------------------------------------------------

void TDesktopViewerWindow::ShowInFront(QWidget* Dialog) {
  Dialog->show();
  Dialog->raise();
  Dialog->activateWindow();
  // The main program may give the foreground away: it hands it to the dialog.
  Send(ordered_json{{"command", PipeCmd::SEMEFO}, {"WinHandle", std::to_string(Dialog->winId())}});
}

void TDesktopViewerWindow::AskAddressBookGroups() { Send(ordered_json{{"command", PipeCmd::GRPADB}}); }

void TDesktopViewerWindow::OnGroups(const ordered_json& Answer) {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Add to address book"));
  auto* form = new QFormLayout(dialog);
  auto* groups = new QComboBox(dialog);
  if (const auto g = Answer.find("groups"); g != Answer.end() && g->is_array())
    for (const auto& e : *g) groups->addItem(text(e, "name_group"), text(e, "id_group"));
  form->addRow(LF_TradStr(QStringLiteral("Host")), new QLabel(_args.IdHost, dialog));
  form->addRow(LF_TradStr(QStringLiteral("Group")), groups);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(dialog, &QDialog::accepted, this, [this, groups] {
    Send(ordered_json{{"command", PipeCmd::ADDTAB},
                      {"idhost", u8(_args.IdHost)},
                      {"passwordhost", u8(_hostPassword)},
                      {"idgroup", u8(groups->currentData().toString())}});
  });
  ShowInFront(dialog);
}

void TDesktopViewerWindow::AskElevation() {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Restart the host with administrator rights"));
  auto* form = new QFormLayout(dialog);
  auto* user = new QLineEdit(dialog);
  auto* password = new QLineEdit(dialog);
  password->setEchoMode(QLineEdit::Password);
  auto* domain = new QLineEdit(dialog);
  form->addRow(LF_TradStr(QStringLiteral("User name")), user);
  form->addRow(LF_TradStr(QStringLiteral("Password")), password);
  form->addRow(LF_TradStr(QStringLiteral("Domain")), domain);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(dialog, &QDialog::accepted, this, [this, user, password, domain] {
    if (user->text().isEmpty() || password->text().isEmpty()) return;
    Send(ordered_json{{"command", PipeCmd::AUTOELEVATE},
                      {"username", u8(user->text())},
                      {"password", u8(password->text())},
                      {"domain", u8(domain->text())}});
  });
  user->setFocus();
  ShowInFront(dialog);
}

void TDesktopViewerWindow::AskNoteThenFinish() {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Note for this session"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(LF_TradStrParams(QStringLiteral("A note for the session with @1"), {_args.IdHost}), dialog));
  auto* note = new QLineEdit(dialog);
  layout->addWidget(note);
  auto* never = new QCheckBox(LF_TradStr(QStringLiteral("Do not ask again")), dialog);
  layout->addWidget(never);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(dialog, &QDialog::accepted, this, [this, note] {
    if (!note->text().trimmed().isEmpty())
      Send(ordered_json{{"command", PipeCmd::ADDNOTE},
                        {"id_host", u8(_args.IdHost)},
                        {"id_session", u8(_sessionId)},
                        {"note", u8(note->text())}});
  });
  connect(dialog, &QDialog::finished, this, [this, never](int) {
    if (never->isChecked()) Send(ordered_json{{"command", PipeCmd::DISNOTE}});
    Finish();
  });
  note->setFocus();
  ShowInFront(dialog);
}

void TDesktopViewerWindow::Finish() {
  if (_finishing) return;
  _finishing = true;
  hide();
  // The main program reads the last thumbnail before its mapping goes with this program (its
  // worker may still be busy with the viewer's earlier requests: up to thirty seconds); the
  // last lines leave before the pipe closes.
  auto* wait = new QTimer(this);
  auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
  connect(wait, &QTimer::timeout, this, [this, wait, started] {
    const bool waited = QDateTime::currentMSecsSinceEpoch() - *started > 30000;
    if (_thumbnailsPending > 0 && _pipe.Connected() && !waited) return;
    wait->stop();
    QTimer::singleShot(300, qApp, [] { qApp->quit(); });
  });
  wait->start(50);
}
