#pragma once
// The desktop viewer: serves the pipe "desktopviewerpipe" + its own process id, and on HELLO
// runs the controller's end of one session to the host named on its command line: the
// WebRTC client, the session engine's controller side and the viewer in a window a person
// uses. The host's signalling reaches it as peer messages relayed by the main program; its
// own signalling and requests go back as the pipe's command lines.
//
// Threads: pipe events arrive on the pipe's thread and are handed to the main thread; the
// engine's signalling events write to the pipe from the engine's threads.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

#include "ControllerSession.h"
#include "DesktopViewerConnection.h"
#include "DesktopViewerHostLines.h"
#include "DesktopViewerReports.h"
#include "DesktopViewerTransfers.h"
#include "SessionPipe.h"

class QAction;
class QMenu;
class QToolBar;
class TFileTransferViewerWindow;
class TQXTCWinViewer;
class TWebRtcControllerLink;

// The command line as name=value switches ("-idhost=123456789"); names compared ignoring case.
struct TDesktopViewerArgs {
  QString Id, IdHost, Language, Name, Device;
  int64_t MainPid = 0;
  bool Debug = false, ShareClipboard = false, MultiUser = false, Customize = false;
  static TDesktopViewerArgs Parse(const QStringList& Arguments);
};

// The window owns the widgets (tool bar, status bar, the viewer, the files window and the
// dialogs of a person's requests); what the session reports on its own (thumbnails and the
// connection's statistics), the connection's state, the lines exchanged with the host and the
// transfer engine are parts of their own without widgets, told what they need of the window.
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
  // SIGTERM or SIGINT: the same end without asking for a note (nobody may be there to write it).
  void EndOnSignal();

 protected:
  // A person's close: asked first while the session runs when the main program's setting says so.
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The session's commands from the main program.
  void FillCommands(TPipeCommandTable& Commands);
  void BuildToolbar();
  // Sizes the tool bar's buttons for their texts in the current language; the window as wide
  // as they need, never narrower than the person made it, and on its screen.
  void FitToolbar();
  // The main program's language line: the window and the files window follow.
  void ChangeLanguage(const QString& Language);
  void FillMonitors(int Count);

  // ---- the session (IControllerSessionOwner) ----
  // A line to the main program; any thread.
  bool SendLine(const nlohmann::ordered_json& Line) override;
  void EngineMissing() override;
  void Prepare(const TPipeHello& Hello, const nlohmann::ordered_json& Line) override;
  TPeerValues PeerValues() override;
  void AnswerMade() override { _connection.StartReachCheck(); }
  void CandidateMade(const QString& Candidate) override { _connection.CandidateMade(Candidate); }
  void HostMessage(const nlohmann::ordered_json& Message) override;
  void CreateViewer();

  // ---- the session's events (DesktopViewerSessionLines.cpp) ----
  void WireSessionEvents();
  void OnConnectedToHost();
  // The host closed the connection: the session ends here and the window stays with the
  // host's word until the person closes it.
  void OnHostEnded();
  // The main program found that the host no longer takes the session's password (it came back
  // with a new one): the viewer stops trying, ends the session and says so; the person connects
  // again with the password the host shows now.
  void OnHostPasswordChanged();
  // Shows the translation of English (with "@1".."@n" from Values) in the status bar and writes
  // it to the log (what a person read there); a new language shows it again in that language.
  void ShowStatus(const char* English, const QStringList& Values = {});
  void ShowStatusInLanguage();

  // ---- files of the session (DesktopViewerFiles.cpp) ----
  // The host's kind as the file protocol names it ("PC", "MAC" or "LNX"): the peer's kind,
  // which decides how file commands are written, and the ids of the files sent follow it.
  QString FileDevice() const;
  // The files window of this session (the Files button).
  void OpenFilesWindow();
  // The host's rights for this session: the files window only while it shares files.
  void OnFileSharingRight(bool Allowed);
  // ---- what a person's action sends (DesktopViewerSessionLines.cpp) ----
  void OnGroups(const nlohmann::ordered_json& Answer);
  void AskElevation();
  // At the session's end: the note for the session when the main program asks for one.
  void AskNoteThenFinish();
  void Finish();
  // The end of the call: the last reports to the main program and the host's call closed (with
  // the close word when CloseWord). Once.
  void EndCall(bool CloseWord);
  // The session is open and the host has not ended it.
  bool SessionRuns() const;

  TDesktopViewerArgs _args;
  TSessionPipe _pipe;
  // The session to the host (its client and session component once HELLO made them).
  std::shared_ptr<TWebRtcControllerLink> _link;
  std::unique_ptr<TControllerSession> _session;
  bool _reportedStart = false;
  bool _ending = false;
  bool _callEnded = false;
  // The host ended the session (its status stays on the viewer).
  bool _hostEnded = false;
  // From HELLO: a person's close is asked first.
  bool _confirmClosing = false;
  bool _askingToClose = false;
  // The status bar's text in English and its values.
  QString _statusEnglish;
  QStringList _statusValues;
  // The width the window was given apart from the tool bar's need, and the last width the tool
  // bar made it.
  int _chosenWidth = 0;
  int _fittedWidth = 0;
  std::shared_ptr<TQXTCWinViewer> _viewer;
  QToolBar* _bar = nullptr;
  QMenu* _monitors = nullptr;
  QAction* _elevate = nullptr;
  QAction* _privateMode = nullptr;  // checked while the host reports its privacy screen on
  QAction* _files = nullptr;
  QPointer<TFileTransferViewerWindow> _filesWindow;
  // From HELLO.
  QString _hostPassword;
  bool _promptForNote = false;
  bool _finishing = false;
  TViewerReports _reports;
  TViewerConnection _connection;
  TViewerHostLines _hostLines;
  TViewerTransfers _transfers;
};
