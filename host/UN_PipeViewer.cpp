/*
 * Keeps the main program's end of one viewer's pipe, from the first connection attempt to the
 * viewer's removal from the list. StartConnecting queues a worker task that builds the greeting,
 * tries the pipe until it opens or time runs out, writes the greeting, then the peer messages that
 * waited, and opens the link to later ones. Text from the viewer is gathered in DataIn and handled
 * line by line on the same worker; a closed pipe queues its clean-up behind those lines. The link
 * state decides whether Relay stores, writes or refuses a message. Where both locks are needed,
 * _relayLock is taken before _lock, and new code must keep that order.
 */
#include "UN_PipeViewer.h"
#include "QXTCPipeCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <exception>
#include <thread>

#include "LocalPipe.h"
#include "Processes.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Ini.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeServer.h"
#include "UN_RestThread.h"

using nlohmann::ordered_json;

namespace {

// QString holds UTF-16, while the JSON library expects UTF-8 in a std::string; toStdString makes
// that conversion.
std::string u8(const QString& s) { return s.toStdString(); }
// Relays that may wait for the connection; the rest are dropped and logged.
constexpr size_t kMaxWaitingRelays = 4096;

}  // namespace

// ---------------------------------------------------------------------------------------
// TOrderedWorker

TOrderedWorker::TOrderedWorker()
    : _queue(QStringLiteral("TPipeViewer.Worker"), [](const QString& Line) { GF_WriteLog(Line, true); }) {}

// What is still queued is dropped; the task in hand completes.
TOrderedWorker::~TOrderedWorker() { _queue.Close(TOrderedQueue::TClose::Drop); }

void TOrderedWorker::Post(std::function<void()> Task) { _queue.Post(std::move(Task)); }

bool TOrderedWorker::OnWorker() const { return _queue.IsWorkerThread(); }

size_t TOrderedWorker::Pending() const { return _queue.Pending(); }

// ---------------------------------------------------------------------------------------
// Helpers

TViewerSeams GF_DefaultViewerSeams() {
  // The functions set here read their globals when they are called, so later changes are seen; the
  // ini path is fixed now. LanguageDomain stays unset, and BuildHello then sends an empty domain.
  TViewerSeams s;
  s.RunRest = [](TRestThread& t) { return t.RunAndWait(); };
  s.RestIceServers = [] { return RequestIceServersToServer(); };
  s.ProgramIceServers = [] { return ProgramIceServers(); };
  s.IceIniFile = GV_AppPath + QStringLiteral("ICEServers.ini");
  // The language list is the main window's: the window gives the viewer list its domain.
  // The password this computer accepts now (kept guarded for every thread).
  s.HostPassword = [] { return GV_TemporaryPassword.get(); };
  // Gives false both when there is no pipe server and when the server could not hand the line
  // over.
  s.ToSibling = [](CT_ClientType type, const QString& line) {
    auto server = PipeServer.get();
    return server && server->SendMSgToClient(type, line);
  };
  s.ProcessRuns = [](uint32_t pid) { return corvane::platform::processExists(pid); };
  return s;
}

QString GF_VideoQualityText(TQXTCVideoQualty Quality) {
  switch (Quality) {
    case TQXTCVideoQualty::VQ_Poor: return QStringLiteral("VQ_Poor");
    case TQXTCVideoQualty::VQ_Lower: return QStringLiteral("VQ_Lower");
    case TQXTCVideoQualty::VQ_Medium: return QStringLiteral("VQ_Medium");
    case TQXTCVideoQualty::VQ_Highest: return QStringLiteral("VQ_Highest");
    // VQ_NONE, the value a new viewer starts with, ends here and gives an empty text.
    default: return QString();
  }
}

