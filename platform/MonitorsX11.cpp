// XRandR and DPMS backend of the monitors.

#include "Monitors.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "PlatformLog.h"

namespace corvane::platform {

namespace {

// Dividing pixels per second by pixels per frame gives the rate: a dot clock of 148500000 over
// 2200 x 1125 gives 60. The totals are multiplied as double, so the product can't wrap, and a zero
// total yields 0 instead of a division by zero. Rounding makes 59.94 and 60 the same value.
int RefreshOf(const XRRModeInfo& m) {
  if (m.hTotal == 0 || m.vTotal == 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal)));
}

// Owns the X connection and guards every use of it with mutex_. The public methods take the lock
// and the private helpers expect it to be held; the mutex isn't recursive, so a helper that locked
// it again would deadlock.
class XRandRMonitors final : public MonitorProvider {
 public:
  explicit XRandRMonitors(Display* dpy) : dpy_(dpy) {
    int ev = 0, err = 0;
    dpms_ = DPMSQueryExtension(dpy_, &ev, &err) && DPMSCapable(dpy_);
  }
  ~XRandRMonitors() override { XCloseDisplay(dpy_); }

  std::vector<MonitorDevice> monitors() override {
    std::lock_guard lock(mutex_);
    std::vector<MonitorDevice> list;
    int n = 0;
    // True asks for active monitors only. The same argument is used in withMonitor, so a device
    // listed here can be looked up there.
    XRRMonitorInfo* mons = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
    for (int i = 0; mons && i < n; ++i) {
      MonitorDevice d;
      char* name = XGetAtomName(dpy_, mons[i].name);
      // Names are cut to 32 characters, and withMonitor cuts them the same way before comparing;
      // changing one side alone would make long names unfindable.
      d.name = QString::fromUtf8(name ? name : "").left(32);
      if (name) XFree(name);
      d.rect = QRect(mons[i].x, mons[i].y, mons[i].width, mons[i].height);
      d.primary = mons[i].primary != 0;
      list.push_back(d);
    }
    if (mons) XRRFreeMonitors(mons);
    return list;
  }

  std::vector<DisplaySetting> settings(const QString& device) override {
    std::lock_guard lock(mutex_);
    std::vector<DisplaySetting> out;
    // The depth is that of the default screen, the same for each entry; findMode doesn't compare
    // bitsPerPixel.
    const int depth = DefaultDepth(dpy_, DefaultScreen(dpy_));
    withMonitor(device, [&](const XRRMonitorInfo& mon, XRRScreenResources* res) {
      if (mon.noutput == 0) {
        // A monitor of the layout without an output of its own: its size is its one mode.
        out.push_back({mon.width, mon.height, 60, depth});
        return;
      }
      XRROutputInfo* o = XRRGetOutputInfo(dpy_, res, mon.outputs[0]);
      if (!o) return;
      // An output lists only mode ids, so each is looked up in the screen's mode table. The outer
      // loop keeps the output's own order. Two modes of equal size at 59.94 and 60 Hz both appear
      // as 60.
      for (int i = 0; i < o->nmode; ++i)
        for (int k = 0; k < res->nmode; ++k)
          if (res->modes[k].id == o->modes[i])
            out.push_back({static_cast<int>(res->modes[k].width), static_cast<int>(res->modes[k].height),
                           RefreshOf(res->modes[k]), depth});
      XRRFreeOutputInfo(o);
    });
    return out;
  }

  bool testSetting(const QString& device, const DisplaySetting& s) override {
    std::lock_guard lock(mutex_);
    return findMode(device, s).has_value();
  }

  bool applySetting(const QString& device, const DisplaySetting& s) override {
    std::lock_guard lock(mutex_);
    // The mode is resolved before withMonitor is entered for the change, so an unknown device or
    // an unsupported setting returns false with nothing sent to the CRTC.
    const auto target = findMode(device, s);
    if (!target) return false;
    bool ok = false;
    withMonitor(device, [&](const XRRMonitorInfo& mon, XRRScreenResources* res) {
      if (mon.noutput == 0) {
        // Without an output there is no CRTC to program, so only the size the monitor already has
        // succeeds, and nothing changes.
        ok = s.width == mon.width && s.height == mon.height;
        return;
      }
      XRROutputInfo* o = XRRGetOutputInfo(dpy_, res, mon.outputs[0]);
      if (!o) return;
      if (o->crtc != None) {
        XRRCrtcInfo* c = XRRGetCrtcInfo(dpy_, res, o->crtc);
        if (c) {
          // Only the mode is replaced: position, rotation and the set of outputs are passed back
          // as read, so outputs sharing this CRTC change together with the monitor.
          ok = XRRSetCrtcConfig(dpy_, res, o->crtc, CurrentTime, c->x, c->y, *target, c->rotation, c->outputs,
                                c->noutput) == Success;
          XRRFreeCrtcInfo(c);
        }
      }
      XRRFreeOutputInfo(o);
    });
    XSync(dpy_, False);
    return ok;
  }

