/*
 * Shows two file browsers, one for the local disk and one for a remote host, above a list of
 * transfers and a list of clipboard files. The session and its engine are either built here, when
 * Start's pipe brings one up through Prepare and PeerAdded, or borrowed through AttachSession;
 * _attached then decides what closing and destruction may touch. A timer polls until the host is
 * connected, and drops and fetches need that state. Engine events are moved to the main thread and
 * feed the transfer list, and the browsers are listed again when nothing is left unfinished.
 */
#include "FileTransferViewer.h"
#include "QXTCPipeCodec.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>


#include "ControllerLink.h"
#include "LocalFiles.h"
#include "MachineRoot.h"
#include "QXTCDesktopControl.h"
#include "QXTCDetectM.h"
#include "QXTCFileTransfer.h"
#include "UN_LanguageFunction.h"
#include "QXTCFilesExplorer.h"
#include "QXTCThreads.h"
#include "QXTCWinViewer.h"
#include "TransferList.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "RTCIcePolicy.h"
#include "ShownTexts.h"
#include "WebrtcClientVcl.h"
#include "UN_ThreadKit.h"

using nlohmann::ordered_json;
using corvane::sibling::isPeerId;
using corvane::sibling::text;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
void log(const QString& line, bool forced = false) { GF_WriteLog(QStringLiteral("[FileViewer] ") + line, forced); }

// Runs fn on the main thread (at once when already there).
void onMain(std::function<void()> fn) {
  // A call from the main thread is finished when onMain returns, while one from an engine thread
  // may still be waiting, so callers must not count on either.
  if (IsMainThread())
    fn();
  else
    UN_RunOnMainThread(qApp, QStringLiteral("FileViewer"), std::move(fn));
}

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

QString FileTransferTempPath() {
  const QString temp = corvane::platform::joinPath(corvane::platform::userTempDir(), QStringLiteral("CorvaneRemoteTemp")) +
                       QLatin1Char('/');
  // The path is returned even when the folder could not be made, with the failure only logged. A
  // caller that depends on the folder has to test it, as StartDropFetch does through
  // QTemporaryDir.
  if (!corvane::platform::ensureDir(temp)) log(QStringLiteral("no private temporary folder ") + temp, true);
  return temp;
}

TFileViewerArgs TFileViewerArgs::Parse(const QStringList& Arguments) {
  const corvane::sibling::Args a(Arguments);
  TFileViewerArgs v;
  v.Id = a.value(QStringLiteral("id"));
  v.IdHost = a.value(QStringLiteral("idhost"));
  v.Device = a.value(QStringLiteral("device"));
  v.Name = a.value(QStringLiteral("name"));
  v.Language = a.value(QStringLiteral("language"));
  v.MainPid = a.pid();
  v.Debug = a.flag(QStringLiteral("debug"));
  v.ShareClipboard = a.flag(QStringLiteral("shareclipboard"));
  // An ID that fails the check becomes empty. For the host's ID this means no session: Start then
  // only keeps the connection to the main program, and the title shows the remote computer as not
  // connected.
  if (!isPeerId(v.Id)) v.Id.clear();
  if (!isPeerId(v.IdHost)) v.IdHost.clear();
  // Any value other than MAC or LNX, an absent one included, is read as PC.
  if (v.Device != QLatin1String("MAC") && v.Device != QLatin1String("LNX")) v.Device = QStringLiteral("PC");
  return v;
}

TFileTransferViewerWindow::TFileTransferViewerWindow(TFileViewerArgs Args) : _args(std::move(Args)) {
  _shareClipboard = _args.ShareClipboard;
  FillMainCommands();
  ShowTitles();
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* split = new QSplitter(Qt::Vertical, central);
  auto* browsers = new QSplitter(Qt::Horizontal, split);
  browsers->addWidget(BuildBrowser(QStringLiteral(LF_TEXT("This computer")), _local, _localPath));
  browsers->addWidget(BuildBrowser(QString(), _remote, _remotePath));
  split->addWidget(browsers);
  auto* bottom = new QWidget(split);
  BuildTransfers(bottom);
  split->addWidget(bottom);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  layout->addWidget(split);
  setCentralWidget(central);
  // The label above the remote browser did not exist at the first call, which could set only the
  // window title; BuildBrowser has made it since, so its text is filled in now.
  ShowTitles();

  // This computer's browser works on the local disk.
  _local->SetRequests(std::make_shared<TLocalFilesRequests>(_local));
  _local->OnDropData = [this](const QMimeData* d, const QString& t) { return DropOnLocal(d, t); };
  _remote->SetIdHost(_args.IdHost);
  _remote->SetDevice(_args.Device);
  _remote->OnDropData = [this](const QMimeData* d, const QString& t) { return DropOnRemote(d, t); };
  // The drag's end does not say where the rows were dropped. They are kept in _draggedOut until
  // the detector reports a path through OnData.
  _remote->OnDragEndedOutside = [this](const QStringList& rows) {
    // Where the drag ended on the desktop or a file manager decides the folder.
    _draggedOut = rows;
    if (_detect) _detect->MouseTrapCB();
  };
  _detect = std::make_unique<TDetectM>();
  _detect->OnLog = [](const QString& l) { GF_WriteLog(l, true); };
  QPointer<TFileTransferViewerWindow> self(this);
  _detect->OnData = [self](TDetectM* d) {
    // The paths are copied before the hop to the main thread, because the destructor may have
    // destroyed the detector by the time the queued call runs.
    const QStringList paths = d->Path();
    onMain([self, paths] {
      if (!self || paths.isEmpty() || self->_draggedOut.isEmpty()) return;
      const QFileInfo target(paths.first());
      // The exchange empties _draggedOut, so a second report for the same drag fetches nothing. A
      // path that is not a folder stands for the folder around it: a drop on /home/u/a.txt fetches
      // into /home/u.
      self->FetchInto(std::exchange(self->_draggedOut, {}), target.isDir() ? target.absoluteFilePath() : target.absolutePath());
    });
  };
  move(0, 0);
  resize(1000, 700);
  // The local disk can be listed at once; the remote browser gets its first listing from
  // WatchConnection.
  _local->GetDir(QDir::homePath() + QLatin1Char('/'));
}

