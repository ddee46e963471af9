#pragma once
// The desktop viewer: serves the pipe "desktopviewerpipe" + its own process id, and on HELLO
// runs the controller's end of one session to the host named on its command line: the
// WebRTC client, the session engine's controller side and the viewer in a window a person
// uses. The host's signalling reaches it as peer messages relayed by the main program; its
// own signalling and requests go back as the pipe's command lines.
//
// Threads: pipe events arrive on the pipe's thread and are handed to the main thread; the
// engine's signalling events write to the pipe from the engine's threads.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>

#include "ControllerSession.h"
#include "SessionPipe.h"

class QAction;
class QMenu;
class QTimer;
class QToolBar;
enum class TFileToPrintStatus : std::uint8_t;
enum class TQXTCFileTrasnferStatus : std::uint8_t;
namespace corvane::platform {
class SharedMemory;
}
class TFileTransferViewerWindow;
class TQXTCDesktopControl;
class TQXTCFileTransfer;
class TQXTCWinViewer;
class TWebRtcClientVcl;
class TWebRtcControllerLink;
enum class ViewerStatus : std::uint8_t;

// The command line as name=value switches ("-idhost=123456789"); names compared ignoring case.
struct TDesktopViewerArgs {
  QString Id, IdHost, Language, Name, Device;
  int64_t MainPid = 0;
  bool Debug = false, ShareClipboard = false, MultiUser = false, Customize = false;
  static TDesktopViewerArgs Parse(const QStringList& Arguments);
};

class TDesktopViewerWindow : public QMainWindow, private IControllerSessionOwner {
  Q_OBJECT
 public:
  explicit TDesktopViewerWindow(TDesktopViewerArgs Args);
  ~TDesktopViewerWindow() override;

  // Starts serving the pipe; false when it cannot.
  bool Start();
  QString PipeName() const;
  // Ends the session with its close word and the program.
  void EndSession();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The session's commands from the main program.
  void FillCommands(TPipeCommandTable& Commands);
  void OnConToHost(const nlohmann::ordered_json& Line);
  bool Send(const nlohmann::ordered_json& Line);
  void BuildToolbar();
  // Sizes the tool bar's buttons for their texts in the current language.
  void FitToolbar();
  // The main program's language line: the window and the files window follow.
  void ChangeLanguage(const QString& Language);
  void FillMonitors(int Count);

  // ---- the session (IControllerSessionOwner) ----
  bool SendLine(const nlohmann::ordered_json& Line) override { return Send(Line); }
  void EngineMissing() override;
  void Prepare(const TPipeHello& Hello, const nlohmann::ordered_json& Line) override;
  TPeerValues PeerValues() override;
  void PeerAdded() override {}
  void AnswerMade() override;
  void CandidateMade(const QString& Candidate) override;
  void HostMessage(const nlohmann::ordered_json& Message) override;
  void OnHello(const TPipeHello& Hello);
  void CreateViewer();

