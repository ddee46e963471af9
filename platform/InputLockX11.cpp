// XInput2 backend of the local input lock, and the session lock state.

#include "InputLock.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>

#include "PlatformLog.h"

namespace corvane::platform {

namespace {

// The physical devices are grabbed, not disabled. A slave device grabbed through XInput2 is
// detached from its master for the grab's life, so its events reach neither the applications nor
// the pointer and focus; with an empty event mask they reach no client at all. The XTest slave
// devices stay attached, so the injected input still acts. The "Device Enabled" property would do
// the same, but the X server keeps a property after its client is gone: a crash of the program
// while locked would leave the person at the computer without keyboard and mouse until someone
// enabled them again. A grab belongs to the connection that made it, and the server releases it
// when that connection closes for whatever reason (exit, crash, kill), so the lock can never
// outlive the program.
class XInputLock final : public LocalInputLock {
 public:
  explicit XInputLock(Display* dpy) : dpy_(dpy) {}
  ~XInputLock() override {
    setLocked(false);
    XCloseDisplay(dpy_);
  }

  bool setLocked(bool lock) override {
    std::lock_guard guard(mutex_);
    if (lock == locked_) return true;
    bool ok = true;
    if (lock) {
      int n = 0;
      XIDeviceInfo* info = XIQueryDevice(dpy_, XIAllDevices, &n);
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      for (int i = 0; info && i < n; ++i) {
        const XIDeviceInfo& d = info[i];
        const bool slave = d.use == XISlavePointer || d.use == XISlaveKeyboard;
        const QString name = QString::fromUtf8(d.name);
        if (!slave || !d.enabled || name.contains(QLatin1String("XTEST"))) continue;
        XIEventMask mask{d.deviceid, int(sizeof bits), bits};
        const Status grabbed = XIGrabDevice(dpy_, d.deviceid, DefaultRootWindow(dpy_), CurrentTime, None,
                                            GrabModeAsync, GrabModeAsync, False, &mask);
        if (grabbed == Success) {
          grabbed_.push_back({d.deviceid, name});
        } else {
          ok = false;
        }
      }
      if (info) XIFreeDeviceInfo(info);
    } else {
      for (const auto& device : grabbed_) XIUngrabDevice(dpy_, device.first, CurrentTime);
      grabbed_.clear();
    }
    XSync(dpy_, False);
    locked_ = lock;
    if (!ok) platformLog(QStringLiteral("[LocalInputLock] a device did not follow the lock"));
    return ok;
  }

  bool locked() const override {
    std::lock_guard guard(mutex_);
    return locked_;
  }

  std::vector<QString> lockedDevices() const override {
    std::lock_guard guard(mutex_);
    std::vector<QString> names;
    for (const auto& d : grabbed_) names.push_back(d.second);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  Display* dpy_;  // this lock's own connection: its grabs end with it
  bool locked_ = false;
  std::vector<std::pair<int, QString>> grabbed_;
};

}  // namespace

std::unique_ptr<LocalInputLock> LocalInputLock::create(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) {
    platformLog(QStringLiteral("[LocalInputLock] no display"));
    return nullptr;
  }
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    platformLog(QStringLiteral("[LocalInputLock] the display has no XInput2"), true);
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<XInputLock>(dpy);
}

bool sessionLocked() {
  const QByteArray stateFile = qgetenv("CORVANE_LOCK_STATE");
  if (!stateFile.isEmpty()) {
    QFile f(QString::fromLocal8Bit(stateFile));
    if (f.open(QIODevice::ReadOnly)) return f.read(64).trimmed() == "locked";
    return false;
  }
  const QByteArray session = qgetenv("XDG_SESSION_ID");
  if (session.isEmpty()) return false;
  QProcess p;
  p.start(QStringLiteral("loginctl"), {QStringLiteral("show-session"), QString::fromLocal8Bit(session),
                                       QStringLiteral("-p"), QStringLiteral("LockedHint"), QStringLiteral("--value")});
  if (!p.waitForFinished(2000)) {
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  return p.readAllStandardOutput().trimmed() == "yes";
}

}  // namespace corvane::platform
