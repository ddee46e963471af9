#include "ScreenCapture.h"

#include "EngineCore.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane::engine {

namespace {

// Errors on the counted connections are expected and counted here; errors on any other connection
// go to the handler that was installed before this one, so the process keeps its own handling.
using Handler = int (*)(Display*, XErrorEvent*);
std::mutex g_errorMutex;
std::vector<std::pair<Display*, int>> g_connections;
Handler g_previous = nullptr;

int onXError(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    for (auto& [d, count] : g_connections)
      if (d == dpy) {
        ++count;
        return 0;
      }
  }
  return g_previous ? g_previous(dpy, event) : 0;
}

}  // namespace

Display* openCountedConnection(const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  std::lock_guard<std::mutex> lock(g_errorMutex);
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous = XSetErrorHandler(onXError); });
  g_connections.emplace_back(dpy, 0);
  return dpy;
}

int takeErrors(Display* dpy) {
  XSync(dpy, False);
  std::lock_guard<std::mutex> lock(g_errorMutex);
  for (auto& [d, count] : g_connections)
    if (d == dpy) return std::exchange(count, 0);
  return 0;
}

void closeCountedConnection(Display* dpy) {
  if (!dpy) return;
  XCloseDisplay(dpy);
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_connections.erase(std::remove_if(g_connections.begin(), g_connections.end(),
                                     [dpy](const auto& c) { return c.first == dpy; }),
                      g_connections.end());
}

// ---- ScreenImage ------------------------------------------------------------------------------

std::unique_ptr<ScreenImage> ScreenImage::create(Display* dpy, int width, int height) {
  if (!dpy || width <= 0 || height <= 0) return nullptr;
  std::unique_ptr<ScreenImage> result(new ScreenImage);
  result->dpy_ = dpy;
  result->width_ = width;
  result->height_ = height;
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const auto depth = unsigned(DefaultDepth(dpy, screen));
  if (XShmQueryExtension(dpy)) {
    auto* info = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, info, unsigned(width), unsigned(height));
    if (image) {
      info->shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
      if (info->shmid >= 0) {
        info->shmaddr = image->data = static_cast<char*>(shmat(info->shmid, nullptr, 0));
        info->readOnly = False;
        const bool attached = info->shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, info);
        const bool ok = attached && takeErrors(dpy) == 0;
        // Marked for removal now: it goes when both sides have let go, also after a crash.
        shmctl(info->shmid, IPC_RMID, nullptr);
        if (ok) {
          result->image_ = image;
          result->shm_ = info;
          return image->bits_per_pixel == 32 ? std::move(result) : nullptr;
        }
        if (attached) XShmDetach(dpy, info);
        if (info->shmaddr != reinterpret_cast<char*>(-1)) shmdt(info->shmaddr);
      }
      image->data = nullptr;
      XDestroyImage(image);
    }
    delete info;
  }
  // A display on another machine: the pixels come over the connection.
  XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, unsigned(width), unsigned(height), 32, 0);
  if (!image) return nullptr;
  image->data = static_cast<char*>(std::calloc(size_t(image->bytes_per_line) * size_t(height), 1));
  result->image_ = image;  // XDestroyImage frees the pixels too
  if (!image->data || image->bits_per_pixel != 32) return nullptr;
  return result;
}

ScreenImage::~ScreenImage() {
  auto* image = static_cast<XImage*>(image_);
  if (auto* info = static_cast<XShmSegmentInfo*>(shm_)) {
    XShmDetach(dpy_, info);
    XSync(dpy_, False);
    shmdt(info->shmaddr);
    image->data = nullptr;
    delete info;
  }
  if (image) XDestroyImage(image);
}

int ScreenImage::stride() const { return image_ ? static_cast<XImage*>(image_)->bytes_per_line : 0; }

const uint8_t* ScreenImage::read(XID drawable, int x, int y) {
  auto* image = static_cast<XImage*>(image_);
  const bool ok = shm_ ? XShmGetImage(dpy_, drawable, image, x, y, AllPlanes)
                       : XGetSubImage(dpy_, drawable, x, y, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap,
                                      image, 0, 0) != nullptr;
  return ok ? reinterpret_cast<const uint8_t*>(image->data) : nullptr;
}

// ---- ScreenPicture ----------------------------------------------------------------------------

bool ScreenPicture::open(const std::string& display, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  dpy_ = openCountedConnection(display);
  if (!dpy_) return false;
  root_ = DefaultRootWindow(dpy_);
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  image_ = ScreenImage::create(dpy_, width, height);
  if (!image_) return false;
  int event = 0, error = 0;
  if (XDamageQueryExtension(dpy_, &event, &error)) damageEvent_ = event;
  return true;
}

ScreenPicture::~ScreenPicture() {
  if (!dpy_) return;
  image_.reset();
  // The damages go with the connection.
  closeCountedConnection(dpy_);
}

XID ScreenPicture::watch(XID drawable) {
  if (damageEvent_ < 0) return 0;
  // A report each time the damaged area grows: one per change of a still screen, a few per
  // frame of a moving one (the area is emptied at every grab).
  return XDamageCreate(dpy_, drawable, XDamageReportBoundingBox);
}

void ScreenPicture::forget(XID damage) {
  reported_.erase(std::remove(reported_.begin(), reported_.end(), damage), reported_.end());
}

int ScreenPicture::fd() const { return ConnectionNumber(dpy_); }

bool ScreenPicture::changed() {
  while (XPending(dpy_) > 0) {
    XEvent event;
    XNextEvent(dpy_, &event);
    if (damageEvent_ < 0 || event.type != damageEvent_ + XDamageNotify) {
      take(&event);
      continue;
    }
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // The area lies in the drawable, the drawable's place on the screen beside it.
    const XRectangle& a = d.area;
    if (overlaps(d.geometry.x + a.x, d.geometry.y + a.y, a.width, a.height)) {
      dirty_ = true;
      if (std::find(reported_.begin(), reported_.end(), d.damage) == reported_.end()) reported_.push_back(d.damage);
    } else if (!dirty_) {
      // A change on another monitor only: emptied at once, so that the area does not grow over
      // this one and hide the next change here (a report comes only when the area grows).
      XDamageSubtract(dpy_, d.damage, None, None);
      forget(d.damage);
    } else if (std::find(reported_.begin(), reported_.end(), d.damage) == reported_.end()) {
      reported_.push_back(d.damage);
    }
  }
  return dirty_ || damageEvent_ < 0;
}

const uint8_t* ScreenPicture::grab() {
  // Emptied before the read: a change while it reads is reported for the next grab.
  for (XID damage : reported_) XDamageSubtract(dpy_, damage, None, None);
  reported_.clear();
  dirty_ = false;
  const uint8_t* pixels = readPixels();
  if (!pixels) dirty_ = true;
  return pixels;
}

// ---- ScreenGrabber ----------------------------------------------------------------------------

std::unique_ptr<ScreenGrabber> ScreenGrabber::create(const std::string& display, int x, int y, int width,
                                                     int height) {
  std::unique_ptr<ScreenGrabber> g(new ScreenGrabber);
  if (!g->open(display, x, y, width, height)) return nullptr;
  // Every drawing on the screen is a drawing on the root window or one of its inferiors.
  const XID damage = g->watch(g->root_);
  if (!damage || takeErrors(g->dpy_) != 0) {
    g->reportsNoChanges();
    log(Level::Info, "[ScreenGrabber] the display reports no changes: every frame is read");
  }
  return g;
}

const uint8_t* ScreenGrabber::readPixels() { return image_->read(root_, x_, y_); }

}  // namespace corvane::engine