  bool setPower(bool on) override {
    std::lock_guard lock(mutex_);
    if (dpms_) {
      // The server refuses to force a level while DPMS is disabled, so enabling comes first. These
      // requests have no reply and would sit in Xlib's buffer without the XSync.
      DPMSEnable(dpy_);
      DPMSForceLevel(dpy_, on ? DPMSModeOn : DPMSModeOff);
      XSync(dpy_, False);
    }
    // Recorded with or without DPMS, because powerOn() falls back to it when the server can't be
    // asked.
    power_ = on;
    return true;
  }

  bool powerOn() override {
    std::lock_guard lock(mutex_);
    if (dpms_) {
      CARD16 level = 0;
      BOOL enabled = False;
      // Disabled DPMS counts as on whatever the level says; standby and suspend count as off, like
      // the off level itself.
      if (DPMSInfo(dpy_, &level, &enabled)) return !enabled || level == DPMSModeOn;
    }
    return power_;
  }

 private:
  // Calls f for the first monitor whose shortened name matches, and not at all when none does, so
  // callers set their failure result beforehand. Both structures are freed on return: f must copy
  // what it wants to keep.
  template <typename F>
  void withMonitor(const QString& device, F&& f) {
    XRRScreenResources* res = XRRGetScreenResources(dpy_, DefaultRootWindow(dpy_));
    if (!res) return;
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
    for (int i = 0; mons && i < n; ++i) {
      char* name = XGetAtomName(dpy_, mons[i].name);
      const bool match = name && QString::fromUtf8(name).left(32) == device;
      if (name) XFree(name);
      if (match) {
        f(mons[i], res);
        break;
      }
    }
    if (mons) XRRFreeMonitors(mons);
    XRRFreeScreenResources(res);
  }

  // The RandR mode of the device that matches the setting, when the screen can hold it.
  std::optional<RRMode> findMode(const QString& device, const DisplaySetting& s) {
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(dpy_, DefaultRootWindow(dpy_), &minW, &minH, &maxW, &maxH);
    // Both bounds are inclusive: with a maximum width of 8192, 8192 passes and 8193 is turned down
    // before any mode is looked at.
    if (s.width < minW || s.height < minH || s.width > maxW || s.height > maxH) return std::nullopt;
    std::optional<RRMode> found;
    withMonitor(device, [&](const XRRMonitorInfo& mon, XRRScreenResources* res) {
      if (mon.noutput == 0) {
        // None here is a value inside the optional, not an empty one, so testSetting() reports
        // true for the size the monitor already has.
        if (s.width == mon.width && s.height == mon.height) found = None;
        return;
      }
      XRROutputInfo* o = XRRGetOutputInfo(dpy_, res, mon.outputs[0]);
      if (!o) return;
      // The first match in the output's order wins. A refreshHz of 0 accepts any rate: asking for
      // 1920x1080 at 0 takes the first mode of that size, while 60 takes the first whose rounded
      // rate is 60.
      for (int i = 0; i < o->nmode && !found; ++i)
        for (int k = 0; k < res->nmode; ++k)
          if (res->modes[k].id == o->modes[i] && static_cast<int>(res->modes[k].width) == s.width &&
              static_cast<int>(res->modes[k].height) == s.height &&
              (s.refreshHz == 0 || RefreshOf(res->modes[k]) == s.refreshHz))
            found = res->modes[k].id;
      XRRFreeOutputInfo(o);
    });
    return found;
  }

  std::mutex mutex_;
  Display* dpy_;
  bool dpms_ = false;
  bool power_ = true;
};

}  // namespace

std::unique_ptr<MonitorProvider> MonitorProvider::create(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  // A null name makes Xlib read DISPLAY. Otherwise the bytes come from the local above, which has
  // to outlive this call.
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) {
    platformLog(QStringLiteral("[MonitorProvider] no display"));
    return nullptr;
  }
  int ev = 0, err = 0;
  if (!XRRQueryExtension(dpy, &ev, &err)) {
    platformLog(QStringLiteral("[MonitorProvider] the display has no RandR"), true);
    // No object owns the connection yet, so it is closed by hand; after the success path below,
    // the destructor does it.
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<XRandRMonitors>(dpy);
}

}  // namespace corvane::platform
