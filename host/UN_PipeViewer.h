#pragma once
// TPipeViewer: the main program's end of one desktop viewer's pipe, one object per remote
// host this computer controls. The viewer program serves the pipe "desktopviewerpipe" + its
// process id (a Unix socket in this user's runtime folder, peer's user checked by the
// platform); this object connects to it, hands over HELLO, relays the remote host's peer
// messages, sends the few commands of the main program and serves the viewer's requests.
//
// Threads: every line from the viewer, the connection with its HELLO and the close path run
// in order on the object's own worker thread (owned and joined), so a request that waits for
// the REST API never blocks the pipe's reader, the caller of a relay or the main thread.
// Relays and the senders may be called from any thread. The object is held by shared
// reference (the viewer list); the worker and the reader hold it only weakly between lines.

#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "UN_CustomTypes.h"
#include "UN_IceServerSources.h"
#include "UN_RemoteUtils.h"
#include "UN_ThreadKit.h"

namespace corvane::platform {
class PipeClient;
}
class TRestThread;

// Runs tasks one after the other on a thread of its own. Destroying it drops what has not
// started and joins the thread; when the last reference goes on the worker itself the thread
// ends after the task in hand and the thread kit joins it.
class TOrderedWorker {
 public:
  TOrderedWorker();
  ~TOrderedWorker();
  TOrderedWorker(const TOrderedWorker&) = delete;
  TOrderedWorker& operator=(const TOrderedWorker&) = delete;
  void Post(std::function<void()> Task);
  bool OnWorker() const;
  // Tasks queued or running (tests and benchmarks wait for 0).
  size_t Pending() const;

 private:
  TOrderedQueue _queue;
};

// What the viewer pipe reaches besides the main window; tests replace each part.
struct TViewerSeams {
  // Runs one REST operation on the request thread and waits for it (called on the worker).
  std::function<bool(TRestThread& Thread)> RunRest;
  // The REST list of TURN/STUN servers; empty on failure.
  std::function<TIceServerList()> RestIceServers;
  // The program-wide servers (GV_IceServers).
  std::function<TIceServerList()> ProgramIceServers;
  // "ICEServers.ini" next to the program.
  QString IceIniFile;
  // Web-domain suffix of the current language (from the main window's language list).
  std::function<QString()> LanguageDomain;
  // This computer's host password in plain text (the session-start report carries it).
  std::function<QString()> HostPassword;
  // Hands a line to a sibling of the pipe server (chat window, file-transfer viewer).
  std::function<bool(CT_ClientType Type, const QString& Line)> ToSibling;
  // Whether the viewer's process still runs (none: taken as running).
  std::function<bool(uint32_t Pid)> ProcessRuns;
  // Milliseconds between connection attempts and their bound, and the delay of the removal.
  int ConnectStepMs = 200;
  int ConnectBoundMs = 10000;
  int RemoveDelayMs = 200;
};
// The seams of the running program.
TViewerSeams GF_DefaultViewerSeams();

// Text of a video quality for HELLO and "Answer": "VQ_Poor" ... "VQ_Highest"; empty otherwise.
QString GF_VideoQualityText(TQXTCVideoQualty Quality);
// Exactly nine decimal digits.
bool GF_IsNineDigitID(const QString& Text);

class TPipeViewer : public std::enable_shared_from_this<TPipeViewer> {
 public:
  TPipeViewer(const QString& IDRemoteHost, const QString& DBPath, IRemoteMainFormWeak PrimaryForm, uint64_t MHandle,
              TViewerSeams Seams = GF_DefaultViewerSeams());
  ~TPipeViewer();
  TPipeViewer(const TPipeViewer&) = delete;
  TPipeViewer& operator=(const TPipeViewer&) = delete;

  // Fields set by the relay before the first connection attempt.
  QString _IDHost;
  QString _pathDB;
  uint64_t _MHandle = 0;
  std::atomic<uint32_t> _pid{0};
  QString _device;
  std::atomic<bool> _IsNotElevated{false};
  std::atomic<bool> _SystemAudioEnabled{false};
  // Changed by the viewer's commands (worker thread), read anywhere.
  std::atomic<TQXTCVideoQualty> _VideoQuality{TQXTCVideoQualty::VQ_NONE};
  std::atomic<bool> _shareClipboard{true};
  std::atomic<bool> _allowControl{true};
  std::atomic<bool> _allowFileSharing{true};
  QString GuidHost() const;
  void SetGuidHost(const QString& Guid);
  QString IdStats() const;