TFileTransferViewerWindow::~TFileTransferViewerWindow() {
  // StartDropFetch turned off the automatic removal of these work folders, so they are deleted
  // here with whatever arrived in them.
  for (auto it = _dropFetches.cbegin(); it != _dropFetches.cend(); ++it) QDir(it.key()).removeRecursively();
  // The pipe's callbacks use _session, so the pipe stops before the session is closed.
  _pipe.Stop();
  _detect.reset();
  if (_session) _session->Close();
  // A borrowed session must outlive this window. The viewer is parted from the remote browser,
  // which is destroyed with the window, and then only the references are dropped, without Shutdown
  // or Disconnect.
  if (_attached) {
    // The session and its engine go with their owner.
    if (_viewer) _viewer->Files().SetFileExplorer(nullptr);
    _viewer.reset();
    _dc.reset();
    _ft.reset();
    return;
  }
  // A session of this window's own is taken down from the top: first the engine's transfers, then
  // the viewer, then the connection they ran over, and the client last.
  if (_ft) _ft->Shutdown();
  if (_viewer) {
    _viewer->Files().SetFileExplorer(nullptr);
    _viewer.reset();
  }
  if (_dc) {
    _dc->Disconnect();
    _dc.reset();
  }
  _ft.reset();
  if (_client) _client->SetActive(false);
}

// Puts the window title together from its parts, for example "Corvane Remote - File transfer" when
// neither name nor host is given; a known host adds its ID at the end. It runs again whenever the
// connection or the language changes.
void TFileTransferViewerWindow::ShowTitles() {
  setWindowTitle((_args.Name.isEmpty() ? QStringLiteral("Corvane Remote") : _args.Name) + QStringLiteral(" - ") +
                 LF_TradStr(QStringLiteral("File transfer")) +
                 (_args.IdHost.isEmpty() ? QString() : QStringLiteral(" - ") + _args.IdHost));
  if (!_remoteTitle) return;
  if (_args.IdHost.isEmpty()) _remoteTitle->setText(LF_TradStr(QStringLiteral("Remote computer (not connected)")));
  else _remoteTitle->setText(LF_TradStr(QStringLiteral("Remote computer")) + QLatin1Char(' ') + _args.IdHost);
}

// Builds one panel and hands its browser and path field back through the two reference parameters.
// An empty Title marks the remote side: its label is kept for ShowTitles, and its browser is the
// kind that can fetch files for drops on other programs.
QWidget* TFileTransferViewerWindow::BuildBrowser(const QString& Title, TQXTCFilesExplorer*& Browser, QLineEdit*& Path) {
  auto* panel = new QWidget(this);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(panel);
  if (Title.isEmpty()) _remoteTitle = title;  // its text follows the connection (ShowTitles)
  else LF_SetText(title, Title);
  v->addWidget(title);
  auto* bar = new QHBoxLayout;
  Path = new QLineEdit(panel);
  if (Title.isEmpty()) {
    // The remote computer's rows may leave this program: other programs get them as files.
    auto* remote = new TRemoteFilesBrowser(panel);
    remote->FetcherOwner = this;
    remote->Fetcher = this;
    Browser = remote;
  } else {
    Browser = new TQXTCFilesExplorer(panel);
  }
  // The handlers below keep copies of these two pointers, so each panel's buttons go on working on
  // that panel's browser after this method has returned.
  TQXTCFilesExplorer* b = Browser;
  QLineEdit* p = Path;
  // The helper may take the locals by reference because it is used only while the panel is being
  // built; the functions passed to it live on and therefore capture values.
  auto button = [&](const QString& text, std::function<void()> fn) {
    auto* t = new QToolButton(panel);
    LF_SetText(t, text);
    connect(t, &QToolButton::clicked, this, std::move(fn));
    bar->addWidget(t);
  };
  button(QStringLiteral(LF_TEXT("Up")), [b] { b->OneLevelUp(); });
  bar->addWidget(Path, 1);
  button(QStringLiteral(LF_TEXT("Refresh")), [b] { b->GetDir(b->Directory()); });
  button(QStringLiteral(LF_TEXT("New folder")), [this, b] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, LF_TradStr(QStringLiteral("New folder")), LF_TradStr(QStringLiteral("Name:")),
                                               QLineEdit::Normal, LF_TradStr(QStringLiteral("New folder")), &ok);
    if (ok && !name.isEmpty()) b->CreateNewDirectory(name);
  });
  button(QStringLiteral(LF_TEXT("Delete")), [this, b] {
    // With nothing selected there is nothing to delete, so the question is not asked.
    if (b->selectionModel()->selectedRows().isEmpty()) return;
    if (QMessageBox::question(this, LF_TradStr(QStringLiteral("Delete")),
                              LF_TradStr(QStringLiteral("Delete the selected files and folders?"))) == QMessageBox::Yes)
      b->DeleteSelectedFiles();
  });
  v->addLayout(bar);
  v->addWidget(Browser, 1);
  connect(Path, &QLineEdit::returnPressed, this, [b, p] {
    const QString folder = p->text().trimmed();
    b->GetDir(folder);
  });
  // The path shows the folder of the listing that arrived; its rows' places go to the log.
  connect(b->Model(), &QAbstractItemModel::modelReset, this, [this, b, p] {
    p->setText(b->Directory());
    // The positions are read one turn of the event loop later, once the view has also dealt with
    // the reset; read at once, they could still be those of the old listing.
    QTimer::singleShot(0, this, [this] { LogGeometry(); });
  });
  // Lines that are not errors are dropped here.
  b->OnLogLine = [](const QString& line, bool error) {
    if (error) GF_WriteLog(line, true);
  };
  return panel;
}

