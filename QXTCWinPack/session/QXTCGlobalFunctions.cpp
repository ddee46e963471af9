/*
 * Supplies the session engine with text builders, file lock probes and questions about the
 * session, desktop and keyboard. Where the system lacks a facility, the helper returns a fixed
 * answer, in most cases with a log line, so callers need no separate path. The only shared state
 * is the table of keyboard codes, filled during static initialisation and read by
 * GetKeyboardLayoutCode.
 */
#include "QXTCGlobalFunctions.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "KeyboardLayout.h"
#include "Sessions.h"
#include "VirtualKeys.h"
#include "UN_GlobalFunctions.h"

namespace {

// The system's DOS keyboard codes: by layout id, and by the XKB layout name that the display
// gives as the active layout's id (the first layout of a name where several share it).
QHash<QString, QString> DosKeyboardCodes() {
  QHash<QString, QString> codes;
  for (const auto& l : corvane::platform::keyboardLayoutTable()) {
    codes.insert(QLatin1String(l.klid), QLatin1String(l.dosCode));
    // Several layout ids can share one XKB name; the first in the table keeps it, so table order
    // decides the code.
    if (!codes.contains(QLatin1String(l.xkb))) codes.insert(QLatin1String(l.xkb), QLatin1String(l.dosCode));
  }
  return codes;
}

}  // namespace

// Initialisation order across source files is not fixed, so static initialisers elsewhere must not
// read this table.
QHash<QString, QString> KeyboardLayoutCodes = DosKeyboardCodes();

namespace {

void NotAvailable(const char* routine, const char* why) {
  GF_WriteLog(QStringLiteral("[%1] not available on this system: %2")
                  .arg(QLatin1String(routine), QLatin1String(why)),
              true);
}

}  // namespace

// {"a", "bc"} gives a, NUL, b, c, NUL, NUL. An empty value inside the list would read as its end.
QString MakeDoubleNullList(const QStringList& values) {
  QString out;
  for (const QString& v : values) out += v + QChar(u'\0');
  out += QChar(u'\0');
  return out;
}

QString AddLongPathPrefix(const QString& path) {
  // Must come before the server test, since a prefixed path also starts with two backslashes.
  if (path.startsWith(QLatin1String("\\\\?\\"))) return path;
  if (path.startsWith(QLatin1String("\\\\"))) return QStringLiteral("\\\\?\\UNC\\") + path.mid(2);
  return QStringLiteral("\\\\?\\") + path;
}

// The lock is advisory: a writer that takes no flock goes unnoticed.
bool IsFileLockedForReading(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  // Another process writing it under an exclusive lock keeps it from being read whole.
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!locked) ::flock(fd, LOCK_UN);
  ::close(fd);
  return locked;
}

bool IsFileInUse(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // An exclusive request also collides with shared locks, so a mere reader's lock counts as use. A
  // lock held through another descriptor of this same process counts too.
  const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!inUse) ::flock(fd, LOCK_UN);
  ::close(fd);
  return inUse;
}

void EnableAllTokenPrivileges() { NotAvailable("EnableAllTokenPrivileges", "no token privileges"); }

bool IsStartedAsService() { return GF_IsStartedAsService(); }

pid_t GetWinlogonPidInOwnSession() {
  NotAvailable("GetWinlogonPidInOwnSession", "no logon process");
  return 0;
}

bool IsWow64() { return false; }

bool SetSoftwareSASGeneration(int) {
  NotAvailable("SetSoftwareSASGeneration", "no secure attention sequence policy");
  return false;
}

bool ImpersonateWithTcbPrivilege(int& token) {
  token = 0;
  NotAvailable("ImpersonateWithTcbPrivilege", "no TCB privilege");
  return false;
}

bool SendSecureAttentionSequence(bool) {
  NotAvailable("SendSecureAttentionSequence", "no secure attention sequence");
  return false;
}

// The return value is always true; the answer is in explorerRunning, which turns false when the
// display query throws.
bool GetGUIStatus(bool& explorerRunning) {
  explorerRunning = true;
  try {
    explorerRunning = corvane::platform::guiActive();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GetGUIStatus] EX unknown"), true);
    explorerRunning = false;
  }
  return true;
}

// The first "Remote" or "Local" found decides; other values are passed over and the scan goes on.
// Leading dashes and slashes are stripped and case is ignored, so "--session=remote" and "/Session
// Remote" both work.
bool IsRemoteSession() {
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString a = args[i];
    while (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))) a.remove(0, 1);
    QString value;
    if (a.compare(QLatin1String("Session"), Qt::CaseInsensitive) == 0 && i + 1 < args.size())
      value = args[i + 1];
    else if (a.startsWith(QLatin1String("Session="), Qt::CaseInsensitive))
      value = a.mid(8);
    else
      continue;
    if (value.compare(QLatin1String("Remote"), Qt::CaseInsensitive) == 0) return true;
    if (value.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0) return false;
  }
  return false;
}

QString FormatConnectionDate(const QString& stamp) {
  if (stamp.size() < 12) return QString();
  // "202401310905" gives "31/01/2024 09:05". Anything after the twelfth character is ignored, and
  // digits are not verified.
  return stamp.mid(6, 2) + QLatin1Char('/') + stamp.mid(4, 2) + QLatin1Char('/') + stamp.left(4) +
         QLatin1Char(' ') + stamp.mid(8, 2) + QLatin1Char(':') + stamp.mid(10, 2);
}

QString GetKeyboardLayoutCode(std::array<QChar, 9>& KLID) {
  KLID.fill(QChar(u'\0'));
  try {
    // Cutting to 8 characters keeps the copy inside the array and leaves its last element NUL.
    const QString layout = corvane::platform::activeKeyboardLayout().left(8);
    for (qsizetype i = 0; i < layout.size(); ++i) KLID[static_cast<size_t>(i)] = layout[i];
    return KeyboardLayoutCodes.value(layout);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GetKeyboardLayoutCode] EX unknown"), true);
    return QString();
  }
}

// Accepts ASCII digits only, unlike QChar::isDigit, which takes other scripts' digits too.
bool IsDigitChar(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QString MakeReqScreenCmd() { return QStringLiteral("|Req|Screen|"); }

QString MakeInfoScreenCmd(int ActiveMonitor, int MonitorCount, int Width, int Height, bool RemoteSession) {
  // The fields do not follow the parameter order: monitor 0 of 2, 1920 by 1080, local, gives
  // "|Info|Screen|1920|1080|1|0|2|".
  return QStringLiteral("|Info|Screen|%1|%2|%3|%4|%5|")
      .arg(Width)
      .arg(Height)
      .arg(RemoteSession ? QStringLiteral("0") : QStringLiteral("1"))
      .arg(ActiveMonitor)
      .arg(MonitorCount);
}