  // ---- what the session's state sends to the main program (DesktopViewerSessionLines.cpp) ----
  void WireSessionEvents();
  void OnConnectedToHost();
  // The picture of the host, shrunk to the thumbnail size, through a named mapping ("UPDSST").
  void ReportThumbnail(int64_t Seconds);
  void RequestStats();
  void OnStatsValue(const QString& Id, const QString& Type, const QString& Key, const QString& Value);
  void SendConnectionStatsWhenKnown();
  void OnHostChatMessage(const QString& Msg);
  void OnHostClipboard(const QString& Format, const QString& Values);
  void OnPrintFile(const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data);
  void OnPrintProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending);
  void OnReconnecting(int Attempt);
  // ---- the status bar while the session is set up, and why it failed (DesktopViewerSessionLines.cpp) ----
  // Shows Text in the status bar and writes it to the log (what a person read there).
  void ShowStatus(const QString& Text);
  void OnViewerStatus(ViewerStatus Now);
  // Our answer to the host's offer exists: with relay servers only, one of them must give this
  // computer an address within kReachMs, or the session cannot be carried and says so.
  void StartReachCheck();
  void CheckReachable();
  void SendChatToHost(const nlohmann::ordered_json& Line);
  // This computer's copy (SECLTXT, SECLFIL) to the host (DesktopViewerClipboard.cpp).
  void SendClipboardToHost(const nlohmann::ordered_json& Line, bool isText);
  // The person's "Send clipboard": the text on this computer's clipboard goes to the host the
  // way a copy does (in the form the host's version reads, then the host reads it onto its
  // clipboard); copied files go as the viewer sends them.
  void SendClipboardButton();

  // ---- files of the session (DesktopViewerFiles.cpp) ----
  // The host's kind as the file protocol names it ("PC", "MAC" or "LNX"): the peer's kind,
  // which decides how file commands are written, and the ids of the files sent follow it.
  QString FileDevice() const;
  // The session's transfer engine, its events reported to the main program as FILETRANS lines.
  void StartFileTransfer();
  // At the session's end: the files window hides and every transfer stops.
  void EndFileTransfers();
  // Stops every transfer and the engine's threads; the files window goes first.
  void StopFileTransfer();
  // The files window of this session (the Files button).
  void OpenFilesWindow();
  // The host's rights for this session: the files window only while it shares files.
  void OnFileSharingRight(bool Allowed);
  // The main program asks for one file of the host's clipboard (RECLFI).
  void RequestClipboardFile(const nlohmann::ordered_json& Line);
  // A file whose transfer ended for good is no longer reported.
  void ForgetEndedFile(const QString& Id, TQXTCFileTrasnferStatus Status);
  // A FILETRANS line for a file of the engine.
  void ReportTransfer(const QString& Id, const QString& Status, int Progress, bool OnClipboard = false,
                      bool DragDrop = false);
  // ---- what a person's action sends (DesktopViewerSessionLines.cpp) ----
  void AskAddressBookGroups();
  void OnGroups(const nlohmann::ordered_json& Answer);
  void AskElevation();
  // At the session's end: the note for the session when the main program asks for one.
  void AskNoteThenFinish();
  void Finish();
  // Shows a dialog of a person's request in front (SEMEFO).
  void ShowInFront(QWidget* Dialog);

  TDesktopViewerArgs _args;
  TSessionPipe _pipe;
  // The session to the host, and its client and session component once HELLO made them.
  std::shared_ptr<TWebRtcControllerLink> _link;
  std::unique_ptr<TControllerSession> _session;
  bool _reportedStart = false;
  bool _ending = false;
  std::shared_ptr<TWebRtcClientVcl> _client;
  std::shared_ptr<TQXTCDesktopControl> _dc;
  std::shared_ptr<TQXTCWinViewer> _viewer;
  QToolBar* _bar = nullptr;
  QMenu* _monitors = nullptr;
  QAction* _pointer = nullptr;
  QAction* _elevate = nullptr;
  QAction* _privateMode = nullptr;  // checked while the host reports its privacy screen on
  QAction* _files = nullptr;
  std::shared_ptr<TQXTCFileTransfer> _ft;
  QPointer<TFileTransferViewerWindow> _filesWindow;
  // What each file of the engine was when it was listed: its later events name only its id.
  struct TListedFile {
    QString Host, Name, Destination, Operation;
    std::int64_t Size = 0;
  };
  QHash<QString, TListedFile> _listedFiles;

  // From HELLO.
  QString _hostPassword, _printFolder;
  // The relay servers of the ICE list ("host:port"), and whether only they may carry the session.
  QStringList _relays;
  bool _relayOnly = false;
  std::atomic<int> _relayCandidates{0};  // this computer's relayed candidates of the current call
  QTimer* _reachTimer = nullptr;
  static constexpr int kReachMs = 30000;
  bool _promptForNote = false;
  int _thumbWidth = 0, _thumbHeight = 0;
  // From the main program's CONTOHOST answer.
  QString _guidHost, _sessionId;
  // The connection's candidates as the engine's statistics report them, by statistics id.
  std::mutex _statsLock;
  QHash<QString, QHash<QString, QString>> _stats;
  int _statsTries = 0;
  bool _statsSent = false;
  bool _chatRoomAsked = false;
  QTimer* _thumbTimer = nullptr;
  std::unique_ptr<corvane::platform::SharedMemory> _thumbnail;
  // Thumbnail reports sent and not yet answered: the main program answers each one, and the
  // mapping must outlive the last of them (an answer to an earlier report is not the last one).
  int _thumbnailsPending = 0;
  bool _finishing = false;
};