void TFileTransferViewerWindow::BuildTransfers(QWidget* Parent) {
  auto* v = new QVBoxLayout(Parent);
  v->setContentsMargins(0, 0, 0, 0);
  auto* transfersTitle = new QLabel(Parent);
  LF_SetText(transfersTitle, QStringLiteral("Transfers"));
  v->addWidget(transfersTitle);
  auto* row = new QHBoxLayout;
  _transfers = new TTransferList(this);
  _transferView = new QTreeView(Parent);
  _transferView->setObjectName(QStringLiteral("transfers"));
  _transferView->setModel(_transfers);
  _transferView->setRootIsDecorated(false);
  _transferView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _transferView->setSelectionBehavior(QAbstractItemView::SelectRows);
  _transferView->setItemDelegateForColumn(TTransferList::ColProgress, new TProgressDelegate(_transferView));
  _transferView->setColumnWidth(TTransferList::ColFile, 160);
  _transferView->setColumnWidth(TTransferList::ColProgress, 110);
  _transferView->setColumnWidth(TTransferList::ColStatus, 100);
  _transferView->setColumnWidth(TTransferList::ColSize, 70);
  _transferView->setColumnWidth(TTransferList::ColDirection, 70);
  row->addWidget(_transferView, 3);
  auto* buttons = new QVBoxLayout;
  auto* stop = new QPushButton(Parent);
  LF_SetText(stop, QStringLiteral("Stop"));
  auto* stopAll = new QPushButton(Parent);
  LF_SetText(stopAll, QStringLiteral("Stop all"));
  // LogGeometry finds the button by this name and relies on getting it, so the two names must stay
  // the same.
  stopAll->setObjectName(QStringLiteral("stopall"));
  connect(stop, &QPushButton::clicked, this, [this] { StopSelected(false); });
  connect(stopAll, &QPushButton::clicked, this, [this] { StopSelected(true); });
  buttons->addWidget(stop);
  buttons->addWidget(stopAll);
  buttons->addStretch(1);
  row->addLayout(buttons);
  auto* clip = new QVBoxLayout;
  auto* clipTitle = new QLabel(Parent);
  LF_SetText(clipTitle, QStringLiteral("Clipboard files"));
  clip->addWidget(clipTitle);
  _clipFiles = new QListWidget(Parent);
  clip->addWidget(_clipFiles, 1);
  auto* fetch = new QPushButton(Parent);
  LF_SetText(fetch, QStringLiteral("Fetch clipboard files"));
  connect(fetch, &QPushButton::clicked, this, [this] { FetchClipboardFiles(); });
  clip->addWidget(fetch);
  row->addLayout(clip, 1);
  v->addLayout(row, 1);
  // Each change of state goes to the log with its progress.
  connect(_transfers, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex&) {
    const TTransferRow& r = _transfers->Row(from.row());
    // Status and progress together form the key for each id: two reports of the same status at 42
    // % write one line, and a new status at 42 % writes another.
    const QString state = r.Status + QLatin1Char(' ') + QString::number(r.Progress);
    if (_loggedStates.value(r.Id) == state) return;
    _loggedStates.insert(r.Id, state);
    log(QStringLiteral("[Transfers] ") + r.FileName + QLatin1Char(' ') + r.Status + QLatin1Char(' ') +
        QString::number(r.Progress) + QStringLiteral(" %"));
  });
}

QString TFileTransferViewerWindow::PipeName() const {
  // The process ID keeps the pipes of several running viewers apart: process 1234 listens on
  // filetransferviewerpipe1234.
  return QStringLiteral("filetransferviewerpipe") + QString::number(::getpid());
}

