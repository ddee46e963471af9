#include "NamedEvent.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "MachineRoot.h"

namespace corvane::platform {

std::unique_ptr<NamedEvent> NamedEvent::create(const QString& name, bool manualReset, bool initialState,
                                               bool* alreadyExisted) {
  std::unique_ptr<NamedEvent> ev(new NamedEvent);
  QByteArray info = manualReset ? "manual" : "auto";
  bool existed = false;
  if (!ev->ref_.open(name, false, &existed, &info)) return nullptr;
  if (alreadyExisted) *alreadyExisted = existed;
  ev->manual_ = existed ? info != "auto" : manualReset;
  ev->signalName_ = QFile::encodeName(objectFileName(name) + QStringLiteral(".signal"));
  ev->signalPath_ = QFile::encodeName(objectPath(name, QStringLiteral(".signal")));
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

NamedEvent::~NamedEvent() = default;

bool NamedEvent::set() {
  const int fd = ::open(signalPath_.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool NamedEvent::reset() { return ::unlink(signalPath_.constData()) == 0 || errno == ENOENT; }

bool NamedEvent::isSet() const { return ::access(signalPath_.constData(), F_OK) == 0; }

bool NamedEvent::take() {
  if (manual_) return isSet();
  return ::unlink(signalPath_.constData()) == 0;
}

bool NamedEvent::wait(int timeoutMs) {
  if (take()) return true;
  if (timeoutMs == 0) return false;
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const QByteArray dir = QFile::encodeName(runtimeDir());
  if (in >= 0) ::inotify_add_watch(in, dir.constData(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  bool got = false;
  while (!(got = take())) {
    if (deadline.hasExpired()) break;
    // Wake on any change of the folder; look again at least every 200 ms in case a
    // notification is missed (folder recreated, watch limit reached).
    const qint64 left = deadline.isForever() ? 200 : std::min<qint64>(200, deadline.remainingTime());
    pollfd p{in, POLLIN, 0};
    if (in >= 0 && ::poll(&p, 1, int(left)) > 0) {
      char buf[4096];
      while (::read(in, buf, sizeof buf) > 0) {
      }
    } else if (in < 0) {
      ::usleep(useconds_t(left) * 1000);
    }
  }
  if (in >= 0) ::close(in);
  return got;
}

}  // namespace corvane::platform
