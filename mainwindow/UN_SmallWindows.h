#pragma once
// Small windows and the busy bar of the main window: the indeterminate bar painted by a
// thread of its own (TWorkingThreadBar), the dimming shadow over a form (TShadowForm) and the
// confirmation that fades out (TFormFadeMessage).

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>

#include "UN_ThreadKit.h"

// The bar sweeps over its rectangle in 50 steps: the right edge moves to the end, then the
// left edge follows it, then both start again. Each frame is painted off screen on the bar's
// thread and handed to the label on the main thread, which only shows it.
class TWorkingThreadBar {
 public:
  TWorkingThreadBar(QLabel* Target, QRect Rect, QColor bkColor, QColor fgColor, int IntervalMs);
  ~TWorkingThreadBar();  // stops and joins the thread
  TWorkingThreadBar(const TWorkingThreadBar&) = delete;
  TWorkingThreadBar& operator=(const TWorkingThreadBar&) = delete;

  void Start();
  void Stop();  // tells the thread to end and waits for it
  bool Running() const { return running_.load(); }
  int Frames() const { return frames_.load(); }

  // One frame's bar edges: advances Left/Right/Phase over a width by one step.
  static void Advance(int Width, int& Left, int& Right, int& Phase);

 private:
  void Execute();

  QPointer<QLabel> FWnd;
  const QRect rect_;
  const QColor FbkColor;
  const QColor FfgColor;
  const int FInterval;
  TStopSignal stop_;
  std::atomic<bool> running_{false};
  std::atomic<int> frames_{0};
  TOwnedThread thread_;
};

// A borderless, disabled, silver form, half transparent, over its owner form.
class TShadowForm : public QWidget {
  Q_OBJECT

 public:
  explicit TShadowForm(QWidget* Owner);
  void Chiudi() { close(); }
};

// A borderless, stay-on-top 200 x 50 window with one centred message; one second after it is
// shown it fades from full opacity to none in 255 steps of about 1 ms and closes.
class TFormFadeMessage : public QWidget {
  Q_OBJECT

 public:
  explicit TFormFadeMessage(QWidget* Parent = nullptr);
  QLabel* scGPLabel_Message = nullptr;
  QTimer TimerFade;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Fade();
  QTimer fadeStep_;
};