// Compares with the ASCII digits, so digits of other scripts fail: "123456789" passes, "12345678"
// fails on its length and "12345678a" on its last character.
bool GF_IsNineDigitID(const QString& Text) {
  if (Text.size() != 9) return false;
  for (QChar c : Text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// Process 4242 gives "desktopviewerpipe4242". The viewer builds the same name from its own process
// id, so both ends must change together.
QString TPipeViewer::PipeNameOf(uint32_t Pid) { return QStringLiteral("desktopviewerpipe") + QString::number(Pid); }

// ---------------------------------------------------------------------------------------
// TPipeViewer

TPipeViewer::TPipeViewer(const QString& IDRemoteHost, const QString& DBPath, IRemoteMainFormWeak PrimaryForm,
                         uint64_t MHandle, TViewerSeams Seams)
    : _IDHost(IDRemoteHost),
      _pathDB(DBPath),
      _MHandle(MHandle),
      _PrimaryForm(std::move(PrimaryForm)),
      _seams(std::move(Seams)),
      _client(std::make_unique<corvane::platform::PipeClient>()),
      _worker(std::make_unique<TOrderedWorker>()) {}

TPipeViewer::~TPipeViewer() {
  _linkState = TLinkState::Closed;
  // The worker first: a task in hand may still use the client.
  _worker.reset();
  _client.reset();
}

// Null once the main window is gone, so the result must be tested before use and held for as long
// as it is used.
std::shared_ptr<IRemoteMainForm> TPipeViewer::Form() const { return _PrimaryForm.lock(); }

// Returns a copy made under the lock, because another thread may be replacing the text at the same
// moment.
QString TPipeViewer::GuidHost() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _guid_host;
}
void TPipeViewer::SetGuidHost(const QString& Guid) {
  std::lock_guard<std::mutex> lock(_lock);
  _guid_host = Guid;
}
QString TPipeViewer::IdStats() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _id_stats;
}

// An empty function puts the pipe back as the target of the lines.
void TPipeViewer::SetWriter(std::function<bool(const QString&)> Writer) {
  std::lock_guard<std::mutex> lock(_writerLock);
  _writer = std::move(Writer);
}

// With a replaced writer there is no pipe to ask, so the link state answers. With the real pipe
// this can be true before the greeting has been written, while relays are still being held back.
bool TPipeViewer::IsConnected() const {
  std::function<bool(const QString&)> writer;
  {
    std::lock_guard<std::mutex> lock(_writerLock);
    writer = _writer;
  }
  return writer ? _linkState.load() == TLinkState::Ready : _client && _client->isConnected();
}

// A process id of 0 means none has been set yet, which does not count as ended.
bool TPipeViewer::ProcessEnded() const {
  const uint32_t pid = _pid.load();
  return pid != 0 && _seams.ProcessRuns && !_seams.ProcessRuns(pid);
}

bool TPipeViewer::Gone() const { return _linkState.load() == TLinkState::Closed || ProcessEnded(); }

// The queued task holds the viewer weakly, so waiting work does not keep it alive; the reference
// taken inside keeps it alive while the task runs. A viewer freed meanwhile has its task skipped.
// The object must be owned by a shared_ptr, or weak_from_this is empty and no task would run.
void TPipeViewer::Post(std::function<void(TPipeViewer& Self)> Task) {
  std::weak_ptr<TPipeViewer> weak = weak_from_this();
  _worker->Post([weak, Task = std::move(Task)] {
    if (auto self = weak.lock()) Task(*self);
  });
}

// Polls every 2 ms. Called from a task on the worker it could not succeed, because the running
// task itself counts as pending.
bool TPipeViewer::WaitIdle(int TimeoutMs) const {
  QElapsedTimer t;
  t.start();
  while (_worker->Pending() != 0) {
    if (t.elapsed() > TimeoutMs) return false;
    QThread::msleep(2);
  }
  return true;
}

bool TPipeViewer::WriteOrFail(const QString& Line) {
  std::function<bool(const QString&)> writer;
  {
    std::lock_guard<std::mutex> lock(_writerLock);
    // Copied so that the call happens without the lock: a slow writer then does not hold up
    // IsConnected or SetWriter.
    writer = _writer;
  }
  if (writer) return writer(Line);
  return _client->sendLine(Line, 5000);
}

// An empty line is refused here and reported as not written.
bool TPipeViewer::SendLine(const QString& Line) { return !Line.isEmpty() && WriteOrFail(Line); }

