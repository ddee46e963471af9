/*
 * Runs the life of one TLS websocket as a small state machine on flags and time stamps.
 * StartSocketConnection checks the engine hook and the endpoint, Open builds a socket, and the
 * socket's signals lead to WebSocketConnect, WebSocketMessage and WebSocketDisconnect, which
 * update that shared state. NextDeadlineMs turns the state into one wake-up, ArmTimer sets it, and
 * Tick lets CheckDeadlines act on whatever is due. A failed or lost connection goes through
 * ScheduleAttempt, whose planned time leads back to Open. The endpoint has to be set before the
 * start, because the start validates it.
 */
#include "UN_SignallingConnection.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <limits>
#include <utility>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

// Collects the whole list into four flags before choosing, so the order of the errors does not
// matter: a name mismatch followed by an expired certificate gives the text about dates. An empty
// list gives an empty string, which SetProblem takes as no problem.
QString SC_CertificateProblem(const QList<QSslError>& Errors, const QString& Host, int Port) {
  const QStringList where{Host, QString::number(Port)};
  bool untrusted = false, dates = false, name = false, other = false;
  for (const QSslError& e : Errors) {
    switch (e.error()) {
      case QSslError::NoError: break;
      case QSslError::UnableToGetIssuerCertificate:
      case QSslError::UnableToGetLocalIssuerCertificate:
      case QSslError::UnableToVerifyFirstCertificate:
      case QSslError::SelfSignedCertificate:
      case QSslError::SelfSignedCertificateInChain:
      case QSslError::CertificateUntrusted:
      case QSslError::CertificateRejected:
      case QSslError::CertificateSignatureFailed:
      case QSslError::UnableToDecryptCertificateSignature:
      case QSslError::InvalidCaCertificate:
      case QSslError::AuthorityIssuerSerialNumberMismatch:
      case QSslError::SubjectIssuerMismatch: untrusted = true; break;
      case QSslError::CertificateExpired:
      case QSslError::CertificateNotYetValid:
      case QSslError::InvalidNotBeforeField:
      case QSslError::InvalidNotAfterField: dates = true; break;
      case QSslError::HostNameMismatch: name = true; break;
      default: other = true; break;
    }
  }
  // The first cause a person can act on: a CA that is not the server's, then the dates, then
  // the name.
  if (untrusted)
    return LF_TradStrParams("Cannot connect to @1: @2: the server's certificate is not trusted (wrong or outdated CA file)",
                            where);
  if (dates)
    return LF_TradStrParams("Cannot connect to @1: @2: the server's certificate has expired or is not valid yet", where);
  if (name)
    return LF_TradStrParams("Cannot connect to @1: @2: the server's certificate is for another name", where);
  if (other)
    return LF_TradStrParams("Cannot connect to @1: @2: the server's certificate was refused", where);
  return QString();
}

TSignallingConnection::TSignallingConnection(std::shared_ptr<corvane::platform::Clock> Clock, Hooks H,
                                             QObject* Parent)
    : QObject(Parent), clock_(std::move(Clock)), hooks_(std::move(H)) {
  // A null clock is replaced here because the other methods use clock_ without a check.
  if (!clock_) clock_ = corvane::platform::systemClock();
  // One wake-up per deadline: precise, so that it does not come early and need another.
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TSignallingConnection::Tick);
}

TSignallingConnection::~TSignallingConnection() {
  timer_.stop();
  if (socket_) {
    // Disconnected before the abort: the abort changes the socket's state, and that signal would
    // otherwise run WebSocketDisconnect, with its hooks and signals, on an object being destroyed.
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
  }
}

void TSignallingConnection::SetManualTick(bool Manual) {
  manualTick_ = Manual;
  if (Manual) timer_.stop();
  else ArmTimer();
}

