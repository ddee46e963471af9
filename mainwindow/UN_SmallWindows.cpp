/*
 * Paints a busy bar from a thread of its own and shows two short-lived windows, a dimming layer
 * and a fading confirmation. The bar's loop moves the edges, paints an image and posts it to the
 * label on the main thread until the stop signal ends it. The two windows delete themselves when
 * closed, so they have to be created with new, and a pointer kept to one dangles afterwards.
 */
#include "UN_SmallWindows.h"

#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

TWorkingThreadBar::TWorkingThreadBar(QLabel* Target, QRect Rect, QColor bkColor, QColor fgColor, int IntervalMs)
    : FWnd(Target), rect_(Rect), FbkColor(bkColor), FfgColor(fgColor), FInterval(IntervalMs > 0 ? IntervalMs : 25) {}

TWorkingThreadBar::~TWorkingThreadBar() { Stop(); }

void TWorkingThreadBar::Start() {
  if (thread_.Started()) return;
  running_ = true;
  thread_.Start(QStringLiteral("TWorkingThreadBar.Execute"), [this] { Execute(); });
}

// The order matters: the signal cuts the loop's wait short, Release joins the thread, and only
// then is the clearing posted, so no frame can be posted behind it.
void TWorkingThreadBar::Stop() {
  stop_.Stop();
  thread_.Release();
  running_ = false;
  // The window is repainted without the bar.
  QPointer<QLabel> target = FWnd;
  UN_RunOnMainThread(target.data(), QStringLiteral("TWorkingThreadBar.Stop"), [target] {
    if (target) target->setPixmap(QPixmap());
  });
}

// A width of 200 gives steps of 4: Right reaches 200 after 50 calls, the 51st finds 204, clamps it
// and switches the phase, and 50 more calls bring Left up to Right and reset both. Widths below
// 100 move by 1.
void TWorkingThreadBar::Advance(int Width, int& Left, int& Right, int& Phase) {
  const int step = std::max(1, Width / 50);
  if (Phase == 0) {
    Right += step;
    if (Right > Width) {
      Right = Width;
      Phase = 1;
    }
  } else {
    Left += step;
    if (Left >= Right) {
      Left = 0;
      Right = 0;
      Phase = 0;
    }
  }
}

void TWorkingThreadBar::Execute() {
  const int w = std::max(1, rect_.width() - 1);
  const int h = std::max(1, rect_.height() - 1);
  QImage bitmap(w, h, QImage::Format_RGB32);
  int left = 0, right = 0, phase = 0, count = 0;
  while (!stop_.Stopped()) {
    if (++count > 500) {  // a fresh bitmap now and then
      bitmap = QImage(w, h, QImage::Format_RGB32);
      count = 0;
    }
    bitmap.fill(FbkColor);
    Advance(w, left, right, phase);
    {
      // The painter must be gone before the bitmap is copied, hence the block.
      QPainter p(&bitmap);
      p.fillRect(QRect(left, 0, right - left, h), FfgColor);
    }
    QPointer<QLabel> target = FWnd;
    const QImage frame = bitmap.copy();
    // QPixmap belongs to the main thread, so only the QImage crosses over; the label may be gone
    // by then.
    UN_RunOnMainThread(target.data(), QStringLiteral("TWorkingThreadBar.Execute"), [target, frame] {
      if (target) target->setPixmap(QPixmap::fromImage(frame));
    });
    ++frames_;
    if (stop_.WaitFor(std::chrono::milliseconds(FInterval))) break;
  }
}

TShadowForm::TShadowForm(QWidget* Owner) : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setEnabled(false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(pal);
  setWindowOpacity(125.0 / 255.0);
  // Taken once: the shadow does not follow an owner that moves later.
  if (Owner) setGeometry(Owner->frameGeometry());
}

TFormFadeMessage::TFormFadeMessage(QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(200, 50);
  auto* layout = new QVBoxLayout(this);
  scGPLabel_Message = new QLabel(LF_TradStr(QStringLiteral("Options saved successfully")), this);
  scGPLabel_Message->setAlignment(Qt::AlignCenter);
  scGPLabel_Message->setWordWrap(true);
  layout->addWidget(scGPLabel_Message);
  TimerFade.setInterval(1000);
  TimerFade.setSingleShot(true);
  QObject::connect(&TimerFade, &QTimer::timeout, this, [this] { Fade(); });
  fadeStep_.setInterval(1);
  QObject::connect(&fadeStep_, &QTimer::timeout, this, [this] {
    const double next = windowOpacity() - 1.0 / 255.0;
    if (next <= 0.0) {
      fadeStep_.stop();
      setWindowOpacity(0.0);
      close();
    } else {
      setWindowOpacity(next);
    }
  });
}

void TFormFadeMessage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setWindowOpacity(1.0);
  TimerFade.start();
}

// The fade runs on timer steps, so the window loop keeps running while it fades.
void TFormFadeMessage::Fade() {
  TimerFade.stop();
  fadeStep_.start();
}