bool TPipeViewer::TryToConnect() {
  // An exception while connecting counts as a failed attempt, so the loop in StartConnecting can
  // try again.
  return UN_Attempt(
      [&] {
        if (_client->isConnected()) return false;
        std::weak_ptr<TPipeViewer> weak = weak_from_this();
        // The handlers hold the viewer weakly: it owns the client, and a strong reference stored
        // in the client would form a cycle that keeps both alive.
        corvane::platform::PipeClient::Handlers h;
        h.onLine = [weak](const QString& line) {
          if (auto self = weak.lock()) self->DataIn(line, true);
        };
        h.onDisconnected = [weak] {
          if (auto self = weak.lock()) self->DoOnDisconnected();
        };
        _client->connect(PipeNameOf(_pid.load()), std::max(1, _seams.ConnectStepMs), h);
        return _client->isConnected();
      },
      [](const std::exception&) { return false; });
}

void TPipeViewer::StartConnecting() {
  TLinkState expected = TLinkState::Idle;
  // Lets one caller through: a second call finds the state changed and returns, and a closed link
  // is not opened again.
  if (!_linkState.compare_exchange_strong(expected, TLinkState::Connecting)) return;
  Post([](TPipeViewer& self) {
    bool connected = false;
    {
      std::lock_guard<std::mutex> lock(self._writerLock);
      connected = bool(self._writer);  // a test writer stands for a connected pipe
    }
    // The greeting's settings are read while the viewer starts up, not after it answered.
    const QString hello = self.PrepareHello();
    QElapsedTimer t;
    t.start();
    bool ended = false;
    // A pipe that closes right after opening may set the state to Closed, which also ends this
    // loop.
    while (!connected && self._linkState.load() == TLinkState::Connecting) {
      connected = self.TryToConnect();
      ended = !connected && self.ProcessEnded();
      // The time is checked after an attempt, so at least one is made even with a bound of 0.
      if (connected || ended || t.elapsed() >= self._seams.ConnectBoundMs) break;
      // Pauses for a quarter of the step: the default 200 gives 50 ms, and a step below 4 gives no
      // pause.
      QThread::msleep(uint32_t(std::max(1, self._seams.ConnectStepMs) / 4));
    }
    if (!connected) {
      GF_WriteLog((ended ? QStringLiteral("[TPipeViewer.TryToConnect] the viewer ended before its pipe opened ")
                         : QStringLiteral("[TPipeViewer.TryToConnect] not connected in %1 ms ").arg(self._seams.ConnectBoundMs)) +
                      self._IDHost,
                  true);
      // Held until the state is Closed, so that Relay cannot add a message to the list after it
      // has been cleared.
      std::lock_guard<std::mutex> lock(self._lock);
      if (!self._waitingRelays.empty())
        GF_WriteLog(QStringLiteral("[TPipeViewer.TryToConnect] dropped %1 peer messages").arg(self._waitingRelays.size()),
                    true);
      self._waitingRelays.clear();
      // If DoOnDisconnected closed the link first, the exchange fails and LeaveList is not called
      // here, since that path queues its own removal.
      TLinkState c = TLinkState::Connecting;
      // A viewer whose pipe never opened is no viewer: its host is connected to anew.
      if (self._linkState.compare_exchange_strong(c, TLinkState::Closed)) self.LeaveList();
      return;
    }
    // The state is still Connecting while the greeting is written, so a relay arriving now joins
    // the waiting list and cannot overtake it.
    self.DoOnConnected(hello);
    // The relays that waited go first, then the link is open to the others.
    std::lock_guard<std::mutex> order(self._relayLock);
    std::vector<QString> waiting;
    {
      std::lock_guard<std::mutex> lock(self._lock);
      // The list is taken and the link opened under one lock, so no message is left behind in
      // between. A relay that comes now blocks on _relayLock until the waiting ones are written.
      waiting.swap(self._waitingRelays);
      TLinkState c = TLinkState::Connecting;
      // Exchanged instead of assigned, so that a link closed in the meantime stays closed.
      self._linkState.compare_exchange_strong(c, TLinkState::Ready);
    }
    for (const QString& line : waiting) self.WriteOrFail(line);
  });
}

