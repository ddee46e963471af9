/*
 * Builds a frameless modal dialog out of nested layouts: a caption bar, a body that takes the
 * spare height and a button row, stacked in one background frame. The constructor creates all the
 * parts the getters hand out, so a caller can fill the body and button layouts straight
 * afterwards. With no system title bar to move the window, mouse events on the caption come in
 * through an event filter, which moves it. The outline is cut again at each resize.
 */
#include "UN_FormFrame.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QStyle>

TFramedDialog::TFramedDialog(QWidget* Owner, const QString& FormName, const QString& Caption, int Width, int Height)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(FormName);
  setModal(true);
  resize(Width, Height);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  main_ = new QFrame(this);
  // The style sheet selector must match this object name letter for letter; naming the frame keeps
  // the white background from cascading to the widgets inside it.
  main_->setObjectName(QStringLiteral("scGPPanel_MainBackgroud"));
  main_->setStyleSheet(QStringLiteral("#scGPPanel_MainBackgroud{background:white;}"));
  outer->addWidget(main_);
  auto* v = new QVBoxLayout(main_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  captionBar_ = new QFrame(main_);
  captionBar_->setObjectName(QStringLiteral("scGPPanel_CaptionBar"));
  captionBar_->setFixedHeight(30);
  captionBar_->setStyleSheet(QStringLiteral("#scGPPanel_CaptionBar{background:#3c3c3c;} QLabel{color:white;}"));
  auto* cap = new QHBoxLayout(captionBar_);
  cap->setContentsMargins(6, 0, 0, 0);
  icon_ = new QLabel(captionBar_);
  icon_->setObjectName(QStringLiteral("imgMainIcon"));
  icon_->setFixedSize(20, 20);
  icon_->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(20, 20));
  caption_ = new QLabel(Caption, captionBar_);
  caption_->setObjectName(QStringLiteral("lblCaption"));
  close_ = new QToolButton(captionBar_);
  close_->setObjectName(QStringLiteral("CloseButton_GR"));
  close_->setText(QStringLiteral("\u2715"));
  close_->setFixedSize(45, 30);
  close_->setAutoRaise(true);
  close_->setStyleSheet(QStringLiteral("QToolButton{color:white;border:none;}"));
  cap->addWidget(icon_);
  cap->addWidget(caption_, 1);
  cap->addWidget(close_);
  v->addWidget(captionBar_);
  // The caption label is watched as well as the bar because it stretches over most of it.
  captionBar_->installEventFilter(this);
  caption_->installEventFilter(this);

  body_ = new QFrame(main_);
  body_->setObjectName(QStringLiteral("scGPPanel_BodyContainer"));
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(16, 12, 16, 8);
  v->addWidget(body_, 1);

  buttons_ = new QFrame(main_);
  buttons_->setObjectName(QStringLiteral("scGPPanel_BottomButtonContainer"));
  buttonLayout_ = new QHBoxLayout(buttons_);
  buttonLayout_->setContentsMargins(16, 6, 16, 12);
  // The stretch comes first, so buttons added later are pushed to the right edge.
  buttonLayout_->addStretch(1);
  v->addWidget(buttons_);
  setWindowTitle(Caption);
}

void TFramedDialog::SetCaption(const QString& Text) {
  caption_->setText(Text);
  setWindowTitle(Text);
}

void TFramedDialog::CentreOnOwner() {
  QRect area;
  if (parentWidget()) area = parentWidget()->window()->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
  // For an owner at (100,100) sized 800 by 600 the centre is (499,399); a 400 by 300 dialog has
  // its own at (199,149) and moves to (300,250). With neither owner nor screen the area is empty
  // and the position stays.
  if (!area.isEmpty()) move(area.center() - rect().center());
}

void TFramedDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Only the top corners are round: a rounded rectangle joined with two squares at the bottom.
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 3, 3);
  QRegion region(path.toFillPolygon().toPolygon());
  region += QRegion(0, height() - 3, 3, 4);
  region += QRegion(width() - 3, height() - 3, 3, 3);
  // The mask is in window pixels, so one kept from a smaller size would clip the enlarged window.
  setMask(region);
}

bool TFramedDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == captionBar_ || watched == caption_) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(event);
      dragging_ = m->button() == Qt::LeftButton;
      // Offset of the cursor from the window's corner: a press at (420,262) on a window at
      // (300,250) keeps (120,12), and moving the cursor to (450,272) then puts the window at
      // (330,260).
      dragOffset_ = m->globalPosition().toPoint() - frameGeometry().topLeft();
    } else if (event->type() == QEvent::MouseMove && dragging_) {
      move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
    }
  }
  // The filter only observes; the event still goes on to the bar or label.
  return QDialog::eventFilter(watched, event);
}

// Text is ignored when Visible is false: the button itself is not hidden, only emptied.
void FF_SetIndicator(QToolButton* Button, const QString& Text, bool Visible) {
  // Glyph 13 (a cross) in orange-red ($000C43F4: red 244, green 67, blue 12), or nothing.
  Button->setText(Visible ? QStringLiteral("\u2716 ") + Text : QString());
  Button->setStyleSheet(Visible ? QStringLiteral("QToolButton{color:rgb(244,67,12);border:none;}")
                                : QStringLiteral("QToolButton{color:white;border:none;}"));
}
