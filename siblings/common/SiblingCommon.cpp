/*
 * Gives the sibling programs their shared start-up, pipe and clipboard helpers. openLog fills the
 * process globals and opens the log, after which MainPipe connects, announces the program and
 * turns each accepted line into a signal on the main thread. Language changes, ID checks and JSON
 * text go through small functions used by the windows. CloseSignals carries a process signal into
 * the event loop through a global socket pair, which is why one object at a time can own it.
 */
#include "SiblingCommon.h"
#include "QXTCPipeCodec.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "MachineRoot.h"
#include "PlatformLog.h"
#include "Sessions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_TxtFileLog.h"
#include "UN_ThreadKit.h"
#include "VersionRecord.h"

namespace corvane::sibling {

namespace {

// [0] read on the main thread, [1] written by the handler.
int g_closeSignalFds[2] = {-1, -1};

// Runs in signal context, so it keeps to send, which is allowed there, and restores errno for the
// code it interrupted. MSG_DONTWAIT drops the byte when the buffer is full, which loses nothing:
// unread bytes already wake the main thread.
void onCloseSignal(int sig) {
  const int saved = errno;
  const char byte = char(sig);
  if (g_closeSignalFds[1] >= 0) (void)::send(g_closeSignalFds[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(std::function<void()> OnSignal) {
  // While another object owns the pair, this one returns with a null notifier_ and installed() is
  // false.
  if (g_closeSignalFds[0] >= 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_closeSignalFds) != 0)
    return;
  notifier_ = std::make_unique<QSocketNotifier>(g_closeSignalFds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [OnSignal = std::move(OnSignal)] {
    char bytes[16];
    bool received = false;
    // Empties the socket, or the notifier would fire again at once. Three signals waiting as three
    // bytes give one OnSignal call.
    for (ssize_t n = 0; (n = ::recv(g_closeSignalFds[0], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) received = true;
    if (received && OnSignal) OnSignal();
  });
  // The handlers go in last, when the socket pair and its notifier are ready to take a signal.
  struct sigaction sa {};
  sa.sa_handler = onCloseSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

CloseSignals::~CloseSignals() {
  // An object that never got the pair must not close the one another object is using. For the
  // owner the order matters: default handling returns first, then the notifier goes, then its
  // descriptors are closed. Setting them to -1 lets a later object install again.
  if (!notifier_) return;
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_closeSignalFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Args::Args(const QStringList& arguments) {
  for (const QString& a : arguments) {
    if (!a.startsWith(QLatin1Char('-'))) continue;
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    // Splits at the first '=', so later ones stay in the value. "-ID=123456789" has it at index 3,
    // giving key "id" and value "123456789". A repeated name keeps its last value.
    values_.insert(a.mid(1, eq - 1).toLower(), a.mid(eq + 1));
  }
}

void openLog(const QString& name, bool debug, bool dated) {
  GV_DebugMode = debug;
  // What every line says of its process, as the main program's lines do: this process, its
  // session, its user and its program file's version.
  GV_ProcessId = int32_t(::getpid());
  GV_SessionId = int32_t(platform::currentSessionId());
  GV_ProcessUserName.set(platform::currentUserName());
  GV_SessionUserName.set(platform::currentUserName());
  // applicationFilePath needs an application object; without one the link to the running program's
  // file is used.
  const QString file = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QStringLiteral("/proc/self/exe");
  if (const auto version = platform::readFileVersion(file)) {
    GV_ProgramVersion.Major = int32_t(version->major);
    GV_ProgramVersion.Minor = int32_t(version->minor);
    GV_ProgramVersion.Release = int32_t(version->release);
    GV_ProgramVersion.Build = int32_t(version->build);
  }
  const QString folder = platform::logDir();
  platform::ensureDir(folder);
  auto log = std::make_shared<TTxtFileLog>(platform::joinPath(folder, name), QStringLiteral(".log"), dated);
  log->_prefix.set(QStringLiteral("PROGRAM"));
  GV_MainLog.set(log);
  // Set after GV_MainLog, so that lines from the platform code find the log already in place.
  platform::setLogSink([](const QString& line, bool forced) { GF_WriteLog(line, forced); });
}

bool applyLanguage(const QString& Name) {
  // An unknown name changes nothing, so main can ignore the result and keep the language already
  // set.
  if (!LF_LanguageNames.contains(Name)) return false;
  GV_sCurrentLanguageName = Name;
  GF_ApplyLanguage(Name);
  return true;
}

bool changeLanguage(const nlohmann::ordered_json& Line, QObject* Window) {
  const QString language = text(Line, "language");
  if (!applyLanguage(language)) return false;
  LF_Retranslate(Window);
  GF_WriteLog(QStringLiteral("[Sibling] language ") + language, true);
  return true;
}

// Compares with '0' to '9' instead of asking QChar for a digit, which would also accept the digits
// of other scripts.
bool isPeerId(const QString& id) {
  if (id.size() != 9) return false;
  for (QChar c : id)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

QString text(const nlohmann::ordered_json& object, const char* key) { return PipeText(object, key); }

QString pipeLine(const nlohmann::ordered_json& object) {
  // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so one
  // object stays one pipe line. Invalid UTF-8 is replaced; the default handler would throw.
  return QString::fromStdString(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {
const QString kOwnClipboardFormat = QStringLiteral("CorvaneRemote_DataObject");
}  // namespace

QMimeData* clipboardTextFromPeer(const QString& text) {
  auto* data = new QMimeData();
  // The mark is the presence of the format name; its data is empty and clipboardFormats does not
  // read it.
  data->setData(kOwnClipboardFormat, QByteArray());
  data->setText(text);
  return data;
}

// Text from a peer sets both FromPeer and Text, so a caller has to look at FromPeer before acting
// on the text.
ClipboardFormats clipboardFormats(const QMimeData* data) {
  ClipboardFormats f;
  if (!data) return f;
  const QStringList formats = data->formats();
  f.Empty = formats.isEmpty();
  f.FromPeer = formats.contains(kOwnClipboardFormat);
  f.Urls = formats.contains(QStringLiteral("text/uri-list"));
  // As QMimeData::hasText: addresses are a text too.
  f.Text = f.Urls || formats.contains(QStringLiteral("text/plain"));
  return f;
}

MainPipe::~MainPipe() { client_.disconnect(); }

// The handlers are complete before connect, since lines may arrive as soon as it succeeds. For
// process 4321 the pipe is "clientremotepipeipworks4321". False means that either the connection
// or the WHOIAM announcement failed.
bool MainPipe::connectTo(qint64 mainPid, const QString& clientType, int timeoutMs) {
  platform::PipeClient::Handlers h;
  // The reader thread hands every line to the main thread; the client is disconnected (and its
  // reader joined) before this object goes.
  h.onLine = [this](const QString& line) {
    corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
    auto parsed = corvane::protocol::ReadJson<nlohmann::ordered_json>(line.toStdString(), &why);
    if (!parsed.is_object() || !parsed.contains("command")) {
      const QString reason = why == corvane::protocol::TJsonRefusal::TooDeep
                                 ? QString::fromStdString(corvane::protocol::JsonRefusalText(why))
                                 : QStringLiteral("that is not a command");
      GF_WriteLog(QStringLiteral("[MainPipe] refused a line ") + reason, true);
      return;
    }
    // The parsed object moves into the task, which therefore owns it after the reader thread has
    // left this handler.
    UN_RunOnMainThread(this, QStringLiteral("MainPipe"), [this, parsed = std::move(parsed)] { emit lineReceived(parsed); });
  };
  h.onDisconnected = [this] { UN_RunOnMainThread(this, QStringLiteral("MainPipe"), [this] { emit disconnected(); }); };
  const QString name = QStringLiteral("clientremotepipeipworks") + QString::number(mainPid);
  if (!client_.connect(name, timeoutMs, h)) return false;
  return send({{"command", PipeCmd::WHOIAM}, {"clienttype", clientType.toStdString()}});
}

bool MainPipe::send(const nlohmann::ordered_json& line) { return client_.sendLine(pipeLine(line), 5000); }

}  // namespace corvane::sibling