// Holds _relayLock through the write, so messages from several threads go out one at a time in the
// order they got the lock. _lock covers just the state and the list and is released before
// writing, so a slow pipe does not block the getters or DataIn.
bool TPipeViewer::Relay(const QString& PeerMessage) {
  std::lock_guard<std::mutex> order(_relayLock);
  {
    std::lock_guard<std::mutex> lock(_lock);
    switch (_linkState.load()) {
      case TLinkState::Idle:
      case TLinkState::Connecting:
        // With 4096 messages waiting, the next one is refused with false; those already stored are
        // kept.
        if (_waitingRelays.size() >= kMaxWaitingRelays) return false;
        _waitingRelays.push_back(PeerMessage);
        return true;
      case TLinkState::Ready:
        break;
      case TLinkState::Closed:
        return false;
    }
  }
  return WriteOrFail(PeerMessage);
}

// The lines below are built whole: GF_PipeJson replaces text it cannot encode, it never raises.
bool TPipeViewer::SendShow() { return WriteOrFail(GF_PipeJson({{"command", PipeCmd::GOFOGRD}})); }

bool TPipeViewer::SendAddedToAddressBook() { return WriteOrFail(GF_PipeJson({{"command", PipeCmd::TABADD}})); }

bool TPipeViewer::SendDiscconectAndClose() { return WriteOrFail(GF_PipeJson({{"command", PipeCmd::DISEXT}})); }

bool TPipeViewer::SendElevationRefused(const QString& Word) {
  return WriteOrFail(GF_PipeJson({{"command", PipeCmd::AUTOELEVATE}, {"refused", u8(Word)}}));
}

// Runs on the worker because the REST call blocks. Does nothing once the password was refused or
// the session has ended, so repeated refusals by the server do not tell the viewer twice.
void TPipeViewer::CheckPasswordAfterRefusal() {
  Post([](TPipeViewer& self) {
    if (self._passwordRefused.load() || !self.SessionOpen()) return;
    QString digest;
    {
      std::lock_guard<std::mutex> lock(self._lock);
      digest = self._hostPasswordDigest;
    }
    // Empty until BuildHello has stored the password; there is nothing to check before that.
    if (digest.isEmpty()) return;
    // The host's place and password, as CONNECT asks for them: a host that is only away still
    // takes the password, one that came back with a new password does not ("HNOTF").
    TRestThread t(CT_TThreadOperation::oWhereIsHost);
    t._id_target_remote = self._IDHost;
    t._pwd_target_remote = digest;
    t._remote_guid = GV_GuidRemote.get();
    // Marks the password as already hashed, the same mark BuildHello looks for in the connection
    // parameters.
    t._hashed_password = QStringLiteral("1");
    self._seams.RunRest(t);
    // Any other result, a failed request included, leaves the session as it is: just this answer
    // proves that the password no longer fits.
    if (t._errID != QLatin1String("HNOTF")) return;
    self._passwordRefused = true;
    GF_WriteLog(QStringLiteral("[TPipeViewer] the host ") + self._IDHost +
                    QStringLiteral(" no longer takes the password of the session: the viewer stops asking for it"),
                true);
    self.WriteOrFail(GF_PipeJson({{"command", PipeCmd::Answer}, {"refused", "PASSWORD"}}));
  });
}

// The size travels as decimal text, not as a JSON number: 1048576 is sent as "1048576".
bool TPipeViewer::SendReceiveFileAndSendToCliboard(const QString& namefile, int64_t filesize) {
  return WriteOrFail(
      GF_PipeJson({{"command", PipeCmd::RECLFI}, {"namefile", u8(namefile)}, {"filesize", std::to_string(filesize)}}));
}

// Picks one source, in order: the ini file, the REST list, the program's own servers. An ini file
// that exists wins even when it yields no servers; the program's list steps in when the REST list
// is empty.
TIceServerList TPipeViewer::IceServersForViewer() {
  if (!_seams.IceIniFile.isEmpty() && IniFileExists(_seams.IceIniFile)) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.KOLT_LoadIceServers] load from personalized file "));
    TIceServerList list = LoadIceServersFromIni(_seams.IceIniFile);
    // Servers from the personalized file therefore reach the viewer with an empty Id.
    for (auto& [key, server] : list) server.id.clear();
    return list;
  }
  TIceServerList list = _seams.RestIceServers ? _seams.RestIceServers() : TIceServerList{};
  if (list.empty() && _seams.ProgramIceServers) list = _seams.ProgramIceServers();
  return list;
}