// Tells whether there is a reason to keep running. Without a host, that is a working connection to
// the main program; with a host, it is the viewer's own pipe, and a main program that was not
// reached is only logged.
bool TFileTransferViewerWindow::Start() {
  if (_args.MainPid > 0) {
    _mainConnected = _main.connectTo(_args.MainPid, QLatin1String(PipeClient::CLIREW), 10000);
    if (!_mainConnected) log(QStringLiteral("main program ") + QString::number(_args.MainPid) + QStringLiteral(" not reached"), true);
    connect(&_main, &corvane::sibling::MainPipe::lineReceived, this,
            [this](const ordered_json& l) { HandleMainLine(l); });
    connect(&_main, &corvane::sibling::MainPipe::disconnected, this, [] {
      log(QStringLiteral("main program gone"), true);
      QCoreApplication::quit();
    });
  }
  if (_args.IdHost.isEmpty()) return _mainConnected;
  _link = std::make_shared<TWebRtcControllerLink>();
  _session = std::make_unique<TControllerSession>(
      _args.IdHost, RelayOnlySetting(RelayOnlySettingsFile(QCoreApplication::applicationDirPath())), _link,
      static_cast<IControllerSessionOwner&>(*this));
  _session->Commands().On(PipeCmd::DISEXT, [this](const ordered_json&) { EndSession(); });
  // The line callback uses _session without a test, so the session and its DISEXT handler are set
  // up before the pipe starts to listen. DISEXT and the end of the pipe both lead to EndSession,
  // which acts once.
  const bool ok = _pipe.Listen(PipeName(), this,
                               {[this](const QString& Line) { _session->OnLine(Line); }, [this] { EndSession(); }});
  log(QStringLiteral("started for host ") + _args.IdHost + (ok ? QStringLiteral(", pipe ") + PipeName() : QStringLiteral(", no pipe")),
      true);
  return ok;
}

bool TFileTransferViewerWindow::SendSession(const ordered_json& Line) { return _pipe.Send(Line); }

bool TFileTransferViewerWindow::SendMain(const ordered_json& Line) {
  // Returns false and drops the line when there is no main program or Start could not reach it.
  return _mainConnected && _main.send(Line);
}

// ---- the main program's lines ----------------------------------------------------------------

void TFileTransferViewerWindow::HandleMainLine(const ordered_json& Line) { _mainCommands.Dispatch(Line); }

// Called from the constructor, before Start connects to the main program, so that the handlers are
// in place when the first line arrives.
void TFileTransferViewerWindow::FillMainCommands() {
  _mainCommands.On(PipeCmd::FILETRANS, [this](const ordered_json& l) { OnFileTrans(l); })
      .On(PipeCmd::SETSHCLIP, [this](const ordered_json& l) { _shareClipboard = text(l, "share") == QLatin1String("1"); })
      .On(PipeCmd::SETCLIP, [this](const ordered_json& l) { OnClipboardText(l); })
      .On(PipeCmd::DEBUGMODE, [](const ordered_json& l) { GV_DebugMode = text(l, "state") == QLatin1String("1"); })
      .On(PipeCmd::CHANGELANG,
          [this](const ordered_json& l) {
            // The main program spells the key "launguage" for this program.
            const QString language = text(l, l.contains("launguage") ? "launguage" : "language");
            if (corvane::sibling::applyLanguage(language)) LanguageChanged();
          })
      .On(PipeCmd::PREPARECLIPFILE, [this](const ordered_json& l) { OnClipboardFiles(l); })
      .On(PipeCmd::STOCLIP, [this](const ordered_json&) { _clipFiles->clear(); });
}

void TFileTransferViewerWindow::LanguageChanged() {
  LF_Retranslate(this);
  // The titles are joined from translated words, a name and an ID, so they are built again from
  // their parts.
  ShowTitles();
  _transfers->LanguageChanged();
  for (TQXTCFilesExplorer* b : {_local, _remote}) b->LanguageChanged();
  files_explorer::FitColumnsToCaptions(_transferView);
  GF_WriteLog(QStringLiteral("[FileViewer] language ") + GV_sCurrentLanguageName, true);
  corvane::sibling::logShownTexts(QStringLiteral("[FileViewer]"), this);
}

void TFileTransferViewerWindow::OnFileTrans(const ordered_json& Line) {
  // An OPEN line describes no transfer; it brings the window to the front, also after closeEvent
  // has hidden it. Other lines update the transfer list.
  if (text(Line, "op") == QLatin1String("OPEN")) {
    showNormal();
    raise();
    activateWindow();
    return;
  }
  _transfers->ApplyLine(Line);
}

void TFileTransferViewerWindow::OnClipboardText(const ordered_json& Line) {
  // Text only, and only while this computer shares its clipboard. It is marked as the
  // program's own, so that this computer's clipboard watcher does not send it back.
  const QString txt = text(Line, "txt");
  if (!_shareClipboard) {
    log(QStringLiteral("SETCLIP refused: this computer does not share its clipboard (%1 characters)").arg(txt.size()), true);
    return;
  }
  QApplication::clipboard()->setMimeData(corvane::sibling::clipboardTextFromPeer(txt));
  // The log gets the length of the text, not the text itself.
  log(QStringLiteral("SETCLIP: %1 characters on the clipboard").arg(txt.size()), true);
}

