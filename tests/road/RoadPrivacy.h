#pragma once
// What the host's person has of private mode: the screen they see and their own keyboard and
// pointer.

#include <QImage>
#include <QString>

#include <utility>

// X last: its macros clash with Qt headers.
#include "XScreen.h"
#include <X11/extensions/XInput2.h>

namespace corvane::test::road {

// What the host's person sees: only black, and the message in white.
inline bool blackWithMessage(const QImage& Shot) {
  if (Shot.isNull()) return false;
  int white = 0;
  for (int y = 0; y < Shot.height(); ++y)
    for (int x = 0; x < Shot.width(); ++x) {
      const QRgb p = Shot.pixel(x, y) & 0xffffff;
      if (p == 0xffffff) ++white;
      else if (p != 0) return false;
    }
  return white > 0;
}

// The host display's own (non-XTest) keyboard and pointer: how many another client could grab
// now, and how many there are. Xvfb has one of each.
inline std::pair<int, int> physicalDevicesFree(const QString& Display) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return {0, 0};
  int n = 0, free = 0, all = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int i = 0; info && i < n; ++i) {
    const XIDeviceInfo& dev = info[i];
    const bool slave = dev.use == XISlavePointer || dev.use == XISlaveKeyboard || dev.use == XIFloatingSlave;
    if (!slave || QString::fromUtf8(dev.name).contains(QLatin1String("XTEST"))) continue;
    ++all;
    XIEventMask mask{dev.deviceid, int(sizeof bits), bits};
    if (XIGrabDevice(d, dev.deviceid, DefaultRootWindow(d), CurrentTime, None, GrabModeAsync, GrabModeAsync, False,
                     &mask) == Success) {
      XIUngrabDevice(d, dev.deviceid, CurrentTime);
      if (dev.use != XIFloatingSlave) ++free;
    }
  }
  if (info) XIFreeDeviceInfo(info);
  XCloseDisplay(d);
  return {free, all};
}

}  // namespace corvane::test::road