QString TPipeViewer::BuildHello() {
  // The relay list is asked of the server while this user's settings are read: opening the
  // encrypted database and the server's answer take about as long each, and the viewer, which
  // is ready well before both, waits for the longer of the two only.
  TIceServerList servers;
  // Carries an exception from the helper thread to this one, where it is thrown again after the
  // join. PrepareHello then logs it and the viewer gets no greeting.
  std::exception_ptr notAsked;
  TOwnedThread ask(QStringLiteral("TPipeViewer.IceServers"), [this, &servers, &notAsked] {
    try {
      servers = IceServersForViewer();
    } catch (...) {
      notAsked = std::current_exception();
    }
  });
  // Settings of this user, read with a database object of this thread.
  QString hostLastDir, lastPath, customRecording;
  // These defaults stay when the database does not open: the greeting is still sent, with empty
  // folders and these switches off.
  bool promptForNote = false, autoRec = false, fitToWindow = false, confirmClosing = false, openGL = false;
  {
    TDBUser db(_pathDB);
    if (db.ConnectDBNoCreate().isEmpty() && db.Connected()) {
      hostLastDir = db.GetHostConfigValueS(_IDHost, QStringLiteral("BrowserLastDirectiory"));
      lastPath = db.GetConfigValueS(QStringLiteral("BrowserLastDirectiory"));
      customRecording = db.GetConfigValueS(QStringLiteral("CustomRecordingPath"));
      // Each switch through its own rule: a switch that is on unless "0" reads on while never saved.
      const auto on = [&](const char* key) { return CK_ReadFlag(db, QString::fromLatin1(key)); };
      promptForNote = on("PromptForNote");
      autoRec = on("AllowAutoRec");
      fitToWindow = on("FitToWindowsAtConnection");
      confirmClosing = on("ConfirmClosingControlWindow");
      openGL = on("EnableOpenGL");
    }
  }
  // The helper writes servers and notAsked without a lock, so neither may be read before this
  // join.
  ask.Join();
  if (notAsked) std::rethrow_exception(notAsked);
  const TNewConnectionParam conn = GV_NewConnectionParam.get();
  const CT_ComputerInfo info = GV_ComputerInfo.get();

  TPipeHello hello;
  // A password marked "1" is already a digest and is passed on as it stands; hashing it again
  // would give a value that no longer matches. Any other is hashed here.
  hello.HostPassword = conn.Hashed_Password == QLatin1String("1") ? conn.Password : SHA256Hex(conn.Password);
  {
    std::lock_guard<std::mutex> lock(_lock);
    // Kept so that CheckPasswordAfterRefusal can later test the very password this session was
    // opened with, even if the global connection parameters have changed since.
    _hostPasswordDigest = hello.HostPassword;
  }
  hello.MHandle = _MHandle;
  hello.ThumbnailWidth = GV_HistoryThumbWidth.load();
  hello.ThumbnailHeight = GV_HistoryThumbHeight.load();
  hello.Language = GV_sCurrentLanguageName;
  hello.DbUserPath = _pathDB;
  hello.VideoQuality = GF_VideoQualityText(_VideoQuality.load());
  hello.ComputerName = GV_ComputerName.get();
  hello.ComputerDescr = GV_ComputerDescr.get();
  hello.OrganizationName = GV_CompanyNameOrganization.get();
  hello.VersionRemote = GV_VersionText.get();
  hello.IpLan = info.IpLan;
  hello.Ip = info.Ip;
  hello.HostLastDirectory = hostLastDir;
  // The user's own recording folder goes first; the program's folder is used when none is saved.
  hello.RecordingPath = customRecording.isEmpty() ? GV_VideoPath : customRecording;
  hello.LocalSnapshotsPath = GV_SnapshotsPath;
  hello.LastPath = lastPath;
  hello.OperatorToken = GV_OperatorInfo.get().sToken;
  hello.PromptForNote = promptForNote;
  hello.AutoRecordingSession = autoRec;
  hello.FitToWindowAtConnection = fitToWindow;
  hello.ConfirmClosing = confirmClosing;
  hello.DomainBasedOnLanguageName = _seams.LanguageDomain ? _seams.LanguageDomain() : QString();
  hello.IsNotElevated = _IsNotElevated.load();
  hello.SystemAudioEnabled = _SystemAudioEnabled.load();
  // Otherwise Rendering keeps the default of TPipeHello.
  if (openGL) hello.Rendering = QStringLiteral("RenderOpenGL");
  for (const auto& [key, s] : servers) {
    // The credentials travel scrambled; a server without a user name has none.
    const bool withUser = !s.username.isEmpty();
    TPipeIceServer server;
    server.Id = s.id;
    server.URL = s.URL;
    server.Username = withUser ? ScrambleToHex(s.username) : QString();
    server.Password = withUser ? ScrambleToHex(s.password) : QString();
    server.Port = s.port;
    server.Type = s.TType;
    server.Trasport = s.Trasport;
    hello.Servers.push_back(std::move(server));
  }
  return PipeLine(hello.Encode());
}

