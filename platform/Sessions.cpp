/*
 * Ties X displays to session ids and answers questions about them: which displays exist, whose
 * they are, which one a process uses, whether the server can be reached and whether the screen
 * saver is on. A session id is the display number plus one, so 0 means no session. The sockets in
 * the X socket folder tell which displays exist and who owns them. The DISPLAY of this process,
 * read and set under one mutex, stands in where guiActive() or screenSaverActive() gets an empty
 * display. chooseSessionDisplay() takes its test as a parameter, and openDisplayProbe() supplies
 * guiActive() for it.
 */
#include "Sessions.h"

#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <map>
#include <X11/extensions/scrnsaver.h>

namespace corvane::platform {

namespace {

std::mutex g_displayMutex;  // DISPLAY of this process
const char kXSocketDir[] = "/tmp/.X11-unix";

}  // namespace

QString consoleDisplay() {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  // getenv() returns a pointer into the environment, which a later setenv() may invalidate, so the
  // text is copied while the lock is held.
  const char* d = std::getenv("DISPLAY");
  return d ? QString::fromLocal8Bit(d) : QString();
}

void setConsoleDisplay(const QString& display) {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  if (display.isEmpty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
}

QStringList localDisplays() {
  QList<int> numbers;
  // Qt lists sockets only when QDir::System is given.
  const QStringList sockets =
      QDir(QString::fromLatin1(kXSocketDir)).entryList({QStringLiteral("X*")}, QDir::System | QDir::Files);
  for (const QString& s : sockets) {
    bool ok = false;
    const int n = s.mid(1).toInt(&ok);
    if (ok && n >= 0) numbers << n;
  }
  // Sorted as numbers: as text, ":10" would come before ":2".
  std::sort(numbers.begin(), numbers.end());
  QStringList displays;
  for (int n : numbers) displays << QStringLiteral(":%1").arg(n);
  return displays;
}

// Takes the number between the last colon and the screen suffix: "localhost:10.0" gives 10.
// Without a colon or a valid number the result is -1.
int displayNumber(const QString& display) {
  const int colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return -1;
  QString rest = display.mid(colon + 1);
  const int dot = rest.indexOf(QLatin1Char('.'));
  if (dot >= 0) rest.truncate(dot);
  bool ok = false;
  const int n = rest.toInt(&ok);
  return ok && n >= 0 ? n : -1;
}

quint32 sessionIdForDisplay(const QString& display) {
  const int n = displayNumber(display);
  return n < 0 ? 0 : quint32(n) + 1;
}

quint32 currentSessionId() { return sessionIdForDisplay(consoleDisplay()); }

QString processDisplay(qint64 pid) {
  if (pid <= 0) return {};
  // /proc shows the environment a process was started with, so a DISPLAY set through
  // setConsoleDisplay() would be missed there.
  if (pid == ::getpid()) return consoleDisplay();
  QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray env = f.readAll();
  for (const QByteArray& entry : env.split('\0')) {
    if (entry.startsWith("DISPLAY=")) return QString::fromLocal8Bit(entry.mid(8));
  }
  return {};
}

quint32 processSessionId(qint64 pid) { return sessionIdForDisplay(processDisplay(pid)); }

namespace {
// Copies the texts, since the pointers in pw lead into a buffer on the caller's stack. A null pw
// means the lookup worked but found no such account.
std::optional<SessionUser> accountRecord(const passwd* pw) {
  if (!pw) return std::nullopt;
  SessionUser u;
  u.uid = pw->pw_uid;
  u.gid = pw->pw_gid;
  u.name = QString::fromLocal8Bit(pw->pw_name);
  u.home = QString::fromLocal8Bit(pw->pw_dir);
  return u;
}
}  // namespace

std::optional<SessionUser> userById(uid_t uid) {
  passwd pw{};
  passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &result) != 0) return std::nullopt;
  return accountRecord(result);
}

std::optional<SessionUser> userByName(const QString& name) {
  const QByteArray native = name.toLocal8Bit();
  if (native.isEmpty()) return std::nullopt;
  passwd pw{};
  passwd* result = nullptr;
  char buf[4096];
  if (::getpwnam_r(native.constData(), &pw, buf, sizeof buf, &result) != 0) return std::nullopt;
  return accountRecord(result);
}

