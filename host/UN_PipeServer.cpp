/*
 * Runs the local pipe between the program and its siblings: it takes in JSON lines, checks each
 * one and runs the handler registered for its command, and writes queued lines back out. Inbound
 * text goes from Listen's callbacks to PipeServerOnDataIn, which assembles a line, and on to
 * Dispatch, which looks up the handler. Outbound text goes through EnqueueOutbound to a deque that
 * PipeOutSenderLoop empties on its own thread. A sibling can be addressed by kind only after its
 * WHOIAM line has put it in the client list. Each shared structure has its own mutex, and handlers
 * run with none of the server's locks held.
 */
#include "UN_PipeServer.h"
#include "QXTCPipeCodec.h"

#include <QThread>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "LocalPipe.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_IdleWait.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeSenders.h"
#include "UN_RemoteScurityOptions.h"

using nlohmann::ordered_json;

TGuarded<std::shared_ptr<TPipeServer>> PipeServer;

namespace {

const QString kTag = QStringLiteral("[TPipeServer.PipeServerOnDataIn]");

// The steady clock does not jump when the system time is changed, so retry times computed from it
// stay valid.
uint64_t steadyTick() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// A command word as it may appear in a log line: short, printable.
QString loggableWord(const QString& word) {
  // Caps the word at 32 characters and masks spaces and control characters, so text from a client
  // cannot break or flood a log line: "A B" becomes "A?B".
  QString out;
  for (QChar c : word.left(32)) out += (c.isPrint() && !c.isSpace()) ? c : QLatin1Char('?');
  return out;
}

bool has(const ordered_json& line, const char* key) { return line.contains(key); }

// Text that is not wholly a number, or is outside the int range, gives 0: "8080" gives 8080, "80x"
// gives 0.
int32_t toIntOrZero(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

QString GF_InstancePipeName(int64_t Pid) { return QStringLiteral("clientremotepipeipworks") + QString::number(Pid); }

QString CT_ClientTypeWord(CT_ClientType Type) {
  switch (Type) {
    case CT_ClientType::TCT_Chat: return QLatin1String(PipeClient::CLICHAT);
    case CT_ClientType::TCT_INBOX: return QLatin1String(PipeClient::INBOX);
    case CT_ClientType::TCT_CLIPIPE: return QLatin1String(PipeClient::CLIPIPE);
    case CT_ClientType::TCT_CLIREW: return QLatin1String(PipeClient::CLIREW);
    case CT_ClientType::TCT_QXPRINT: return QLatin1String(PipeClient::QXPRINT);
    case CT_ClientType::TCT_QXPRPRW: return QLatin1String(PipeClient::QXPRPRW);
  }
  // Reached only for a value outside the enumeration; the result is then a null string.
  return {};
}

QString CT_ClientTypeName(CT_ClientType Type) {
  switch (Type) {
    case CT_ClientType::TCT_Chat: return QStringLiteral("TCT_Chat");
    case CT_ClientType::TCT_INBOX: return QStringLiteral("TCT_INBOX");
    case CT_ClientType::TCT_CLIPIPE: return QStringLiteral("TCT_CLIPIPE");
    case CT_ClientType::TCT_CLIREW: return QStringLiteral("TCT_CLIREW");
    case CT_ClientType::TCT_QXPRINT: return QStringLiteral("TCT_QXPRINT");
    case CT_ClientType::TCT_QXPRPRW: return QStringLiteral("TCT_QXPRPRW");
  }
  return {};
}

QString CT_ClientTypeLogName(CT_ClientType Type) {
  switch (Type) {
    case CT_ClientType::TCT_Chat: return QStringLiteral("Chat");
    case CT_ClientType::TCT_INBOX: return QStringLiteral("InBox");
    case CT_ClientType::TCT_CLIPIPE: return QStringLiteral("Clip");
    case CT_ClientType::TCT_CLIREW: return QStringLiteral("CliRew");
    case CT_ClientType::TCT_QXPRINT: return QStringLiteral("QXPrint");
    case CT_ClientType::TCT_QXPRPRW: return QStringLiteral("QXPrPrw");
  }
  return {};
}

// Compares against CT_ClientTypeWord, so both directions share one spelling. The match is exact,
// including case. On false, Type is left untouched. A new client type must be added to this list
// as well, or its announcement will not be recognised.
bool CT_ClientTypeFromWord(const QString& Word, CT_ClientType& Type) {
  for (CT_ClientType t : {CT_ClientType::TCT_Chat, CT_ClientType::TCT_INBOX, CT_ClientType::TCT_CLIPIPE,
                          CT_ClientType::TCT_CLIREW, CT_ClientType::TCT_QXPRINT, CT_ClientType::TCT_QXPRPRW}) {
    if (CT_ClientTypeWord(t) == Word) {
      Type = t;
      return true;
    }
  }
  return false;
}

QString GF_PipeJson(const ordered_json& Object) {
  // Non-ASCII text stays UTF-8; invalid UTF-8 is replaced instead of raising.
  return QString::fromStdString(Object.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

TPipeServer::TPipeServer(IRemoteMainFormWeak PrimaryForm, TickFn Tick)
    : _primaryForm(std::move(PrimaryForm)),
      _pipe(std::make_unique<corvane::platform::PipeServer>()),
      _tick(Tick ? std::move(Tick) : TickFn(steadyTick)) {
  // _Exit skips static destructors and exit handlers, so the TERMINATE handler can end the process
  // from the pipe's event thread without tearing down the server it is running in.
  ExitProcess = [](int code) { std::_Exit(code); };
  RegisterHostCommands();
  // Started last, because the loop uses the clock, the queue and the pipe at once. Lines can be
  // queued before Listen is called.
  _OutThread.Start(QStringLiteral("PipeOut"), [this] { PipeOutSenderLoop(); });
}

TPipeServer::~TPipeServer() {
  // No more events first, then the sender; queued lines are discarded unwritten.
  if (_pipe) _pipe->stop();
  // Must come before the release of the thread: the sender may be in its wait without a time
  // limit, and only this signal ends that.
  _OutStop.Stop();
  _OutThread.Release();
  std::lock_guard<std::mutex> lock(_OutLock);
  _Outbound.clear();
}

bool TPipeServer::Listen(const QString& PipeName) {
  // The callbacks hold a bare this, so the pipe has to be stopped before the server goes, as the
  // destructor does. The pipe delivers complete lines, hence the fixed true for EOL.
  corvane::platform::PipeServer::Handlers h;
  h.onConnected = [this](int id) { PipeServerOnConnected(id); };
  h.onLine = [this](int id, const QString& line) { PipeServerOnDataIn(id, line, true); };
  h.onDisconnected = [this](int id) { PipeServerOnDisconnected(id); };
  // A client's line is refused (and the client dropped) as soon as it passes the limit.
  _pipe->setMaxLineBytes(size_t(kMaxLineLength));
  // Both limits are set before listening starts, so they already hold for the first client.
  _pipe->setMaxConnections(kMaxClients);
  return _pipe->listen(PipeName, std::move(h));
}

void TPipeServer::Stop() {
  // Ends the listening side only; the sender thread keeps running until the destructor.
  if (_pipe) _pipe->stop();
}

QString TPipeServer::SocketPath() const { return _pipe ? _pipe->socketPath() : QString(); }

void TPipeServer::SetWriter(WriteFn Writer) {
  // The sender holds this lock during a write, so the old writer is no longer running once this
  // returns. For the same reason a writer must not call SetWriter itself. An empty function brings
  // back the listening pipe.
  std::lock_guard<std::mutex> lock(_WriterLock);
  _writer = std::move(Writer);
}

void TPipeServer::SetPrimaryForm(IRemoteMainFormWeak PrimaryForm) {
  std::lock_guard<std::mutex> lock(_FormLock);
  _primaryForm = std::move(PrimaryForm);
}

std::shared_ptr<IRemoteMainForm> TPipeServer::PrimaryForm() const {
  std::lock_guard<std::mutex> lock(_FormLock);
  // The server does not keep the window alive. The caller gets a strong reference for as long as
  // it holds the result, or null when the window is gone or was not set.
  return _primaryForm.lock();
}

bool TPipeServer::RegisterCommand(const char* Word, THandler Handler) {
  std::lock_guard<std::mutex> lock(_CommandsLock);
  // The handler is stored behind a shared pointer so that Dispatch can copy it out cheaply;
  // replacing a command while its old handler runs leaves that run intact.
  if (_Commands.On(Word, std::make_shared<const THandler>(std::move(Handler)))) return true;
  GF_WriteLog(QStringLiteral("[TPipeServer.RegisterCommand] no such command in the pipe table: ") +
                  QString::fromLatin1(Word),
              true);
  return false;
}

// ---------------------------------------------------------------------------------------
// Registry of sibling programs

void TPipeServer::AddClient(int32_t Id, CT_ClientType CType) {
  std::lock_guard<std::mutex> lock(_ClientsLock);
  // Appending keeps the list in order of registration, which GetIdClientType relies on to find the
  // oldest.
  _ListOfClient.push_back({Id, CType});
}

void TPipeServer::RemoveClient(int32_t Id) {
  std::lock_guard<std::mutex> lock(_ClientsLock);
  for (auto it = _ListOfClient.rbegin(); it != _ListOfClient.rend(); ++it) {
    if (it->id != Id) continue;
    GF_WriteLog(QStringLiteral("[TPipeServer.RemoveClient] ") + QString::number(Id) + QLatin1Char(' ') +
                CT_ClientTypeLogName(it->CType));
    // A reverse iterator's base() points one element further on, so it is advanced first: in [a,
    // b, c] with it at b, it.base() is c and next(it).base() is b. The erase invalidates the
    // iterators, hence the return straight after it.
    _ListOfClient.erase(std::next(it).base());
    return;
  }
}

int32_t TPipeServer::GetIdClientType(CT_ClientType ClientType) const {
  std::lock_guard<std::mutex> lock(_ClientsLock);
  // The first match is the oldest registration; once that is removed, the next of the same kind
  // takes its place. With no match the result is -1, which SendMSgToClient tests as a negative id.
  for (const auto& c : _ListOfClient)
    if (c.CType == ClientType) return c.id;
  return -1;
}

std::vector<CT_IDClientType> TPipeServer::Clients() const {
  std::lock_guard<std::mutex> lock(_ClientsLock);
  return _ListOfClient;
}

// ---------------------------------------------------------------------------------------
// Sending

bool TPipeServer::SendMsgToConn(int32_t ConnectionId, const QString& MsgTXT) {
  // Zero attempts and a next-try tick of 0 make the line due at once. The true result means
  // queued, not written: an unknown connection shows up only later, as an error in the sender
  // thread.
  EnqueueOutbound({ConnectionId, MsgTXT, 0, 0});
  return true;
}

bool TPipeServer::SendMSgToClient(CT_ClientType ClietType, const QString& MsgTXT) {
  // Read without raising: a line that is not JSON gives no command word.
  const auto parsed = PipeParse(MsgTXT);
  // The command word serves only the log entry below; text that does not parse is still queued
  // when the client exists.
  const QString command = parsed ? PipeCommandOf(*parsed) : QString();
  const int32_t id = GetIdClientType(ClietType);
  if (id < 0) {
    GF_WriteLog(QStringLiteral("[TPipeServer.SendMSgToClient] client ") + CT_ClientTypeName(ClietType) +
                    QStringLiteral(" not found ") + command,
                true);
    return false;
  }
  return SendMsgToConn(id, MsgTXT);
}

void TPipeServer::SendREcivedToQXPrinter() {
  return UN_Attempt(
      [&] {
        // The result is ignored, since a missing printer sibling is already logged by
        // SendMSgToClient.
        SendMSgToClient(CT_ClientType::TCT_QXPRINT, GF_PipeJson({{"command", PipeCmd::RECIVED}}));
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[SendREcivedToQXPrinter] EX ") + QString::fromUtf8(e.what()), true);
      });
}

bool TPipeServer::IsRetryableSendError(const QString& Message) {
  // The error is known only by its text, so a change of wording in the writer changes what is
  // retried. A line failing with any other message is dropped after one try.
  return Message.contains(QStringLiteral("413")) || Message.contains(QStringLiteral("would block"), Qt::CaseInsensitive);
}

uint64_t TPipeServer::RetryDelayMs(int32_t Attempts) {
  // The delay doubles every 8 attempts: 1 to 7 give 10 ms, 8 to 15 give 20 ms, 40 to 47 give 320
  // ms. From 48 on the shift stays at 6, and 640 ms is cut to 500 ms. Over kMaxAttempts (400)
  // these delays add up to about 181 seconds.
  const int shift = std::clamp(Attempts / 8, 0, 6);
  return std::min<uint64_t>(uint64_t(10) << shift, 500);
}

void TPipeServer::EnqueueOutbound(TOutboundItem Item) {
  {
    std::lock_guard<std::mutex> lock(_OutLock);
    _Outbound.push_back(std::move(Item));
    // Set under the same lock as the append, so TryDequeueDue cannot find the queue empty and
    // clear the flag in between. The notification follows outside the lock, so the woken sender
    // does not run into it.
    _OutEventSet = true;
  }
  _OutStop.Notify();
}

bool TPipeServer::TryDequeueDue(TOutboundItem& Item) {
  const uint64_t now = _tick();
  std::lock_guard<std::mutex> lock(_OutLock);
  const size_t n = _Outbound.size();
  // Looks at each line at most once. One not yet due moves to the back, so a full pass without a
  // find restores the order. Lines waiting for a retry are overtaken: from [A waiting, B due, C
  // due], B is taken and [C, A] remains.
  for (size_t i = 0; i < n; ++i) {
    TOutboundItem head = std::move(_Outbound.front());
    _Outbound.pop_front();
    if (head.NextTryTick <= now) {
      Item = std::move(head);
      return true;
    }
    _Outbound.push_back(std::move(head));
  }
  // The flag stays set while lines wait for their retry. Clearing it then would send the loop into
  // its unlimited wait, and those lines would lie there until the next append.
  if (_Outbound.empty()) _OutEventSet = false;
  return false;
}

void TPipeServer::PipeOutSenderLoop() {
  UN_NameThisThread("PipeOut");
  // The event is set by every append and reset only here when the queue is found empty: an
  // empty queue is waited for without a time limit.
  while (!_OutStop.WaitUntil([this] { return _OutEventSet.load(); })) {
    TOutboundItem item;
    while (!_OutStop.Stopped() && TryDequeueDue(item)) {
      QString error;
      bool ok = false;
      // An exception counts as a failed write with its message as the error, so one saying "would
      // block" is retried like a returned error. Nothing thrown by the writer ends the sender
      // thread.
      try {
        // Held for the whole write, which is what lets SetWriter wait for the old writer to
        // finish.
        std::lock_guard<std::mutex> lock(_WriterLock);
        if (_writer)
          ok = _writer(item.ConnectionId, item.Data, &error);
        else if (_pipe)
          ok = _pipe->sendLine(item.ConnectionId, item.Data, &error);
        else
          error = QStringLiteral("connection not found");
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      } catch (...) {
        GF_WriteLog(QStringLiteral("[PipeOut] SendLine EX (unknown)"), true);
        error = QStringLiteral("unknown error");
      }
      if (ok) continue;
      if (IsRetryableSendError(error)) {
        ++item.Attempts;
        // The first try plus 400 retries makes 401 writes at most; the 401st failure drops the
        // line.
        if (item.Attempts <= kMaxAttempts) {
          // A first failure at tick 1000 makes the line due again at 1010. The inner loop
          // therefore skips it and goes on with other lines instead of spinning on it.
          item.NextTryTick = _tick() + RetryDelayMs(item.Attempts);
          EnqueueOutbound(std::move(item));
        } else {
          GF_WriteLog(QStringLiteral("[PipeOut] drop after retries (413) conn=") + QString::number(item.ConnectionId), true);
        }
      } else {
        GF_WriteLog(QStringLiteral("[PipeOut] SendLine EX conn=") + QString::number(item.ConnectionId) +
                        QLatin1Char(' ') + error,
                    true);
      }
    }
    // Lines waiting for their retry are looked at again 5 ms later.
    if (_OutEventSet.load() && _OutStop.WaitFor(std::chrono::milliseconds(5))) break;
  }
}

size_t TPipeServer::OutboundCount() const {
  std::lock_guard<std::mutex> lock(_OutLock);
  return _Outbound.size();
}

size_t TPipeServer::InboundCount() const {
  // The inbound mutex is not declared mutable, so constness is cast away just to lock it; the map
  // is only read.
  auto* self = const_cast<TPipeServer*>(this);
  std::lock_guard<std::mutex> lock(self->_InboundLock);
  return _Inbound.size();
}

int TPipeServer::ConnectionCount() const { return _pipe ? _pipe->connectionCount() : 0; }

// ---------------------------------------------------------------------------------------
// Connection events and line assembly

void TPipeServer::PipeServerOnConnected(int32_t ConnectionId) {
  GF_WriteLog(QStringLiteral("[TPipeServer.PipeServerOnConnected] PipeClient ") + QString::number(ConnectionId) +
              QStringLiteral(" has connected."));
  std::lock_guard<std::mutex> lock(_InboundLock);
  // Assigning, rather than just creating the entry, also clears any text left under a reused
  // connection number.
  _Inbound[ConnectionId] = QString();
}

void TPipeServer::PipeServerOnDisconnected(int32_t ConnectionId) {
  GF_WriteLog(QStringLiteral("[TPipeServer.PipeServerOnDisconnected] Client disconnected ") +
              QString::number(ConnectionId));
  {
    std::lock_guard<std::mutex> lock(_InboundLock);
    // An unfinished line goes with its connection. The block ends before RemoveClient, so the
    // inbound lock and the client lock are not held together.
    _Inbound.erase(ConnectionId);
  }
  RemoveClient(ConnectionId);
}

// Text without EOL gathers in the connection's buffer until a piece with EOL completes it; an
// empty line is ignored.
void TPipeServer::PipeServerOnDataIn(int32_t ConnectionId, const QString& Text, bool EOL) {
  QString line;
  {
    std::lock_guard<std::mutex> lock(_InboundLock);
    QString& buffer = _Inbound[ConnectionId];
    if (buffer.size() + Text.size() > kMaxLineLength) {
      // Refused as a whole: the rest of the line up to its end is dropped with it.
      GF_WriteLog(QStringLiteral("%1 refused over-long line conn=%2").arg(kTag).arg(ConnectionId), true);
      buffer.clear();
      return;
    }
    buffer += Text;
    if (!EOL || buffer.isEmpty()) return;
    // Moves the line out and leaves the buffer empty for the next one. Dispatch then runs without
    // the lock, so a handler may call InboundCount.
    line.swap(buffer);
  }
  // An exception from a handler ends the work on this line only and does not reach the pipe's
  // event thread.
  try {
    Dispatch(ConnectionId, line);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("%1 EX %2 conn=%3").arg(kTag, QString::fromUtf8(e.what())).arg(ConnectionId), true);
  } catch (...) {
    GF_WriteLog(QStringLiteral("%1 EX (unknown) conn=%2").arg(kTag).arg(ConnectionId), true);
  }
}

void TPipeServer::Dispatch(int32_t ConnectionId, const QString& Line) {
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  const ordered_json parsed = corvane::protocol::ReadJson<ordered_json>(Line.toStdString(), &why);
  // Valid JSON that is not an object, such as [1] or 5, is refused here too; only excessive
  // nesting gets a reason of its own.
  if (!parsed.is_object()) {
    const QString reason = why == corvane::protocol::TJsonRefusal::TooDeep
                               ? QString::fromStdString(corvane::protocol::JsonRefusalText(why))
                               : QStringLiteral("not a JSON object");
    GF_WriteLog(QStringLiteral("%1 refused: %2 conn=%3").arg(kTag, reason).arg(ConnectionId), true);
    return;
  }
  auto cmd = parsed.find("command");
  // The type is tested first because get<std::string>() throws on anything else, for example
  // {"command":5}.
  if (cmd == parsed.end() || !cmd->is_string()) {
    GF_WriteLog(QStringLiteral("%1 refused: no command conn=%2").arg(kTag).arg(ConnectionId), true);
    return;
  }
  const QString word = QString::fromStdString(cmd->get<std::string>());
  const TPipeCommandRow* row = nullptr;
  std::shared_ptr<const THandler> handler;
  {
    // Only the lookup is locked. The copied shared pointer keeps the handler alive while it runs,
    // and the handler may itself call RegisterCommand.
    std::lock_guard<std::mutex> lock(_CommandsLock);
    const auto found = _Commands.Find(word);
    row = found.Row;
    if (found.Run) handler = *found.Run;
  }
  // A word that is in the table but has no handler registered yet is logged just like an unknown
  // one.
  if (!row || !handler) {
    GF_WriteLog(QStringLiteral("%1 refused unknown command %2 conn=%3").arg(kTag, loggableWord(word)).arg(ConnectionId),
                true);
    return;
  }
  QString refused;
  // Runs before the handler, so handlers check only whether a key is present. The log names the
  // offending key, not its value.
  if (!PipeArgumentsFit(*row, parsed, &refused)) {
    GF_WriteLog(QStringLiteral("%1 refused %2: unexpected field %3 conn=%4")
                    .arg(kTag, word, loggableWord(refused))
                    .arg(ConnectionId),
                true);
    return;
  }
  (*handler)(*this, ConnectionId, parsed);
}

// ---------------------------------------------------------------------------------------
// The commands of the process host. The catalogue's other commands are added by the
// parts of the program that serve them (RegisterCommand).

void TPipeServer::RegisterHostCommands() {
  RegisterCommand(PipeCmd::TERMINATE, [](TPipeServer& s, int32_t, const ordered_json&) {
    GF_WriteLog(QStringLiteral("[PipeServerOnDataIn] TERMINATE RECEIVED "), true);
    // The pause blocks the event thread, so no further line is handled, while the sender thread
    // can still write what is queued.
    QThread::msleep(100);
    s.ExitProcess(0);
  });
  RegisterCommand(PipeCmd::COMMANDLINE, [](TPipeServer& s, int32_t, const ordered_json& l) {
    // A line without the key leaves the earlier answer in place.
    if (has(l, "cmdln")) s._ResultCMD.set(PipeText(l, "cmdln"));
  });
  RegisterCommand(PipeCmd::WAKEUP, [](TPipeServer& s, int32_t, const ordered_json&) {
    GF_WriteLog(kTag + QStringLiteral(" WAKEUP"));
    if (auto form = s.PrimaryForm()) form->BringAppToFront(false);
  });
  RegisterCommand(PipeCmd::PROXYINFO, [](TPipeServer& s, int32_t, const ordered_json& l) {
    if (!has(l, "found")) return;
    // Three outcomes: "1" with a host stores 1, "1" without a host stores -1, and any other value
    // stores 0.
    int32_t found = -1;
    if (PipeText(l, "found") == QLatin1String("1")) {
      if (has(l, "proxy_host")) {
        s._ProxyHost.set(PipeText(l, "proxy_host"));
        found = 1;
      }
      if (has(l, "proxy_port")) s._ProxyPort = toIntOrZero(PipeText(l, "proxy_port"));
    } else {
      found = 0;
    }
    // Stored last, so a thread that reads 1 here finds the host, and the port if one came, already
    // in place.
    s._ProxyFound = found;
  });
  RegisterCommand(PipeCmd::REQMOTCB, [](TPipeServer& s, int32_t, const ordered_json& l) {
    // The peer is stored before the path, so a thread that sees the new path also finds the peer
    // sent with it.
    if (has(l, "peer")) s._idPeer.set(PipeText(l, "peer"));
    if (has(l, "droppath")) s._dropPath.set(PipeText(l, "droppath"));
  });
  RegisterCommand(PipeCmd::WAKEUPNEO, [](TPipeServer& s, int32_t, const ordered_json& l) {
    // REOPEN only adds the balloon; with or without it the window is brought to the front below.
    if (has(l, "op") && PipeText(l, "op") == QLatin1String("REOPEN")) {
      const QString name = GF_GetProgramName();
      GF_ShowTrayIconBalloon(name + QLatin1Char(' ') + GV_VersionText.get(),
                             LF_TradStrParams(QStringLiteral("@1 is already running "), {name}), -1,
                             QStringLiteral("bi_none"));
    }
    GF_WriteLog(kTag + QStringLiteral(" WAKEUPNEO"));
    if (auto form = s.PrimaryForm()) form->BringAppToFront(false);
  });
  RegisterCommand(PipeCmd::WHOIAM, [](TPipeServer& s, int32_t id, const ordered_json& l) {
    if (!has(l, "clienttype")) return;
    CT_ClientType type;
    // An unknown word leaves the connection open but unregistered, so no line can reach it by
    // kind.
    if (!CT_ClientTypeFromWord(PipeText(l, "clienttype"), type)) return;
    // Indexed by the enumeration's value, so the order here must follow the order of
    // CT_ClientType, and a new type needs an entry.
    static const char* const kAddLog[] = {"CHAT", "INBOX", "**PIPE**", "CLIREW", "QXPRINT", "TCT_QXPRPRW"};
    GF_WriteLog(kTag + QStringLiteral("  AddClient ") + QString::fromLatin1(kAddLog[int(type)]));
    // Has to come before the sends below: they look the client up by kind and would find none for
    // a first sibling.
    s.AddClient(id, type);
    if (type == CT_ClientType::TCT_CLIPIPE && s.PrimaryForm()) GF_SetPipeAppTrayIconMenu();
    // A chat window started before the server gave this computer its ID learns it here.
    if (type == CT_ClientType::TCT_Chat) GF_SendOwnIdToChat(GV_IDRemote.get());
    // The file-transfer viewer takes its clipboard sharing from its command line,
    // which the sibling watch may build before this computer's options are read;
    // the order sent when they are read finds no viewer while it is still starting.
    // It learns the sharing of the options read by now here (it sets the peer's
    // text on this computer's clipboard only while sharing).
    if (const auto options = GV_SecurityOptions.get(); type == CT_ClientType::TCT_CLIREW && options)
      GF_SendShareClipboardToFileViewer(options->ShareClipoard);
  });
  RegisterCommand(PipeCmd::CONNTOHOST, [](TPipeServer& s, int32_t, const ordered_json& l) {
    // Each value is replaced only when its key is present, so a line with one key is combined with
    // the value stored earlier.
    if (has(l, "idremote")) GV_AutoConnectID.set(PipeText(l, "idremote"));
    if (has(l, "password")) GV_AutoConnectPassword.set(PipeText(l, "password"));
    const QString id = GV_AutoConnectID.get();
    const QString pwd = GV_AutoConnectPassword.get();
    GF_WriteLog(kTag + QStringLiteral(" CONNTOHOST ") + id);
    auto form = s.PrimaryForm();
    // With either value empty, or no window, nothing starts, but the values stored above remain.
    // The log line before this carries the ID and leaves out the password.
    if (id.isEmpty() || pwd.isEmpty() || !form) return;
    GV_AutoConnectPassword2.set(pwd);
    // A link handed over: the window asks the person
    // before anything connects.
    form->CheckAndGetAutomaticConnect();
  });
  // Runs after the registrations above, so a word registered again there would replace its
  // handler.
  RegisterCatalogueCommands();
}
