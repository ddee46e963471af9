#pragma once
// Sessions: the X display named by DISPLAY is the console session, its user the owner of
// the display's socket. A session id is the display number plus one; 0 stands for "no
// session" (like the services' session of Windows), so a daemon without a display has 0.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace corvane::platform {

// The display of this process (DISPLAY), empty without one.
QString consoleDisplay();
// Moves this process to another display (empty: none). DISPLAY is process-wide: every
// change and every read of ours goes through one lock.
void setConsoleDisplay(const QString& display);

// The local displays (":<n>" for every socket X<n> in the X socket folder), in the order of
// their numbers.
QStringList localDisplays();

// ":3", ":3.0", "host:3" -> 3; -1 when the text names no display.
int displayNumber(const QString& display);

// Session id of a display text (display number + 1; 0 for none).
quint32 sessionIdForDisplay(const QString& display);

// Session id of this process.
quint32 currentSessionId();

// Session id of another process, read from its environment (DISPLAY); 0 when the process
// has no display or its environment cannot be read (another user's process, unless root).
quint32 processSessionId(qint64 pid);

// Display text of a process (its DISPLAY); empty when unknown.
QString processDisplay(qint64 pid);

struct SessionUser {
  uid_t uid = 0;
  gid_t gid = 0;
  QString name;
  QString home;
};

// User of a session: the owner of the display's socket (/tmp/.X11-unix/X<n>), else the
// user of this process when the session is this process's own. Nothing for session 0.
std::optional<SessionUser> sessionUser(quint32 sessionId);

// The account record of a user id.
std::optional<SessionUser> userById(uid_t uid);
// The account record of a user name.
std::optional<SessionUser> userByName(const QString& name);

// True when the display can be opened (the "GUI is active" test). Empty = DISPLAY.
bool guiActive(const QString& display = QString());

// Opens a display and closes it again: true when it answered. The display choice takes
// one, so that a test can make a display fail when it wants.
using DisplayProbe = std::function<bool(const QString& display)>;
// The real one (guiActive).
DisplayProbe openDisplayProbe();

// True when two display texts name the same session (and so the same user) on this
// machine: both local (no host part, or "unix"), the same display number, and that
// display's socket exists.
bool sameSessionDisplay(const QString& a, const QString& b);

// The display this process may run on: `own` (its DISPLAY) when the probe opens it within
// `attempts` tries, `pauseMs` apart; else the first of `candidates` that names the same
// session of the same user and opens; else nothing. A display of another session or user is
// never taken, however well it opens. `tries` (when given) counts the probes of `own`.
QString chooseSessionDisplay(const QString& own, const QStringList& candidates, const DisplayProbe& probe,
                             int attempts = 3, int pauseMs = 200, int* tries = nullptr);

// True when the display's screen saver (and with it a screen locker) is on; nothing when
// the display cannot be asked.
std::optional<bool> screenSaverActive(const QString& display = QString());

}  // namespace corvane::platform