std::optional<SessionUser> sessionUser(quint32 sessionId) {
  if (sessionId == 0) return std::nullopt;
  // Reverses sessionIdForDisplay(): session 4 is display :3, with the socket X3. Its owner is
  // taken as the session's user.
  const QByteArray socket = QByteArray(kXSocketDir) + "/X" + QByteArray::number(sessionId - 1);
  struct stat st {};
  if (::stat(socket.constData(), &st) == 0) return userById(st.st_uid);
  // A forwarded display such as "localhost:10.0" may have no socket here; for the current session
  // this process's own user is the answer then.
  if (sessionId == currentSessionId()) return userById(::geteuid());
  return std::nullopt;
}

namespace {

// One connection per display asked about, kept open: the question is asked every few hundred
// milliseconds, and opening a connection each time wakes the X server and this process many
// times over. Nothing is ever sent on a kept connection, so anything it has to read is the
// server closing it. XCB, not Xlib: a connection the server dropped ends without the process.
std::mutex gProbesLock;
std::map<QByteArray, xcb_connection_t*>& probes() {
  static auto* kept = new std::map<QByteArray, xcb_connection_t*>;  // lives until the process ends
  return *kept;
}

bool stillConnected(xcb_connection_t* c) {
  if (xcb_connection_has_error(c)) return false;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  // With a timeout of 0 poll() returns at once, and nothing to read means the connection is still
  // open.
  if (::poll(&p, 1, 0) == 0) return true;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  char c1;
  // recv() returns 0 once the server has closed its end. MSG_PEEK leaves any bytes in place for
  // XCB.
  return ::recv(p.fd, &c1, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

bool guiActive(const QString& display) {
  const QByteArray name = (display.isEmpty() ? consoleDisplay() : display).toLocal8Bit();
  if (name.isEmpty()) return false;
  // Held through the check and the connect, so no other thread can close a connection while it is
  // being tested or open a second one for the same name.
  std::lock_guard lock(gProbesLock);
  auto& kept = probes();
  if (auto it = kept.find(name); it != kept.end()) {
    if (stillConnected(it->second)) return true;
    // A dropped connection is replaced within the same call, so a restarted server is found at
    // once.
    xcb_disconnect(it->second);
    kept.erase(it);
  }
  xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
  // xcb_connect() does not return null; even a failed connection is an object that has to be
  // released with xcb_disconnect().
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  kept.emplace(name, c);
  return true;
}

DisplayProbe openDisplayProbe() {
  return [](const QString& display) { return guiActive(display); };
}

namespace {

// A display text of this machine: ":3", ":3.0", "unix:3".
bool localDisplay(const QString& display) {
  const int colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return false;
  const QString host = display.left(colon);
  return host.isEmpty() || host == QLatin1String("unix");
}

bool socketExists(int number) {
  struct stat st {};
  const QByteArray socket = QByteArray(kXSocketDir) + "/X" + QByteArray::number(number);
  return ::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// ":3" and "unix:3.0" name the same session as long as the socket X3 exists; "host:3" matches
// neither.
bool sameSessionDisplay(const QString& a, const QString& b) {
  if (!localDisplay(a) || !localDisplay(b)) return false;
  const int n = displayNumber(a);
  if (n < 0 || n != displayNumber(b)) return false;
  return socketExists(n);
}

QString chooseSessionDisplay(const QString& own, const QStringList& candidates, const DisplayProbe& probe, int attempts,
                             int pauseMs, int* tries) {
  if (tries) *tries = 0;
  if (own.isEmpty() || !probe) return {};
  // The own display is tried at least once, with a pause before each further try: 3 attempts and
  // 500 ms sleep 1000 ms at most. tries counts these probes only, not those of the candidates,
  // which get one each.
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (tries) ++*tries;
    if (probe(own)) return own;
  }
  for (const QString& display : candidates) {
    if (display == own || !sameSessionDisplay(own, display)) continue;
    if (probe(display)) return display;
  }
  return {};
}

std::optional<bool> screenSaverActive(const QString& display) {
  const QByteArray name = (display.isEmpty() ? consoleDisplay() : display).toLocal8Bit();
  if (name.isEmpty()) return std::nullopt;
  Display* dpy = XOpenDisplay(name.constData());
  if (dpy == nullptr) return std::nullopt;
  // Stays empty when the server lacks the extension or the query fails, so "not known" differs
  // from "off".
  std::optional<bool> on;
  int eventBase = 0, errorBase = 0;
  if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) on = info->state == ScreenSaverOn;
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return on;
}

}  // namespace corvane::platform