// The time-outs carry + 1 because CheckDeadlines compares them with >, while the heartbeat uses
// >=. An open started at 1000 is due at 6001, the first time at which more than 5000 ms have
// passed; a heartbeat last sent at 1000 is due at exactly 16000. A change to either method needs
// the same change in the other, or the timer wakes too early or too late.
qint64 TSignallingConnection::NextDeadlineMs(qint64 Now) const {
  // The same conditions as CheckDeadlines, each as the first time at which it holds.
  if (socket_ && opening_ && !connectedNow_) return openStartedMs_ + kConnectTimeoutMs + 1;
  if (IsConnected()) {
    qint64 next = pingSentMs_ != 0 ? pingSentMs_ + kHeartbeatTimeoutMs + 1 : lastHeartbeatMs_ + kHeartbeatMs;
    // A pending login can only bring the wake-up forward; it does not push back the heartbeat or
    // its time-out.
    if (loginPending_) next = std::min(next, Now + kTickMs);
    return next;
  }
  if (!opening_ && watchdogEnabled_ && nextAttemptMs_ != 0) return nextAttemptMs_;
  return 0;
}

// An overdue deadline gives a negative wait, which is raised to MinMs. With due 6001 and now 6050
// the wait is -49, so it becomes 0 by default and 100 when called from Tick. The upper limit is
// there because QTimer takes an int.
void TSignallingConnection::ArmTimer(int MinMs) {
  if (manualTick_) return;
  const qint64 now = clock_->steadyMs();
  const qint64 due = NextDeadlineMs(now);
  if (due == 0) {
    timer_.stop();
    return;
  }
  timer_.start(int(std::clamp<qint64>(due - now, MinMs, std::numeric_limits<int>::max())));
}

// Only stores the endpoint: a live socket keeps its old address, and the next Open reads the new
// one. RestartSocketConnection is the path that also validates it.
void TSignallingConnection::SetEndpoint(const TSignalEndpoint& E) { endpoint_ = E; }

bool TSignallingConnection::IsConnected() const { return socket_ && connectedNow_; }

void TSignallingConnection::StartSocketConnection() {
  // An unset hook counts as a usable engine.
  const bool usable = !hooks_.EngineUsable || hooks_.EngineUsable();
  if (!usable) {
    if (hooks_.UpdateAppState) hooks_.UpdateAppState(CT_TClientState::DLLProblem);
    GF_WriteLog("[TPrimaryForm.StartSocketConnection] - DLL problem ");
    // A library that failed to load once may load later (a file still being put in place):
    // check again on the watchdog's schedule.
    engineRetry_ = true;
    // Must be set before ScheduleAttempt, which plans nothing while the watchdog is disabled.
    watchdogEnabled_ = true;
    ScheduleAttempt();
    return;
  }
  engineRetry_ = false;
  GF_WriteLog("[TPrimaryForm.StartSocketConnection] - InitializeWebSocketclientConnection ");
  if (!InitializeWebSocketclientConnection()) {
    // An unconfigured client is not started: the error is reported and a new endpoint
    // (RestartSocketConnection) tries again.
    watchdogEnabled_ = false;
    nextAttemptMs_ = 0;
    ArmTimer();
    return;
  }
  watchdogEnabled_ = true;
  Open();
}

bool TSignallingConnection::InitializeWebSocketclientConnection() {
  GF_WriteLog("[TPrimaryForm.InitializeWebSocketclientConnection] " + endpoint_.Host);
  // Cleared first, so that after a rejected endpoint Open returns without creating a socket.
  configured_ = false;
  QString why;
  if (endpoint_.Host.trimmed().isEmpty()) why = "no host";
  else if (endpoint_.Port <= 0 || endpoint_.Port > 65535) why = "port out of range";
  else if (!endpoint_.CaFile.isEmpty() && QSslCertificate::fromPath(endpoint_.CaFile).isEmpty())
    why = "no certificate in the CA file " + endpoint_.CaFile;
  if (!why.isEmpty()) {
    configError_ = true;
    GF_WriteLog("[InitializeWebSocketclientConnection] EX " + why, true);
    emit configurationFailed(why);
    return false;
  }
  configError_ = false;
  configured_ = true;
  // An accepted endpoint starts with a fresh attempt count and the shortest interval, whatever the
  // previous endpoint had reached.
  ResetWatchdog();
  return true;
}

