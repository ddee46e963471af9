#pragma once
// The file-transfer viewer: two browsers side by side (this computer and the remote one),
// drag and drop between them, from the desktop and out to the desktop, and the transfer list
// with the progress of every file and a stop.
//
// Two roads reach it:
//  - the main program's pipe ("-pid="): it registers as "CLIREW" and receives the state of
//    the transfers this computer serves (FILETRANS), the clipboard text (SETCLIP) and the
//    clipboard files of a peer (PREPARECLIPFILE, STOCLIP); stops and clipboard fetches go
//    back as ABORTDDF, ABORTCLIP and RECLFI;
//  - with "-idhost=" it runs the controller's end of a file session to that host itself, on
//    its own pipe "filetransferviewerpipe" + its process id, spoken like the desktop viewer's
//    (HELLO, then the host's signalling as relayed peer messages; its own goes back as
//    "createsuccess" and "candidate" lines).
//
//  - attached to a session another window of the same process runs (the desktop viewer's):
//    it uses that session and its transfer engine without owning them, the owner hands it the
//    engine's events, and closing the window only hides it.
//
// Files from the remote computer land only in a folder the user chose: the local folder
// shown or dropped on, or the folder of a drop on the desktop; a program that takes a drop of
// files (a file manager) is handed them from a private work folder, where they are fetched
// first. Nothing the remote side names is opened or run here.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "ControllerSession.h"
#include "LocalPipe.h"
#include "SessionPipe.h"
#include "QXTCInterfaces.h"
#include "RemoteFilesDrag.h"
#include "SiblingCommon.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QTreeView;
class TDetectM;
class TQXTCDesktopControl;
class TQXTCFileTransfer;
class TQXTCFilesExplorer;
class TQXTCWinViewer;
class TTransferList;
class TWebRtcClientVcl;
class TWebRtcControllerLink;

// The user's own folder of the part files of files that come to this computer (made when
// missing, private), ended by "/"; logged when it cannot be made.
QString FileTransferTempPath();

struct TFileViewerArgs {
  QString Id, IdHost, Device, Name, Language;
  qint64 MainPid = 0;
  bool Debug = false, ShareClipboard = false;
  static TFileViewerArgs Parse(const QStringList& Arguments);
};

class TFileTransferViewerWindow final : public QMainWindow, public IRemoteDropFetcher, private IControllerSessionOwner {
  Q_OBJECT
 public:
  explicit TFileTransferViewerWindow(TFileViewerArgs Args);
  ~TFileTransferViewerWindow() override;

  // Connects to the main program (when named) and serves the session pipe (with a host).
  bool Start();
  QString PipeName() const;
  // A line of the main program.
  void HandleMainLine(const nlohmann::ordered_json& Line);
  // The window's title and the remote browser's title, in the current language.
  void ShowTitles();
  // Every text of the window in the current language (the language line of the main program
  // or of the desktop viewer whose session it shows).
  void LanguageChanged();

  // Works on a session and transfer engine of another window of this process (Args.IdHost
  // names the host); the browsers list the host once its connection is up.
  void AttachSession(std::shared_ptr<TQXTCDesktopControl> Dc, std::shared_ptr<TQXTCFileTransfer> Ft,
                     std::shared_ptr<TQXTCWinViewer> Viewer);
  bool Attached() const { return _attached; }
  // The transfer engine's events, on the main thread.
  void TransferAdded(const QString& Id, const QString& Host, std::int64_t Size, const QString& Name,
                     const QString& Destination, TTRansferType Type);
  void TransferBytes(const QString& Id, std::int64_t Done, std::int64_t Size);
  void TransferEnded(const QString& Id, TQXTCFileTrasnferStatus Status);

  // A drop of remote rows on another program: the files come into a work folder of their own
  // (below the folder of part files), which the program is handed as a uri-list once they are
  // there. The work folders go with the window.
  QString StartDropFetch(const QStringList& Rows) override;
  std::optional<QStringList> DropFetchResult(const QString& Folder) override;

  TTransferList* Transfers() const { return _transfers; }
  TQXTCFilesExplorer* LocalBrowser() const { return _local; }
  TQXTCFilesExplorer* RemoteBrowser() const { return _remote; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* BuildBrowser(const QString& Title, TQXTCFilesExplorer*& Browser, QLineEdit*& Path);
  void BuildTransfers(QWidget* Parent);
  // The main program's lines, by command word.
  void FillMainCommands();
  void OnFileTrans(const nlohmann::ordered_json& Line);
  void OnClipboardText(const nlohmann::ordered_json& Line);
  void OnClipboardFiles(const nlohmann::ordered_json& Line);
  // ---- the session to the host (IControllerSessionOwner) ----
  bool SendLine(const nlohmann::ordered_json& Line) override { return SendSession(Line); }
  void Prepare(const TPipeHello& Hello, const nlohmann::ordered_json& Line) override;
  TPeerValues PeerValues() override;
  void PeerAdded() override;
  void CreateTransferEngine();
  // Looks every 100 ms whether the host's peer is connected, until it is.
  void StartWatchingConnection();
  void WatchConnection();
  bool SendSession(const nlohmann::ordered_json& Line);
  bool SendMain(const nlohmann::ordered_json& Line);
  bool DropOnRemote(const QMimeData* Data, const QString& Target);
  bool DropOnLocal(const QMimeData* Data, const QString& Target);
  void FetchInto(const QStringList& Rows, const QString& LocalFolder);
  void StopSelected(bool All);
  void FetchClipboardFiles();
  void LogGeometry();
  void EndSession();

  TFileViewerArgs _args;
  corvane::sibling::MainPipe _main;
  bool _mainConnected = false;
  TSessionPipe _pipe;
  std::shared_ptr<TWebRtcClientVcl> _client;
  std::shared_ptr<TQXTCDesktopControl> _dc;
  std::shared_ptr<TQXTCFileTransfer> _ft;
  std::shared_ptr<TQXTCWinViewer> _viewer;
  std::unique_ptr<TDetectM> _detect;
  QStringList _draggedOut;  // rows of the remote browser dragged out to the desktop
  bool _attached = false;  // the session and engine belong to another window
  bool _connected = false, _ending = false;
  std::shared_ptr<TWebRtcControllerLink> _link;
  std::unique_ptr<TControllerSession> _session;
  TPipeCommandTable _mainCommands;
  bool _shareClipboard = false;
  QString _clipPeer;
  QHash<QString, QString> _loggedStates;  // the state of each transfer last logged
  QHash<QString, QStringList> _dropFetches;  // work folder of a drop -> the rows fetched into it

  TQXTCFilesExplorer* _local = nullptr;
  TQXTCFilesExplorer* _remote = nullptr;
  QLineEdit* _localPath = nullptr;
  QLineEdit* _remotePath = nullptr;
  QLabel* _remoteTitle = nullptr;
  TTransferList* _transfers = nullptr;
  QTreeView* _transferView = nullptr;
  QListWidget* _clipFiles = nullptr;
};
