/*
 * Signals events between processes through the mere existence of a file: set() creates it, reset()
 * unlinks it, and wait() sleeps in poll until take() succeeds. Both factories open the shared
 * reference first and fill in the signal path afterwards, which the other methods rely on. A
 * canceller's eventfd is polled beside the folder watch, so another thread can end a wait.
 */
#include "NamedEvent.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "MachineRoot.h"

namespace corvane::platform {

std::unique_ptr<NamedEvent> NamedEvent::create(const QString& name, bool manualReset, bool initialState,
                                               bool* alreadyExisted) {
  // An event a program names after itself: what killed programs left of that kind goes first.
  if (const QString kind = ownObjectKind(name); !kind.isEmpty()) removeUnheldObjects(kind, QStringLiteral(".signal"));
  std::unique_ptr<NamedEvent> ev(new NamedEvent);
  QByteArray info = manualReset ? "manual" : "auto";
  bool existed = false;
  if (!ev->ref_.open(name, false, &existed, &info)) return nullptr;
  if (alreadyExisted) *alreadyExisted = existed;
  // For an existing event the stored kind beats the argument: asking for auto-reset on one stored
  // as "manual" gives a manual one.
  ev->manual_ = existed ? info != "auto" : manualReset;
  ev->signalName_ = QFile::encodeName(objectFileName(name) + QStringLiteral(".signal"));
  ev->signalPath_ = QFile::encodeName(objectPath(name, QStringLiteral(".signal")));
  // Only the creator sets the state, since an opener would wipe out a signal already raised. The
  // reset() also clears a signal file left under this name.
  if (!existed) {
    if (initialState)
      ev->set();
    else
      ev->reset();
  }
  return ev;
}

std::unique_ptr<NamedEvent> NamedEvent::open(const QString& name) {
  std::unique_ptr<NamedEvent> ev(new NamedEvent);
  QByteArray info;
  bool existed = false;
  if (!ev->ref_.open(name, true, &existed, &info)) return nullptr;
  ev->manual_ = info != "auto";
  ev->signalName_ = QFile::encodeName(objectFileName(name) + QStringLiteral(".signal"));
  ev->signalPath_ = QFile::encodeName(objectPath(name, QStringLiteral(".signal")));
  return ev;
}

WaitCanceller::WaitCanceller() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitCanceller::~WaitCanceller() {
  if (fd_ >= 0) ::close(fd_);
}

// The counter stays above zero until reset() reads it, and polling doesn't consume it, so one call
// ends all waits on this canceller, including later ones.
void WaitCanceller::cancel() {
  const uint64_t one = 1;
  if (fd_ >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

bool WaitCanceller::cancelled() const {
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&p, 1, 0) > 0;
}

void WaitCanceller::reset() {
  uint64_t value = 0;
  if (fd_ >= 0) {
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
  }
}

NamedEvent::~NamedEvent() { ref_.close(signalPath_); }

bool NamedEvent::set() {
  const int fd = ::open(signalPath_.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool NamedEvent::reset() { return ::unlink(signalPath_.constData()) == 0 || errno == ENOENT; }

bool NamedEvent::isSet() const { return ::access(signalPath_.constData(), F_OK) == 0; }

// Unlinking is atomic: if two waiters see the same signal, one unlink succeeds and the other
// fails, so that waiter goes on waiting. A manual event keeps its file.
bool NamedEvent::take() {
  if (manual_) return isSet();
  return ::unlink(signalPath_.constData()) == 0;
}

bool NamedEvent::wait(int timeoutMs, const WaitCanceller* canceller) {
  const int cancelFd = canceller ? canceller->fd() : -1;
  // Cancellation is tested before the signal, so a cancelled caller doesn't use up an auto-reset
  // signal.
  if (canceller && canceller->cancelled()) return false;
  if (take()) return true;
  if (timeoutMs == 0) return false;
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const QByteArray dir = QFile::encodeName(runtimeDir());
  // Wakes on any change of the folder; a watch that went (the folder removed or moved) is set
  // again. Without a watch the signal file is looked for every 200 ms.
  bool watching = false;
  auto watch = [&] {
    watching = in >= 0 && ::inotify_add_watch(in, dir.constData(),
                                               IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
  };
  // The watch is in place before the loop calls take() again; a signal raised between the first
  // take() and this line would otherwise go unnoticed.
  watch();
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  bool got = false;
  while (!(got = take())) {
    if (deadline.hasExpired()) break;
    if (!watching) watch();
    const qint64 limit = watching ? -1 : 200;
    // The sleep is the shorter of the two limits: unwatched with 1000 ms left gives 200, with 50
    // left 50; watched gives the full remainder, or -1 without a deadline.
    const qint64 left = deadline.isForever() ? limit
                        : limit < 0        ? deadline.remainingTime()
                                           : std::min<qint64>(limit, deadline.remainingTime());
    pollfd p[2] = {{watching ? in : -1, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int ready = ::poll(p, 2, int(left));
    if (ready < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) break;
    if (p[0].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      ssize_t n;
      // Read until empty, or the next poll would return at once. The events' names don't matter,
      // because take() checks the file itself.
      while ((n = ::read(in, buf, sizeof buf)) > 0)
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) watching = false;
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
  }
  if (in >= 0) ::close(in);
  return got;
}

}  // namespace corvane::platform
