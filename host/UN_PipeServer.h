#pragma once
// The local pipe server "clientremotepipeipworks" + own process id. Sibling programs and
// other starting instances talk to the running instance through it: one JSON object per
// line, ended by CR LF, with the key "command".
//
// Threads: connection events and command handlers run on the pipe's own event thread, one
// line at a time. Every line to a sibling leaves through the one sender thread, which the
// server owns and joins; senders on any thread only queue.
//
// Checks before a line acts: it must be a JSON object no longer than kMaxLineLength with a
// known command word and only the keys that command takes, each a text. Anything else is
// refused and logged with the connection and the word only (lines may carry passwords).

#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "QXTCPipeCodec.h"
#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"
#include "UN_RemoteUtils.h"
#include "UN_ThreadKit.h"

namespace corvane::platform {
class PipeServer;
}

// One line waiting to be written.
struct TOutboundItem {
  int32_t ConnectionId = 0;
  QString Data;
  int32_t Attempts = 0;
  uint64_t NextTryTick = 0;
};

// The name a sibling program announces itself with, and its names in the logs.
QString CT_ClientTypeWord(CT_ClientType Type);      // "CLICHAT" ...
QString CT_ClientTypeName(CT_ClientType Type);      // "TCT_Chat" ...
QString CT_ClientTypeLogName(CT_ClientType Type);   // "Chat" ...
bool CT_ClientTypeFromWord(const QString& Word, CT_ClientType& Type);

// Writes one pipe line: an ordered JSON object, UTF-8, forward slashes not escaped.
QString GF_PipeJson(const nlohmann::ordered_json& Object);

class TPipeServer {
 public:
  static constexpr qsizetype kMaxLineLength = 4 * 1024 * 1024;
  // Clients connected at once; a further one is closed at once. The program's own clients are a
  // handful (a desktop viewer per session, the file-transfer viewer, chat, the pipe bridge, the
  // inbox, the printer preview, another starting instance).
  static constexpr size_t kMaxClients = 64;
  static constexpr int32_t kMaxAttempts = 400;

  // Writes one line to one connection; false with *Error set when it cannot.
  using WriteFn = std::function<bool(int32_t ConnectionId, const QString& Line, QString* Error)>;
  // Millisecond tick count.
  using TickFn = std::function<uint64_t()>;
  // The handler of a command of the pipe codec's table (road Server, way ToMain), which names the
  // arguments its line may carry.
  using THandler = std::function<void(TPipeServer& Server, int32_t ConnectionId, const nlohmann::ordered_json& Line)>;
  // What commands reach besides the window: the desktop-viewer pipes and the session engine's
  // chat. Set by the parts of the program that hold them; unset, the command logs and drops.
  struct TRoutes {
    // Writes the line at once on the desktop-viewer pipe of that host; false when none.
    std::function<bool(const QString& Id, const QString& Line)> SendLineToViewer;
    std::function<int()> ViewerCount;
    // Asks the desktop viewer of that host to fetch a file of its clipboard.
    std::function<bool(const QString& Id, const QString& Path, int64_t Size)> ViewerReceiveFileToClipboard;
    // Sends a chat message to a peer through the session engine.
    std::function<bool(const QString& Id, const QString& Text)> SendChatToPeer;
  };
  TGuarded<TRoutes> Routes;

  // Creates the server with its sender thread and the commands of the process host.
  explicit TPipeServer(IRemoteMainFormWeak PrimaryForm = {}, TickFn Tick = {});
  ~TPipeServer();
  TPipeServer(const TPipeServer&) = delete;
  TPipeServer& operator=(const TPipeServer&) = delete;

  // Starts listening on the pipe name (a Unix socket, mode 0600, peers of this user only).
  bool Listen(const QString& PipeName);
  QString SocketPath() const;
  // Stops listening and waits until no event handler runs any more.
  void Stop();
  // Replaces the writer (tests); the default writes to the listening pipe.
  void SetWriter(WriteFn Writer);

  void SetPrimaryForm(IRemoteMainFormWeak PrimaryForm);
  std::shared_ptr<IRemoteMainForm> PrimaryForm() const;

  // Adds or replaces the handler of a command of the codec's table; false (logged) for a word
  // the table does not list.
  bool RegisterCommand(const char* Word, THandler Handler);

  bool SendMsgToConn(int32_t ConnectionId, const QString& MsgTXT);
  // Queues the line for the oldest connection registered as that kind; false when none.
  bool SendMSgToClient(CT_ClientType ClietType, const QString& MsgTXT);
  void SendREcivedToQXPrinter();

  void AddClient(int32_t Id, CT_ClientType CType);
  void RemoveClient(int32_t Id);
  int32_t GetIdClientType(CT_ClientType ClientType) const;
  std::vector<CT_IDClientType> Clients() const;

  // Connection events (raised by the pipe; public so that tests can drive them).
  void PipeServerOnConnected(int32_t ConnectionId);
  void PipeServerOnDataIn(int32_t ConnectionId, const QString& Text, bool EOL);
  void PipeServerOnDisconnected(int32_t ConnectionId);

  static bool IsRetryableSendError(const QString& Message);
  // Delay before the next attempt after `Attempts` failed ones.
  static uint64_t RetryDelayMs(int32_t Attempts);

  size_t OutboundCount() const;
  size_t InboundCount() const;
  int ConnectionCount() const;

  // Answers kept for the waiting questions of the senders.
  TGuarded<QString> _ResultCMD;
  std::atomic<int32_t> _ProxyFound{0};
  TGuarded<QString> _ProxyHost;
  std::atomic<int32_t> _ProxyPort{0};
  TGuarded<QString> _idPeer;
  TGuarded<QString> _dropPath;

  // Ends the process (TERMINATE); tests replace it.
  std::function<void(int ExitCode)> ExitProcess;

 private:
  void EnqueueOutbound(TOutboundItem Item);
  bool TryDequeueDue(TOutboundItem& Item);
  void PipeOutSenderLoop();
  void Dispatch(int32_t ConnectionId, const QString& Line);
  void RegisterHostCommands();
  void RegisterCatalogueCommands();

  mutable std::mutex _FormLock;
  IRemoteMainFormWeak _primaryForm;
  std::unique_ptr<corvane::platform::PipeServer> _pipe;
  std::mutex _InboundLock;
  std::map<int32_t, QString> _Inbound;
  mutable std::mutex _ClientsLock;
  std::vector<CT_IDClientType> _ListOfClient;
  std::mutex _CommandsLock;
  TPipeHandlers<std::shared_ptr<const THandler>> _Commands{TPipeRoad::Server, TPipeWay::ToMain};
  mutable std::mutex _OutLock;
  // Set (under _OutLock) while lines wait; the sender sleeps on _OutStop until it is set or the
  // server goes.
  std::atomic<bool> _OutEventSet{false};
  std::deque<TOutboundItem> _Outbound;
  TStopSignal _OutStop;
  WriteFn _writer;
  std::mutex _WriterLock;
  TickFn _tick;
  TOwnedThread _OutThread;
};

// The one pipe server of the program (none before start-up creates it).
extern TGuarded<std::shared_ptr<TPipeServer>> PipeServer;

// The pipe name of an instance: "clientremotepipeipworks" + its process id.
QString GF_InstancePipeName(int64_t Pid);