void TFileTransferViewerWindow::OnClipboardFiles(const ordered_json& Line) {
  const QString peer = text(Line, "peer");
  // A line without a valid peer leaves the present list and its peer as they are. A valid peer
  // without a files array empties the list, since the old entries belonged to an earlier offer.
  if (!isPeerId(peer)) return;
  _clipPeer = peer;
  _clipFiles->clear();
  const auto files = Line.find("files");
  if (files == Line.end() || !files->is_array()) return;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    const QString folder = text(f, "folder"), relative = text(f, "relativepath"), name = text(f, "filename");
    // The separator follows the folder's own style, because the path is meant for the peer's
    // system and not for this one. C:\docs, sub and a.txt give C:\docs\sub\a.txt; a folder without
    // a backslash is joined with slashes.
    const QChar sep = folder.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    QString path = folder;
    if (!path.isEmpty() && !path.endsWith(sep)) path += sep;
    if (!relative.isEmpty()) path += relative.endsWith(sep) ? relative : relative + sep;
    path += name;
    auto* item = new QListWidgetItem(path + QStringLiteral("  (") + text(f, "filesize") + QLatin1Char(')'), _clipFiles);
    // The path, size and type are stored beside the shown text, so that FetchClipboardFiles does
    // not have to take the caption apart. The three roles must match there.
    item->setData(Qt::UserRole, path);
    item->setData(Qt::UserRole + 1, text(f, "filesize"));
    item->setData(Qt::UserRole + 2, text(f, "type"));
    log(QStringLiteral("clipboard file of ") + peer + QStringLiteral(": ") + item->text(), true);
  }
  showNormal();
}

void TFileTransferViewerWindow::FetchClipboardFiles() {
  if (!isPeerId(_clipPeer)) return;
  for (int i = 0; i < _clipFiles->count(); ++i) {
    const QListWidgetItem* item = _clipFiles->item(i);
    // Only entries of type F are asked for; the others are shown in the list but skipped here.
    if (item->data(Qt::UserRole + 2).toString() != QLatin1String("F")) continue;
    // The request goes to the main program and not to this window's engine, so it needs no session
    // here.
    SendMain(ordered_json{{"command", PipeCmd::RECLFI},
                          {"peer", u8(_clipPeer)},
                          {"completepath", u8(item->data(Qt::UserRole).toString())},
                          {"filesize", u8(item->data(Qt::UserRole + 1).toString())}});
  }
}

void TFileTransferViewerWindow::StopSelected(bool All) {
  std::vector<int> rows;
  if (All) {
    // Stop all takes the rows still unfinished, whatever is selected.
    rows = _transfers->UnfinishedRows();
  } else {
    for (const QModelIndex& i : _transferView->selectionModel()->selectedRows()) rows.push_back(i.row());
  }
  // The list holds two kinds of rows, and StopRows sorts them: ids of this window's own engine are
  // stopped directly below, while the other transfers are stopped by lines to the main program.
  const TTransferList::TStop stop = _transfers->StopRows(rows);
  log(QStringLiteral("[Transfers] stop ") + QString::number(stop.OwnIds.size()) + QStringLiteral(" own, ") +
          QString::number(stop.Lines.size()) + QStringLiteral(" lines"),
      true);
  if (_ft)
    for (const QString& id : stop.OwnIds) _ft->StopTransferFile(id, QLatin1Char('Q'), QLatin1Char('C'));
  for (const auto& line : stop.Lines) SendMain(line);
}

// ---- the session to the host ---------------------------------------------------------------

void TFileTransferViewerWindow::Prepare(const TPipeHello&, const ordered_json&) {
  _client = _link->Client();
  _dc = _link->Dc();
  // The engine must exist before it is handed to the desktop control below.
  CreateTransferEngine();
  const QString logs = corvane::platform::joinPath(corvane::platform::logDir(), QStringLiteral("FileViewer-"));
  if (GV_DebugMode) {
    _dc->SetLogPath(logs);
    _dc->SetDebugOn(true);
    _dc->SetLogActive(true);
  }
  _dc->SetID(_args.Id);
  _dc->SetFileTransfer(_ft);
  TViewerOptions options;
  options.StartSupervision = false;
  _viewer = TQXTCWinViewer::Create(nullptr, options);
  // The host's listings reach the remote browser through the viewer, and the browser is given the
  // desktop control next. Both links are made before the viewer is added for the host, so an early
  // answer finds its browser.
  _viewer->Files().SetFileExplorer(MakeViewerFileBrowser(_remote));
  _remote->SetDesktopControl(_dc);
  _dc->AddDViewer(_args.IdHost, _viewer);
}

TPeerValues TFileTransferViewerWindow::PeerValues() {
  TPeerValues values;
  values.Device = _args.Device;
  values.ShareClipboard = _args.ShareClipboard;
  values.ShareFiles = true;
  return values;
}

void TFileTransferViewerWindow::PeerAdded() {
  // The window is shown before the connection is up. The remote side stays empty until the timer
  // started here sees the host connected.
  StartWatchingConnection();
  show();
  log(QStringLiteral("session ready for ") + _args.IdHost, true);
}