void TSignallingConnection::Open() {
  if (!configured_) return;
  if (socket_) {
    // Cut off before the abort, so that the end of the old socket does not run the disconnect path
    // while its replacement is being set up.
    socket_->disconnect(this);
    socket_->abort();
    // The work on one of its texts can run a nested event loop (a modal box) in which this
    // replacement happens: a socket whose signal is still on the stack is deleted only once
    // that work has returned, not by the nested loop.
    if (textsInWork_ > 0) retired_.push_back(socket_);
    else socket_->deleteLater();
  }
  auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socket_ = s;
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  // The sslErrors handler below only reports and does not ignore errors, so a certificate that
  // fails the check ends the handshake.
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  conf.setProtocol(QSsl::TlsV1_2OrLater);
  if (!endpoint_.CaFile.isEmpty()) conf.addCaCertificates(QSslCertificate::fromPath(endpoint_.CaFile));
  s->setSslConfiguration(conf);
  if (endpoint_.ProxyEnabled)
    s->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, endpoint_.ProxyHost, quint16(endpoint_.ProxyPort),
                              endpoint_.ProxyUser, endpoint_.ProxyPassword));
  else
    s->setProxy(QNetworkProxy::NoProxy);

  // Each handler compares its captured socket with socket_, so a late signal from a replaced
  // socket cannot change the state of the current one.
  connect(s, &QWebSocket::connected, this, [this, s] {
    if (s == socket_) WebSocketConnect();
  });
  connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) {
    if (s != socket_) return;
    // A counter and not a flag, since a nested event loop can deliver a further text while the
    // first is still in work. The count then goes 1, 2, 1, 0, and the retired sockets are released
    // only at 0, when no text handler is left on the stack.
    ++textsInWork_;
    WebSocketMessage(t);
    if (--textsInWork_ == 0)
      for (const QPointer<QWebSocket>& old : std::exchange(retired_, {}))
        if (old) old->deleteLater();
  });
  // This one signal covers both a failed attempt and the end of an open connection.
  // WebSocketDisconnect clears opening_, so the same end is not handled twice.
  connect(s, &QWebSocket::stateChanged, this, [this, s](QAbstractSocket::SocketState st) {
    if (s == socket_ && st == QAbstractSocket::UnconnectedState && opening_) WebSocketDisconnect(s->closeCode());
  });
  connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, s](QAbstractSocket::SocketError e) {
    if (s != socket_) return;
    GF_WriteLog("[WebSocketError]: " + s->errorString(), true);
    // Another failure than the certificate's (the server is away): the certificate's words
    // no longer say why.
    if (e != QAbstractSocket::SslHandshakeFailedError) SetProblem(QString());
  });
  connect(s, &QWebSocket::sslErrors, this, [this, s](const QList<QSslError>& errors) {
    if (s != socket_) return;
    QStringList texts;
    for (const auto& e : errors) texts << e.errorString();
    GF_WriteLog("[WebSocketError]: " + texts.join("; "), true);
    // The handshake error that follows is the one the error handler exempts, so this text stays
    // until a different failure or a successful connection clears it.
    SetProblem(SC_CertificateProblem(errors, endpoint_.Host, endpoint_.Port));
  });
  connect(s, &QWebSocket::pong, this, [this, s](quint64, const QByteArray&) {
    if (s != socket_) return;
    // Ends the answer's deadline. The next heartbeat is counted from when the last ping was sent,
    // not from this answer.
    pingSentMs_ = 0;
    ArmTimer();
  });

  QUrl url;
  url.setScheme("wss");
  url.setHost(endpoint_.Host);
  url.setPort(endpoint_.Port);
  // QUrl needs a leading slash in a path that follows a host, so "a/b" becomes "/a/b".
  url.setPath(endpoint_.Path.startsWith('/') ? endpoint_.Path : "/" + endpoint_.Path);
  // All of this is set before open(), because the stateChanged handler ignores an end that comes
  // while opening_ is false, and the connect time-out is counted from openStartedMs_.
  opening_ = true;
  connectedNow_ = false;
  openStartedMs_ = clock_->steadyMs();
  nextAttemptMs_ = 0;
  ArmTimer();
  s->open(url);
}