  // One connection attempt; true when it connected now (false when already connected).
  bool TryToConnect();
  // Queues the attempts every ConnectStepMs until connected or ConnectBoundMs have passed;
  // HELLO follows the connection, then the relays that waited for it.
  void StartConnecting();
  bool IsConnected() const;
  // The viewer reported its session's end (its window closed, or the host ended it): from then
  // on, as once its pipe has closed, it counts as no connection while its program finishes.
  void NoteSessionEnded() { _sessionEnded = true; }
  bool SessionOpen() const { return !_sessionEnded.load() && _linkState.load() != TLinkState::Closed; }
  // The session shows the host now: open, and neither asking the host again (from the viewer's
  // "Answer" until its next description) nor refused for the host's password.
  bool SessionConnected() const { return SessionOpen() && !_reconnecting.load() && !_passwordRefused.load(); }
  // When the viewer last asked the host again (ms since the epoch; 0: not since a refusal of the
  // server was taken for it, TViewerList::TakeRefusedReconnection).
  int64_t ReconnectionAskedMs() const { return _reconnectionAskedMs.load(); }
  bool TakeReconnectionAsked(int64_t AskedMs) { return _reconnectionAskedMs.compare_exchange_strong(AskedMs, 0); }
  // The server did not pass this viewer's request to the host on: the host is away, or it came
  // back with another password. The password the session was opened with is put to the REST
  // API (on the worker); when it no longer fits, the viewer is told and tries no more.
  void CheckPasswordAfterRefusal();
  // The viewer is gone: its pipe closed or never opened, or its process ended. It leaves the
  // list; a new connection to its host opens a new viewer.
  bool Gone() const;

  // A peer message of the remote host, written unchanged once HELLO has gone; one that comes
  // while the connection is being made waits for it, one that comes after a failed or closed
  // connection is dropped. True when written or waiting.
  bool Relay(const QString& PeerMessage);

  // Senders; each returns whether its line was written.
  bool SendShow();
  bool SendAddedToAddressBook();
  bool SendDiscconectAndClose();
  // The signalling server did not pass this viewer's request to elevate on to the host; Word is
  // what it answered.
  bool SendElevationRefused(const QString& Word);
  bool SendReceiveFileAndSendToCliboard(const QString& namefile, int64_t filesize);
  // Any line to the viewer (chat lines, answers).
  bool SendLine(const QString& Line);

  // The viewer's data: text and whether a line end came with it. Whole lines are handled in
  // order on the worker.
  void DataIn(const QString& Text, bool EOL);
  // The HELLO line of the current settings (built on the worker; public for tests).
  QString BuildHello();
  // Waits (bounded) until the worker has nothing left; tests and benchmarks.
  bool WaitIdle(int TimeoutMs = 20000) const;

  // Replaces the writer of lines to the viewer (tests); the default is the pipe.
  void SetWriter(std::function<bool(const QString&)> Writer);

  // The pipe name of a viewer process.
  static QString PipeNameOf(uint32_t Pid);

 private:
  friend struct TViewerCommandTable;
  // The HELLO line, or empty (logged) when the settings cannot be read: made while the viewer
  // starts, written once it is connected.
  QString PrepareHello();
  void DoOnConnected(const QString& Hello);
  void DoOnDisconnected();
  bool ProcessEnded() const;
  // Takes this viewer out of the list through the main window, shortly (on a thread of the kit).
  void LeaveList();
  void DoCloseConnectionStats();
  void HandleLine(const QString& Line);
  void Post(std::function<void(TPipeViewer& Self)> Task);
  bool WriteOrFail(const QString& Line);
  TIceServerList IceServersForViewer();
  std::shared_ptr<IRemoteMainForm> Form() const;

  // Commands of the viewer (see UN_ViewerCommands.cpp).
  void DoControlConnectToHost(const QString& TargetId);
  void DoGetADBGRoup();
  void DoRegConnectionStats(const nlohmann::ordered_json& Line);
  void DoPrepareClipFile(const nlohmann::ordered_json& Line);
  void DoUpdateSessionThumbnail(const nlohmann::ordered_json& Line);
  // The viewer's description or candidate (Payload, its text) to the host, in the envelope.
  void WrapIntoPeerMessage(const QString& Type, const QString& Payload, const QString& ExTag);

  IRemoteMainFormWeak _PrimaryForm;
  TViewerSeams _seams;
  mutable std::mutex _lock;  // guards the texts below and _waitingRelays
  std::mutex _relayLock;     // keeps relays in their order while they are written
  QString _guid_host;
  QString _id_stats;
  QString _completeMSG;
  std::vector<QString> _waitingRelays;
  mutable std::mutex _writerLock;
  std::function<bool(const QString&)> _writer;
  enum class TLinkState { Idle, Connecting, Ready, Closed };
  std::atomic<TLinkState> _linkState{TLinkState::Idle};
  std::atomic<bool> _sessionEnded{false};
  std::atomic<bool> _reconnecting{false};
  std::atomic<bool> _passwordRefused{false};
  std::atomic<int64_t> _reconnectionAskedMs{0};
  QString _hostPasswordDigest;  // guarded by _lock: the password of the session, as HELLO gave it
  std::unique_ptr<corvane::platform::PipeClient> _client;
  std::unique_ptr<TOrderedWorker> _worker;
};
