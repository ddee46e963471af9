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

// ---- ScreenGrabber ----------------------------------------------------------------------------

std::unique_ptr<ScreenGrabber> ScreenGrabber::create(const std::string& display, int x, int y, int width,
                                                     int height) {
  if (width <= 0 || height <= 0) return nullptr;
  std::unique_ptr<ScreenGrabber> g(new ScreenGrabber);
  g->dpy_ = openCountedConnection(display);
  if (!g->dpy_) return nullptr;
  g->root_ = DefaultRootWindow(g->dpy_);
  g->x_ = x;
  g->y_ = y;
  g->width_ = width;
  g->height_ = height;
  g->image_ = ScreenImage::create(g->dpy_, width, height);
  if (!g->image_) return nullptr;
  int error = 0;
  if (XDamageQueryExtension(g->dpy_, &g->damageEvent_, &error)) {
    // A report each time the damaged area grows: one per change of a still screen, a few per
    // frame of a moving one (the area is emptied at every grab).
    g->damage_ = XDamageCreate(g->dpy_, g->root_, XDamageReportBoundingBox);
    if (takeErrors(g->dpy_) != 0) g->damage_ = 0;
  }
  if (!g->damage_) log(Level::Info, "[ScreenGrabber] the display reports no changes: every frame is read");
  return g;
}

ScreenGrabber::~ScreenGrabber() {
  if (!dpy_) return;
  image_.reset();
  if (damage_) XDamageDestroy(dpy_, damage_);
  closeCountedConnection(dpy_);
}

int ScreenGrabber::fd() const { return ConnectionNumber(dpy_); }

bool ScreenGrabber::changed() {
  while (XPending(dpy_) > 0) {
    XEvent event;
    XNextEvent(dpy_, &event);
    if (!damage_ || event.type != damageEvent_ + XDamageNotify) continue;
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
    const XRectangle& a = d.area;
    if (a.x < x_ + width_ && a.y < y_ + height_ && a.x + int(a.width) > x_ && a.y + int(a.height) > y_) {
      dirty_ = true;
    } else if (!dirty_) {
      // A change on another monitor only: emptied at once, so that the area does not grow over
      // this one and hide the next change here (a report comes only when the area grows).
      XDamageSubtract(dpy_, damage_, None, None);
    }
  }
  return dirty_ || !damage_;
}

const uint8_t* ScreenGrabber::grab() {
  // Emptied before the read: a change while it reads is reported for the next grab.
  if (damage_) XDamageSubtract(dpy_, damage_, None, None);
  dirty_ = false;
  const uint8_t* pixels = image_->read(root_, x_, y_);
  if (!pixels) dirty_ = true;
  return pixels;
}

}  // namespace corvane::engine