void TFileTransferViewerWindow::CreateTransferEngine() {
  _ft = TQXTCFileTransfer::Create();
  // Part files of pulled files wait in the user's own temporary folder, where a later
  // transfer of the same file resumes them.
  _ft->SetTempPath(FileTransferTempPath());
  const QString logs = corvane::platform::joinPath(corvane::platform::logDir(), QStringLiteral("FileViewer-"));
  _ft->SetMainThreadPost([](std::function<void()> fn, bool) { onMain(std::move(fn)); });
  // Engine events can be queued past the window's end, so every callback tests this guarded
  // pointer on the main thread before using it.
  QPointer<TFileTransferViewerWindow> self(this);
  _ft->OnAddFileToList = [self](const QString& id, const QString& host, std::int64_t size, const QString& name,
                                const QString& dest, TTRansferType type) {
    onMain([=] {
      if (self) self->TransferAdded(id, host, size, name, dest, type);
    });
  };
  // The engine gives the size before the running total; TransferBytes wants the bytes done first,
  // hence the changed order.
  _ft->OnSendBytes = [self](const QString& id, std::int64_t, std::int64_t size, std::int64_t total) {
    onMain([=] {
      if (self) self->TransferBytes(id, total, size);
    });
  };
  _ft->OnReceiveBytes = [self](const QString& id, std::int64_t, std::int64_t size, std::int64_t total) {
    onMain([=] {
      if (self) self->TransferBytes(id, total, size);
    });
  };
  _ft->OnFileComplete = [self](const QString& id, const QString&, std::int64_t, const QString&, int,
                               TQXTCFileTrasnferStatus status, int) {
    onMain([=] {
      if (self) self->TransferEnded(id, status);
    });
  };
  if (GV_DebugMode) {
    _ft->SetLogPath(logs);
    _ft->SetDebugOn(true);
    _ft->SetLogActive(true);
  }
}

void TFileTransferViewerWindow::TransferAdded(const QString& Id, const QString& Host, std::int64_t Size,
                                              const QString& Name, const QString& Destination, TTRansferType Type) {
  _transfers->Added(Id, Host, Size, Name, Destination, Type);
}

void TFileTransferViewerWindow::TransferBytes(const QString& Id, std::int64_t Done, std::int64_t Size) {
  _transfers->Bytes(Id, Done, Size);
}

void TFileTransferViewerWindow::TransferEnded(const QString& Id, TQXTCFileTrasnferStatus Status) {
  _transfers->Ended(Id, Status);
  // The browsers are listed again only when nothing is left unfinished. With three files under
  // way, the first two endings return here and the third refreshes both sides.
  if (!_transfers->UnfinishedRows().empty()) return;
  // Everything ended: both browsers show what is there now.
  _local->GetDir(_local->Directory());
  if (_connected) _remote->GetDir(_remote->Directory());
}

void TFileTransferViewerWindow::AttachSession(std::shared_ptr<TQXTCDesktopControl> Dc,
                                              std::shared_ptr<TQXTCFileTransfer> Ft,
                                              std::shared_ptr<TQXTCWinViewer> Viewer) {
  // Refused when a session is already attached, when this window's own session has passed its
  // HELLO, or when one of the three parts is missing, so the window never holds half a session or
  // mixes two.
  if (_attached || (_session && _session->HelloDone()) || !Dc || !Ft || !Viewer) return;
  _attached = true;
  _dc = std::move(Dc);
  _ft = std::move(Ft);
  _viewer = std::move(Viewer);
  // The host's listings come back through the session's viewer.
  _viewer->Files().SetFileExplorer(MakeViewerFileBrowser(_remote));
  _remote->SetDesktopControl(_dc);
  StartWatchingConnection();
  // A borrowed session may be connected already, so it is checked at once instead of after the
  // first 100 ms. If it is, the timer stops at its first tick.
  WatchConnection();
  log(QStringLiteral("attached to the session with ") + _args.IdHost, true);
}

void TFileTransferViewerWindow::StartWatchingConnection() {
  // The timer looks every 100 ms and stops itself once _connected is set. As a child of the window
  // it is destroyed with it, so the captured pointer stays valid.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    WatchConnection();
    if (_connected) timer->stop();
  });
  timer->start(100);
}

void TFileTransferViewerWindow::WatchConnection() {
  if (_connected || !_dc) return;
  const auto peer = _dc->GetPeer(_args.IdHost);
  if (!peer) return;
  const auto s = peer->GetConnectionStatus();
  if (s != TPeerConnectionStatus::pcCONNECTED && s != TPeerConnectionStatus::pcCOMPLETED) return;
  // The test at the top lets this part run once, so the title, the first remote listing and the
  // focus are not set again by later ticks.
  _connected = true;
  ShowTitles();
  log(QStringLiteral("connected to ") + _args.IdHost, true);
  _remote->GetDir(QString());
  _remotePath->setFocus();
}

// ---- drag and drop -------------------------------------------------------------------------