void TSignallingConnection::SetProblem(const QString& Text) {
  // Attempts that keep failing for the same reason raise the signal only once.
  if (Text == problem_) return;
  problem_ = Text;
  if (!Text.isEmpty()) GF_WriteLog("[WebSocketError] shown: " + Text, true);
  emit problemChanged(Text);
}

// The stamp set here puts the first heartbeat 15 s after connecting, and each connection gets its
// own count of login retries. The timer still holds the connect deadline at this point; SendLogin
// arms it anew when it returns. Listeners of socketConnected run before the login is written.
void TSignallingConnection::WebSocketConnect() {
  SetProblem(QString());
  disconnected_ = false;
  connectedNow_ = true;
  ++connectCount_;
  lastHeartbeatMs_ = clock_->steadyMs();
  pingSentMs_ = 0;
  loginRetries_ = 0;
  emit socketConnected();
  SendLogin();
}

void TSignallingConnection::SendLogin() {
  // Arms the timer on every way out of the method, after loginPending_ has its final value.
  struct Rearm {
    TSignallingConnection* c;
    ~Rearm() { c->ArmTimer(); }
  } rearm{this};
  loginPending_ = false;
  const QString user = GV_MultiUser ? GV_SessionUserName.get() : QStringLiteral("SYSTEM");
  GF_WriteLog("[WebSocketConnect] : user " + user);
  const QString login = hooks_.LoginText ? hooks_.LoginText() : QString();
  if (login.isEmpty()) {
    GF_WriteLog("[WebSocketConnect]: ERR Message login void ", true);
    return;
  }
  qint64 written = -1;
  try {
    written = socket_ ? socket_->sendTextMessage(login) : -1;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[WebSocketConnect]: EX: ") + e.what(), true);
    written = -1;
  }
  if (written <= 0) {
    // The write failed: the login is written again on the next tick, a bounded number of
    // times, instead of waiting on an open connection that never logs in.
    GF_WriteLog("[WebSocketConnect]: EX: the login could not be written", true);
    // With a limit of 5 the login is written at most six times: the first write and five retries,
    // about 100 ms apart. The sixth failure makes the count 6 and aborts the socket, which leads
    // through the state change to WebSocketDisconnect and the watchdog.
    if (++loginRetries_ <= kMaxLoginRetries) loginPending_ = true;
    else if (socket_) socket_->abort();
    return;
  }
  GF_WriteLog("[WebSocketConnect]: Try to logon to the gateway " + endpoint_.Host);
}

void TSignallingConnection::WebSocketMessage(const QString& Text) {
  // This is a text message of the server's own protocol, separate from the websocket ping and pong
  // frames that the heartbeat uses. Neither it nor IDNOTFOUND reaches ServerText.
  if (Text == QLatin1String("ping")) {
    WriteNow(QStringLiteral("pong"));
    return;
  }
  if (Text == QLatin1String("IDNOTFOUND")) {
    if (hooks_.IdNotFound) hooks_.IdNotFound();
    return;
  }
  if (hooks_.ServerText) {
    // An exception leaving here would pass through Qt's signal delivery and skip the decrement of
    // textsInWork_, so retired sockets would no longer be released.
    try {
      hooks_.ServerText(Text);
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[WebSocketException]: ") + e.what(), true);
    } catch (...) {
      GF_WriteLog("[WebSocketException]: unknown exception in ClientMessage", true);
    }
  }
}

