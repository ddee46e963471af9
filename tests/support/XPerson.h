#pragma once
// A person at an X display who drags and types (XTest), and the places of the file-transfer
// window's parts as its debug log gives them ("[Geometry] local x,y,w,h rows name@x,y;...").
// Include it after the Qt headers (Xlib's macros clash with them).

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane::test {

// The pointer and keyboard of a display.
class Person {
 public:
  explicit Person(const QString& display) : dpy_(XOpenDisplay(display.toLocal8Bit().constData())) {}
  ~Person() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  void moveTo(QPoint p) {
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), p.x(), p.y(), CurrentTime);
    XSync(dpy_, False);
    QThread::msleep(20);  // pacing of the synthetic input, as a hand moves
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
    XSync(dpy_, False);
    QThread::msleep(20);
  }
  void click(QPoint p) {
    moveTo(p);
    button(true);
    button(false);
  }
  void drag(QPoint from, QPoint to) {
    moveTo(from);
    button(true);
    for (int i = 1; i <= 20; ++i) moveTo(from + (to - from) * i / 20);
    moveTo(to + QPoint(1, 1));
    moveTo(to);
    button(false);
  }
  // Types a path or a word (letters, digits, "/._-", "\t" for Tab and "\n" for Return).
  void type(const QString& text) {
    const KeyCode shift = XKeysymToKeycode(dpy_, XK_Shift_L);
    for (const QChar c : text) {
      KeySym sym = NoSymbol;
      switch (c.unicode()) {
        case '/': sym = XK_slash; break;
        case '.': sym = XK_period; break;
        case '-': sym = XK_minus; break;
        case '_': sym = XK_underscore; break;
        case '\n': sym = XK_Return; break;
        case '\t': sym = XK_Tab; break;
        default: sym = XStringToKeysym(QString(c).toLatin1().constData());
      }
      const KeyCode code = XKeysymToKeycode(dpy_, sym);
      const bool shifted = XkbKeycodeToKeysym(dpy_, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
      XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
      XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
      XSync(dpy_, False);
      QThread::msleep(15);
    }
  }
  QImage grab(const QRect& r) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()),
                            AllPlanes, ZPixmap);
    QImage out(r.size(), QImage::Format_RGB32);
    if (!img) return out;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) out.setPixel(x, y, QRgb(XGetPixel(img, x, y) | 0xFF000000u));
    XDestroyImage(img);
    return out;
  }

 private:
  Display* dpy_;
};

// The last geometry line of a part ("local", "remote", "transfers") in a log, after its name.
inline QString GeometryIn(const QString& Log, const QString& Part) {
  const QStringList lines = Log.split(QLatin1Char('\n'));
  const QString tag = QStringLiteral("[Geometry] ") + Part + QLatin1Char(' ');
  for (int i = int(lines.size()) - 1; i >= 0; --i) {
    const int at = int(lines[i].indexOf(tag));
    if (at >= 0) return lines[i].mid(at + int(tag.size()));
  }
  return {};
}

// The first rectangle "x,y,w,h" of a geometry line (after the word After when given).
inline QRect RectIn(const QString& text, const QString& After = QString()) {
  const int from = After.isEmpty() ? 0 : int(text.indexOf(After));
  const auto m = QRegularExpression(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+)"))
                     .match(text, from < 0 ? 0 : from + int(After.size()));
  if (!m.hasMatch()) return {};
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

// The screen point of a browser's row by its caption, if listed.
inline std::optional<QPoint> RowIn(const QString& text, const QString& caption) {
  const auto m =
      QRegularExpression(QStringLiteral("[ ;]") + QRegularExpression::escape(caption) + QStringLiteral("@(\\d+),(\\d+)"))
          .match(text);
  if (!m.hasMatch()) return std::nullopt;
  return QPoint(m.captured(1).toInt(), m.captured(2).toInt());
}

}  // namespace corvane::test