// Turns a failure into an empty text, which DoOnConnected does not write. The connection goes on
// all the same, and relays are still passed to the viewer.
QString TPipeViewer::PrepareHello() {
  return UN_Attempt([&] { return BuildHello(); },
                    [](const std::exception& e) {
                      GF_WriteLog(QStringLiteral("[TPipeViewer.DoOnConnected] EX: ") + QString::fromUtf8(e.what()),
                                  true);
                      return QString();
                    });
}

void TPipeViewer::DoOnConnected(const QString& Hello) {
  // Without its settings the viewer gets no greeting; a hello is never empty.
  if (!Hello.isEmpty()) WriteOrFail(Hello);
}

void TPipeViewer::DoOnDisconnected() {
  GF_WriteLog(QStringLiteral("[TPipeViewer.DoOnDisconnected] "));
  {
    // State and list change together, so a Relay running at the same time either has its message
    // cleared here or sees Closed and returns false.
    std::lock_guard<std::mutex> lock(_lock);
    _linkState = TLinkState::Closed;
    _waitingRelays.clear();
  }
  // After every line the viewer sent before it closed (a statistics id among them).
  Post([](TPipeViewer& self) {
    // Without an id there is no statistics record to end on the server; the viewer leaves the list
    // either way.
    if (!self.IdStats().isEmpty()) {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DoOnDisconnected] DoCloseConnectionStats"));
      self.DoCloseConnectionStats();
    } else {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DoOnDisconnected] _id_stats void"));
    }
    self.LeaveList();
  });
}

// The task takes copies of the form, host id and delay instead of this object, which may already
// be gone when the delay has passed. If the main window is gone too, nothing is left to do.
void TPipeViewer::LeaveList() {
  // The removal frees this object: from a thread of the kit that holds it only weakly.
  UN_StartKitTask(QStringLiteral("TPipeViewer.RemovePipeViewer"),
                  [form = _PrimaryForm, id = _IDHost, delay = _seams.RemoveDelayMs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    if (auto f = form.lock()) f->RemovePipeViewer(id);
                  });
}

// The worker waits here for the server. The result is not looked at, so a failed request is not
// repeated and the removal still follows.
void TPipeViewer::DoCloseConnectionStats() {
  UN_Guard(QStringLiteral("TPipeViewer.DoCloseConnectionStats"), [&] {
    TRestThread t(CT_TThreadOperation::oEndStat);
    t._id_stats = IdStats();
    _seams.RunRest(t);
  });
}

// Joins pieces until a line end comes: "AB" without one and then "CD" with one gives the single
// line "ABCD". The pipe's reader does no more than this, so slow requests do not hold it up.
void TPipeViewer::DataIn(const QString& Text, bool EOL) {
  QString line;
  {
    std::lock_guard<std::mutex> lock(_lock);
    _completeMSG += Text;
    if (!EOL) return;
    // Takes the whole line and leaves the buffer empty for the next one in a single step under the
    // lock.
    line.swap(_completeMSG);
  }
  // A line end with no text before it is dropped.
  if (line.isEmpty()) return;
  Post([line](TPipeViewer& self) { self.HandleLine(line); });
}