// The old connectedNow_ is kept because it separates two cases. A failed attempt only plans the
// next one at the current interval; a lost connection also picks a new interval, informs the owner
// and emits socketDisconnected.
void TSignallingConnection::WebSocketDisconnect(int Code) {
  opening_ = false;
  const bool wasConnected = connectedNow_;
  connectedNow_ = false;
  loginPending_ = false;
  pingSentMs_ = 0;
  if (!wasConnected) {
    // A failed attempt: the watchdog tries again after its interval.
    ScheduleAttempt();
    return;
  }
  disconnected_ = true;
  GF_WriteLog("[WebSocketDisconnect]: DISCONNECTED from  " + endpoint_.Host);
  SetWatchDog();
  const bool noInternet = hooks_.HasInternet && !hooks_.HasInternet();
  if (noInternet) {
    GF_WriteLog("[WebSocketDisconnect]: Lost Internet connection ");
    if (hooks_.UpdateAppState) hooks_.UpdateAppState(CT_TClientState::NoInternet);
  } else if (hooks_.UpdateAppState) {
    hooks_.UpdateAppState(CT_TClientState::Disconnected);
  }
  if (hooks_.Disconnected) {
    try {
      hooks_.Disconnected(noInternet);
    } catch (...) {
      GF_WriteLog("[WebSocketDisconnect]: EX in the disconnect work", true);
    }
  }
  if (!noInternet) {
    if (disconnecting_)
      GF_WriteLog(QStringLiteral("[WebSocketDisconnect]:Disconnected from the gateway  [%1] %2").arg(Code).arg(endpoint_.Host));
    else
      GF_WriteLog(QStringLiteral("[WebSocketDisconnect]:Connection lost from the gateway [%1] %2").arg(Code).arg(endpoint_.Host),
                  true);
    disconnecting_ = false;
  }
  emit socketDisconnected(Code);
  // Comes after the hooks and the signal, so a listener that turned the watchdog off, for example
  // through DisconnectFromGateway, leaves no attempt planned.
  ScheduleAttempt();
}

void TSignallingConnection::ScheduleAttempt() {
  nextAttemptMs_ = watchdogEnabled_ ? clock_->steadyMs() + qint64(intervalSec_) * 1000 : 0;
  ArmTimer();
}

void TSignallingConnection::ResetWatchdog() {
  connectionAttempt_ = 0;
  intervalSec_ = 3;
  GF_WriteLog("[TPrimaryForm.ResetWatchdog] ");
}

// UTC time, to be compared only with utcMs as SetWatchDog does; the deadlines use steady time, and
// the two must not be mixed.
void TSignallingConnection::NotePeerTraffic() { lastPeerUtcMs_ = clock_->utcMs(); }

// The more recent the last peer traffic, the shorter the interval: 3 s up to 30 seconds, 10 s up
// to a day, 20 s up to seven days, 30 s beyond. Traffic 45 seconds ago gives 10. With no traffic
// known, 60 seconds are assumed, which also gives 10.
void TSignallingConnection::SetWatchDog() {
  const qint64 now = clock_->utcMs();
  const qint64 seconds = lastPeerUtcMs_ == 0 ? 60 : (now - lastPeerUtcMs_) / 1000;
  int interval = 30;
  if (seconds <= 30) interval = 3;
  else if (seconds <= 86400) interval = 10;
  else if (seconds <= 604800) interval = 20;
  intervalSec_ = interval;
  auto text = [](qint64 ms) {
    return ms == 0 ? QStringLiteral("0") : QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODate);
  };
  GF_WriteLog(QStringLiteral("[TPrimaryForm.SetWatchDog] interval %1 : Now  -> %2  LastInOutcominignConnection -> %3 diff %4")
                  .arg(interval).arg(text(now)).arg(text(lastPeerUtcMs_)).arg(seconds));
}

// An attempt skipped for lack of internet is not counted, so it does not slow the schedule.
bool TSignallingConnection::WebSocketBeforeWatchDog() {
  if (hooks_.HasInternet && !hooks_.HasInternet()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.WebSocketBeforeWatchDog] no internet Interval: %1").arg(intervalSec_));
    return false;
  }
  ++connectionAttempt_;
  // Every third counted attempt raises the interval to 60 s. Starting from 3 s, attempts 1 and 2
  // leave it alone and attempt 3 raises it, which affects the wait after that attempt. It stays at
  // 60 until SetWatchDog or ResetWatchdog chooses again; only the latter resets the count.
  if (intervalSec_ < 60 && connectionAttempt_ % 3 == 0) intervalSec_ = 60;
  GF_WriteLog(QStringLiteral("[TPrimaryForm.WebSocketBeforeWatchDog] Interval: %1").arg(intervalSec_));
  return true;
}