namespace {

// The rows of a drag of a browser: the host ID of the browser it came from, and its rows.
bool dragRows(const QMimeData* Data, QString& From, QStringList& Rows) {
  if (!Data->hasFormat(TQXTCFilesExplorer::kDragMime)) return false;
  // The data is text: a line with # and the host's ID, then one row per line. "#" followed by
  // "./home/u/docs" and "/home/u/a.txt|5|" gives an empty From, which means the local browser, and
  // those two rows.
  QStringList lines = QString::fromUtf8(Data->data(TQXTCFilesExplorer::kDragMime)).split(QLatin1Char('\n'));
  if (lines.isEmpty() || !lines.first().startsWith(QLatin1Char('#'))) return false;
  From = lines.takeFirst().mid(1);
  lines.removeAll(QString());
  Rows = lines;
  return true;
}

}  // namespace

bool TFileTransferViewerWindow::DropOnRemote(const QMimeData* Data, const QString& Target) {
  // Returning false refuses the drop; this also covers a browser that has no target folder yet.
  if (!_connected || !_ft || Target.isEmpty()) return false;
  QStringList paths;
  QString from;
  QStringList rows;
  if (dragRows(Data, from, rows)) {
    if (!from.isEmpty()) return false;  // rows of the remote browser itself
    // A leading dot marks a folder and is cut off; a file's path ends at the first bar.
    // "./home/u/docs" gives /home/u/docs, and "/home/u/a.txt|5|" gives /home/u/a.txt.
    for (const QString& r : rows) paths << (r.startsWith(QLatin1Char('.')) ? r.mid(1) : r.section(QLatin1Char('|'), 0, 0));
  } else {
    // A drop from another program counts by its local files; web addresses among them are left
    // out, and a drop of nothing else is refused below.
    for (const QUrl& u : Data->urls())
      if (u.isLocalFile()) paths << u.toLocalFile();
  }
  if (paths.isEmpty()) return false;
  log(QStringLiteral("send ") + paths.join(QStringLiteral(", ")) + QStringLiteral(" to ") + Target, true);
  _ft->StartThreadPrepareToTransferLocalFiles(paths, _args.IdHost, Target, QStringLiteral("PC"), _args.Device, true,
                                              false);
  return true;
}

bool TFileTransferViewerWindow::DropOnLocal(const QMimeData* Data, const QString& Target) {
  QString from;
  QStringList rows;
  // Accepts only rows of the host shown in this window. Files from other programs, the local
  // browser's own rows with their empty From, and rows of another host's window are refused.
  if (!dragRows(Data, from, rows) || from.isEmpty() || from != _args.IdHost) return false;
  FetchInto(rows, Target);
  return true;
}

void TFileTransferViewerWindow::FetchInto(const QStringList& Rows, const QString& LocalFolder) {
  // Only into a folder of this computer that exists: the one the user dropped on.
  const QFileInfo target(LocalFolder);
  // DropOnLocal and the drag detector both call without testing the connection, so it is tested
  // here.
  if (!_connected || !_ft || Rows.isEmpty() || !target.isDir()) {
    log(QStringLiteral("nothing fetched into ") + LocalFolder, true);
    return;
  }
  log(QStringLiteral("fetch ") + Rows.join(QStringLiteral(", ")) + QStringLiteral(" into ") + LocalFolder, true);
  _ft->StartThreadPrepareToRequestRemoteFiles(Rows, _args.IdHost, target.absoluteFilePath(), _args.Device, true, false);
}

// ---- drops on other programs ---------------------------------------------------------------

namespace {

// Cuts closing separators of either kind but leaves the last character, so "/" stays "/" while
// "/tmp/d//" becomes "/tmp/d". DropFetchResult compares paths as plain text and needs them in one
// form.
QString withoutEndSeparator(QString Path) {
  while (Path.size() > 1 && (Path.endsWith(QLatin1Char('/')) || Path.endsWith(QLatin1Char('\\')))) Path.chop(1);
  return Path;
}

}  // namespace

// Starts fetching rows that were dropped on another program and returns the work folder at once,
// before the files are there. The caller passes that folder to DropFetchResult to learn when they
// have arrived; an empty result means nothing was started.
QString TFileTransferViewerWindow::StartDropFetch(const QStringList& Rows) {
  if (!_connected || !_ft || _ending || Rows.isEmpty()) {
    log(QStringLiteral("a drop on another program: not connected, nothing fetched"), true);
    return {};
  }
  const QString base = FileTransferTempPath();
  // Each drop gets a folder with a name of its own, so files of the same name from two drops do
  // not meet.
  QTemporaryDir work(base + QStringLiteral("drop-XXXXXX"));
  if (base.isEmpty() || !work.isValid()) {
    log(QStringLiteral("a drop on another program: no work folder in ") + base, true);
    return {};
  }
  // The files arrive after this method has returned, so the folder must outlive the local object;
  // the window's destructor removes it.
  work.setAutoRemove(false);
  const QString folder = work.path();
  _dropFetches.insert(folder, Rows);
  log(QStringLiteral("fetch for a drop ") + Rows.join(QStringLiteral(", ")) + QStringLiteral(" into ") + folder, true);
  _ft->StartThreadPrepareToRequestRemoteFiles(Rows, _args.IdHost, folder, _args.Device, true, false);
  return folder;
}