void TSignallingConnection::Tick() {
  CheckDeadlines();
  // A deadline that is still due after its work (an abort whose end has not come yet) is
  // looked at again after a tick, not at once.
  ArmTimer(kTickMs);
}

void TSignallingConnection::CheckDeadlines() {
  const qint64 now = clock_->steadyMs();
  if (socket_ && opening_ && !connectedNow_ && now - openStartedMs_ > kConnectTimeoutMs) {
    GF_WriteLog("[WebSocketError]: connect time-out", true);
    socket_->abort();  // the state change runs the disconnect path
    return;
  }
  if (IsConnected()) {
    if (loginPending_) SendLogin();
    // A ping sent at 15000 without an answer is given up at 18001. While one is outstanding no
    // second ping is sent.
    if (pingSentMs_ != 0 && now - pingSentMs_ > kHeartbeatTimeoutMs) {
      GF_WriteLog("[WebSocketError]: heartbeat time-out", true);
      socket_->abort();
      return;
    }
    if (pingSentMs_ == 0 && now - lastHeartbeatMs_ >= kHeartbeatMs) {
      if (hooks_.BeforeHeartBeat) hooks_.BeforeHeartBeat();
      lastHeartbeatMs_ = now;
      pingSentMs_ = now;
      socket_->ping();
    }
    return;
  }
  if (!opening_ && watchdogEnabled_ && nextAttemptMs_ != 0 && now >= nextAttemptMs_) {
    if (!WebSocketBeforeWatchDog()) {
      ScheduleAttempt();
      return;
    }
    // After a failed engine check the endpoint may not have been validated yet, and Open does
    // nothing without that, so the whole start is run again.
    if (engineRetry_) {
      StartSocketConnection();
      return;
    }
    Open();
  }
}

void TSignallingConnection::RestartSocketConnection() {
  if (IsConnected()) {
    disconnecting_ = true;
    // The disconnect is handled inside the wait loop below; with the watchdog off it plans no
    // attempt of its own. StartSocketConnection turns the watchdog on again.
    watchdogEnabled_ = false;
    socket_->close();
    // The close completes on this thread's loop; the wait keeps the loop running.
    QElapsedTimer waitedTimer;
    waitedTimer.start();
    // Events run during this wait, so other handlers can be entered and socket_ can change; it is
    // therefore tested anew on each turn. After 2 s the socket is aborted instead.
    while (socket_ && socket_->state() != QAbstractSocket::UnconnectedState && waitedTimer.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const qint64 waited = waitedTimer.elapsed();
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    GF_WriteLog(QStringLiteral("[TTHConnectToSocektServer.Execute]: Disconnect from server in %1").arg(waited));
  }
  StartSocketConnection();
}

void TSignallingConnection::DisconnectFromGateway() {
  watchdogEnabled_ = false;
  nextAttemptMs_ = 0;
  engineRetry_ = false;
  // Arms again instead of just stopping the timer, since a socket that is still connecting or open
  // keeps its own deadlines until it has closed.
  ArmTimer();
  if (socket_) {
    disconnecting_ = true;
    socket_->close();
  }
}

// A text is not kept for a later connection. For a call queued by SendToSocketServer the test
// happens when the text reaches this thread, not when it was handed over.
void TSignallingConnection::WriteNow(const QString& Text) {
  if (!IsConnected()) {
    GF_WriteLog("[SendToSocketServer] not connected: message dropped");
    return;
  }
  socket_->sendTextMessage(Text);
}

void TSignallingConnection::SendToSocketServer(const QString& Text) {
  if (Text.isEmpty()) return;
  if (QThread::currentThread() == thread()) {
    WriteNow(Text);
    return;
  }
  // Queued to the socket's thread: texts of one thread keep their order, each is one frame.
  QMetaObject::invokeMethod(this, [this, Text] { WriteNow(Text); }, Qt::QueuedConnection);
}