// Has three kinds of answer: no value means the fetch is still going and the caller should ask
// again, an empty list means an unknown folder or nothing arrived, and otherwise the list holds
// the paths of the dragged items that exist.
std::optional<QStringList> TFileTransferViewerWindow::DropFetchResult(const QString& Folder) {
  const auto fetch = _dropFetches.constFind(Folder);
  if (fetch == _dropFetches.cend()) return QStringList();
  const QString root = withoutEndSeparator(Folder);
  QStringList arrived;
  for (const QString& row : *fetch) {
    const QString name = RemoteRowName(row);
    // Looks for the dragged items themselves, directly in the work folder; what lies inside a
    // dragged folder is not listed separately.
    if (!name.isEmpty() && QFileInfo::exists(root + QLatin1Char('/') + name)) arrived << root + QLatin1Char('/') + name;
  }
  // The session is over: what is there is all there will be.
  if (!_connected || _ending || !_ft) return arrived;
  // The transfers into the work folder: every one has ended, one for each file dragged and at
  // least one inside each folder dragged (a folder's files are known once the host lists it).
  int topFiles = 0;
  QHash<QString, int> insideFolder;
  for (int i = 0; i < _transfers->Count(); ++i) {
    const TTransferRow& r = _transfers->Row(i);
    const QString dest = withoutEndSeparator(r.Destination);
    // Counts only this engine's transfers into the work folder or below it. The slash added to
    // root keeps out a neighbouring folder whose name merely begins the same way.
    if (!r.Own || (dest != root && !dest.startsWith(root + QLatin1Char('/')))) continue;
    if (!r.Finished()) return std::nullopt;
    // A file directly in the work folder counts as a dragged file; a deeper one counts for the
    // dragged folder at the top of its path. With the destination root/docs/sub, the entry for
    // docs goes up by one.
    if (dest == root) ++topFiles;
    else ++insideFolder[dest.mid(root.size() + 1).section(QLatin1Char('/'), 0, 0)];
  }
  int filesDragged = 0;
  for (const QString& row : *fetch) {
    const QString name = RemoteRowName(row);
    if (name.isEmpty()) continue;
    if (!row.startsWith(QLatin1Char('.'))) ++filesDragged;
    else if (insideFolder.value(name) == 0) return std::nullopt;
  }
  // Fewer ended files than were dragged means some are not in the transfer list yet. With two
  // files dragged and one ended, 1 is less than 2, so the answer is still to wait.
  if (topFiles < filesDragged) return std::nullopt;
  log(QStringLiteral("drop fetched into ") + Folder + QStringLiteral(": ") + arrived.join(QStringLiteral(", ")), true);
  return arrived;
}

// ---- the rest ------------------------------------------------------------------------------

void TFileTransferViewerWindow::LogGeometry() {
  if (!GV_DebugMode || !isVisible()) return;
  // Gives the screen position of the middle of each row's first cell, for up to 20 rows, in the
  // form "a.txt@120,340;docs@120,360".
  auto rows = [](TQXTCFilesExplorer* b) {
    QStringList out;
    for (int i = 0; i < std::min(20, b->Model()->Count()); ++i) {
      const QRect r = b->visualRect(b->Model()->index(i, 0));
      const QPoint c = b->viewport()->mapToGlobal(r.center());
      out << b->Model()->Row(i).Caption + QLatin1Char('@') + QString::number(c.x()) + QLatin1Char(',') +
                 QString::number(c.y());
    }
    return out.join(QLatin1Char(';'));
  };
  log(QStringLiteral("[Geometry] local ") + rectText(globalRect(_local->viewport())) + QStringLiteral(" rows ") +
      rows(_local) + QStringLiteral(" path ") + rectText(globalRect(_localPath)));
  log(QStringLiteral("[Geometry] remote ") + rectText(globalRect(_remote->viewport())) + QStringLiteral(" rows ") +
      rows(_remote) + QStringLiteral(" path ") + rectText(globalRect(_remotePath)));
  log(QStringLiteral("[Geometry] transfers ") + rectText(globalRect(_transferView)) + QStringLiteral(" stopall ") +
      rectText(globalRect(findChild<QPushButton*>(QStringLiteral("stopall")))));
}

void TFileTransferViewerWindow::EndSession() {
  // The host's DISEXT, the end of the pipe and the closing of the window can all lead here, one
  // after another; the flag lets the first do the work. It also makes StartDropFetch refuse and
  // DropFetchResult settle for what has arrived.
  if (_ending) return;
  _ending = true;
  if (_ft) _ft->StopSendingAllFiles();
  if (_dc) _dc->CloseViewerCall(_args.IdHost, true);
  hide();
  // The event loop runs on for 300 ms after the call is closed, so that work still queued for the
  // closing is not cut off by an immediate quit.
  QTimer::singleShot(300, qApp, [] { qApp->quit(); });
}

void TFileTransferViewerWindow::closeEvent(QCloseEvent* e) {
  if (_attached) {
    // The session goes on in its own window.
    hide();
    e->ignore();
    return;
  }
  // A session of this window's own ends with the window; before its HELLO there is none to end,
  // and the window is only hidden below.
  if (_session && _session->HelloDone()) {
    EndSession();
    e->accept();
    return;
  }
  // The main program keeps the viewer running: closing only hides it.
  hide();
  e->ignore();
  // Only a line from the main program could show the hidden window again, so without that
  // connection the program quits.
  if (!_mainConnected) qApp->quit();
}
