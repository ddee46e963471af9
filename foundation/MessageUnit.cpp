/*
 * Builds the program's message, question and password boxes and returns the button pressed, either
 * from a blocking call or through a callback. The MU_ functions create a TMessageForm, and fill
 * gives it title, text, kind and flags before it is shown, because showEvent reads them to size
 * and place the box. From there a box goes through present (modal loop) or presentLater (no loop),
 * and a presenter set with MU_SetPresenter takes the place of both. Buttons, Escape and the timed
 * close by TTHCloseForm end in done() with MU_mrOk or MU_mrAbort. Guarded questions add a
 * TYesGuard, which holds Yes back for a while, and a TOpenQuestion, which stops the same question
 * from being stacked.
 */
#include "MessageUnit.h"
#include "MessageUnitAsk.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <memory>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_ThreadKit.h"
#include "XWindows.h"

namespace {

// The starting size of a box. CentreSingleButton also calculates with the two widths, so a change
// here moves the lone button.
constexpr int kClientWidth = 450;
constexpr int kClientHeight = 180;
constexpr int kButtonWidth = 121;
constexpr int kButtonHeight = 30;

IMessageBoxPresenter* gPresenter = nullptr;

// The timer starts at the first call, so the values mean something only as differences between two
// calls.
int64_t steadyMs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

// Pads to six hex digits: 0x0000FF gives "#0000ff". The six is a minimum width, so a value with
// alpha bits would come out longer; ApplyKind masks them off first.
QString rgbText(uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); }

QFrame* panel(QWidget* parent, const char* name) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  return f;
}

// Reads Clock anew at each call, unlike TTHCloseForm::Start, which keeps a copy. Replacing the
// clock while a guarded box is open would therefore mix two time bases in Look.
int64_t boxClockMs() { return TTHCloseForm::Clock ? TTHCloseForm::Clock() : steadyMs(); }

// The guard of a question's Yes (MU_GuardYes), a child of the box: it starts the moment when
// the box is shown and looks at the boxes' clock until the moment has passed.
class TYesGuard final : public QObject {
 public:
  // The box becomes the guard's parent and deletes it. Default and focus move from Yes to No here,
  // so an Enter or Space typed as the box appears lands on No. Yes also loses autoDefault,
  // otherwise QDialog would make it the default again as soon as it got the focus.
  TYesGuard(QDialog* Box, QPushButton* Yes, QPushButton* No, int AfterMs)
      : QObject(Box), box_(Box), yes_(Yes), no_(No), afterMs_(AfterMs) {
    yes_->setDefault(false);
    yes_->setAutoDefault(false);
    yes_->setEnabled(false);
    no_->setAutoDefault(true);
    no_->setDefault(true);
    no_->setFocus();
    Box->installEventFilter(this);
    yes_->installEventFilter(this);
    look_.setInterval(20);
    connect(&look_, &QTimer::timeout, this, [this] { Look(); });
  }

  // Only the two watched objects are looked at (the box also passes its events while it goes).
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // The shown_ flag lets the first Show alone start the wait; hiding and showing the box again
    // does not start it anew.
    if (Watched == box_ && Event->type() == QEvent::Show && !shown_) {
      shown_ = true;
      shownAt_ = boxClockMs();
      look_.start();
      // Where its buttons are once the box has taken its place (the debug log of a session).
      QTimer::singleShot(0, this, [this] {
        // A filter runs before the box's own showEvent, which still resizes and moves it. The zero
        // timer puts the log after that, when the button positions are final.
        GF_WriteLog(tag() + QStringLiteral("shown, Yes ") + centre(yes_) + QStringLiteral(" No ") + centre(no_));
      });
    } else if (Watched == yes_ && Event->type() == QEvent::MouseButtonPress && !yes_->isEnabled()) {
      // The filter sees the press before the disabled button discards it, so an early click can
      // still be logged.
      GF_WriteLog(tag() + QStringLiteral("Yes pressed ") + QString::number(boxClockMs() - shownAt_) +
                      QStringLiteral(" ms after the question showed: not taken"),
                  true);
    }
    // Nothing is swallowed here: an early Yes has no effect because the button is disabled, not
    // because of this filter.
    return false;
  }

 private:
  static QString centre(QWidget* W) {
    const QPoint c = W->mapToGlobal(W->rect().center());
    return QString::number(c.x()) + QLatin1Char(',') + QString::number(c.y());
  }
  QString tag() const {
    return QStringLiteral("[") + QString::fromLatin1(box_->metaObject()->className()) + QStringLiteral(".GuardYes] ") +
           box_->windowTitle() + QStringLiteral(": ");
  }
  // With afterMs_ 1000 and the box shown at 5000, a look at 5999 returns and one at 6000 enables
  // Yes. The looks come about 20 ms apart, so Yes may open that much later. No stays the default
  // button afterwards.
  void Look() {
    if (boxClockMs() - shownAt_ < afterMs_) return;
    look_.stop();
    yes_->setEnabled(true);
    GF_WriteLog(tag() + QStringLiteral("Yes takes effect now"), true);
  }

  QDialog* const box_;
  QPushButton* const yes_;
  QPushButton* const no_;
  const int afterMs_;
  QTimer look_;
  bool shown_ = false;
  int64_t shownAt_ = 0;
};

// The guarded questions open now, by their untranslated titles (main thread only).
QStringList& openGuardedQuestions() {
  // Handed out by reference: TOpenQuestion adds to and removes from this one list, and its check
  // before adding keeps a title from being in it twice.
  static QStringList open;
  return open;
}

}  // namespace

// The pointer is kept, not owned, so the presenter must outlive its use here. Null brings the real
// boxes back.
void MU_SetPresenter(IMessageBoxPresenter* Presenter) { gPresenter = Presenter; }

// ---- TTHCloseForm ----

std::function<int64_t()> TTHCloseForm::Clock = steadyMs;

// Nothing runs yet: the countdown begins in Start, so the time spent building the box does not
// count against the interval.
TTHCloseForm::TTHCloseForm(TMessageForm* Form, int IntervalMs) : _MSGForm(Form), _CloseTimerInterval(IntervalMs) {}

TTHCloseForm::~TTHCloseForm() {
  CloseThread();
  loop_.Stop();  // wakes the loop at once and waits for it
}

void TTHCloseForm::Start() {
  // showEvent calls this at each show; the interval keeps running from the first one.
  if (started_) return;
  started_ = true;
  // The loop gets its own copy of the clock, so its thread never reads the static Clock, and start
  // and later readings come from the same clock even if Clock is replaced meanwhile.
  const std::function<int64_t()> clock = Clock ? Clock : steadyMs;
  const int64_t start = clock();
  loop_.Start(std::chrono::milliseconds(30), [this, clock, start] { return Tick(clock, start); });
}

// One look of the loop, on its own thread; true asks for another. The interval must be exceeded,
// not just reached: with 5000, a difference of 5000 goes on and 5001 closes, at steps of about 30
// ms.
bool TTHCloseForm::Tick(const std::function<int64_t()>& Now, int64_t Start) {
  if (_CloseThread) return false;
  if (Now() - Start <= _CloseTimerInterval) return true;
  // The box is destroyed only after this thread has ended, and the call is dropped when the
  // box is gone or a button was pressed meanwhile.
  TMessageForm* form = _MSGForm;
  // The box may be touched on the main thread only, so the closing itself is handed over.
  // CloseAuto checks the state again there, since a button may have been pressed in between.
  UN_RunOnMainThread(form, QStringLiteral("TTHCloseForm"), [form] { form->CloseAuto(); });
  return false;
}

// ---- TMessageForm ----

TMessageForm::TMessageForm(QWidget* Owner, int CloseIntervalMs) : QDialog(Owner) {
  setObjectName(QStringLiteral("MessageForm"));
  // Without a window frame the system offers neither title bar nor close button; the panel below
  // and the dragging in eventFilter stand in for them.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  resize(kClientWidth, kClientHeight);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scGPPanel_MainContent = panel(this, "scGPPanel_MainContent");
  // The selector by object name keeps background and border on this panel; a rule without it would
  // reach the child widgets too. Renaming the panel breaks the match.
  scGPPanel_MainContent->setStyleSheet(
      QStringLiteral("#scGPPanel_MainContent { background: white; border: 1px solid #a0a0a0; }"));
  outer->addWidget(scGPPanel_MainContent);
  auto* main = new QVBoxLayout(scGPPanel_MainContent);
  // Leaves the one-pixel border uncovered. CentreSingleButton subtracts the same two pixels from
  // the width.
  main->setContentsMargins(1, 1, 1, 1);
  main->setSpacing(0);

  // Title bar: icon, title text, close button; dragging it moves the box.
  pan_title = panel(scGPPanel_MainContent, "pan_title");
  pan_title->setFixedHeight(30);
  // A plain frame does not paint its palette's Window colour unless this is set.
  pan_title->setAutoFillBackground(true);
  QPalette titlePalette = pan_title->palette();
  titlePalette.setColor(QPalette::Window, palette().color(QPalette::Shadow));
  titlePalette.setColor(QPalette::WindowText, Qt::white);
  pan_title->setPalette(titlePalette);
  auto* titleRow = new QHBoxLayout(pan_title);
  titleRow->setContentsMargins(5, 0, 0, 0);
  imgMainIcon = new QLabel(pan_title);
  imgMainIcon->setObjectName(QStringLiteral("imgMainIcon"));
  imgMainIcon->setFixedSize(20, 20);
  // A rebranded program with an icon of its own shows that icon.
  const QIcon appIcon = GV_bIsRebranded && GF_GetRebrandingCustomIcon()
                            ? QIcon(GF_ResourcePath(QStringLiteral("MAINICON")))
                            : QApplication::windowIcon();
  if (!appIcon.isNull()) imgMainIcon->setPixmap(appIcon.pixmap(20, 20));
  lblTitle = new QLabel(pan_title);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  QFont titleFont(QStringLiteral("Roboto"), 13);
  titleFont.setBold(true);
  lblTitle->setFont(titleFont);
  lblTitle->setPalette(titlePalette);
  CloseButton_MU = new QToolButton(pan_title);
  CloseButton_MU->setObjectName(QStringLiteral("CloseButton_MU"));
  CloseButton_MU->setFixedSize(45, 29);
  CloseButton_MU->setAutoRaise(true);
  CloseButton_MU->setText(QString(QChar(0x2715)));
  CloseButton_MU->setPalette(titlePalette);
  titleRow->addWidget(imgMainIcon);
  titleRow->addWidget(lblTitle, 1);
  titleRow->addWidget(CloseButton_MU);
  // The label covers most of the bar, so both are watched for dragging.
  pan_title->installEventFilter(this);
  lblTitle->installEventFilter(this);
  main->addWidget(pan_title);

  // Middle: icon on the left, text (or the password edit) on the right.
  MiddlePannel = panel(scGPPanel_MainContent, "MiddlePannel");
  auto* middle = new QHBoxLayout(MiddlePannel);
  middle->setContentsMargins(0, 0, 0, 0);
  scGPPanel_ImageInfo = panel(MiddlePannel, "scGPPanel_ImageInfo");
  scGPPanel_ImageInfo->setFixedWidth(90);
  auto* imageBox = new QVBoxLayout(scGPPanel_ImageInfo);
  MessageImage = new QLabel(scGPPanel_ImageInfo);
  MessageImage->setObjectName(QStringLiteral("MessageImage"));
  MessageImage->setAlignment(Qt::AlignCenter);
  imageBox->addWidget(MessageImage);
  scGPPanel_MiddleContainer = panel(MiddlePannel, "scGPPanel_MiddleContainer");
  auto* text = new QVBoxLayout(scGPPanel_MiddleContainer);
  MessageLabel = new QLabel(scGPPanel_MiddleContainer);
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  MessageLabel->setWordWrap(true);
  MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  MessageLabel->setFont(QFont(QStringLiteral("Roboto"), 12));
  scEdit_Input = new QLineEdit(scGPPanel_MiddleContainer);
  scEdit_Input->setObjectName(QStringLiteral("scEdit_Input"));
  scEdit_Input->setEchoMode(QLineEdit::Password);
  scEdit_Input->setPlaceholderText(QStringLiteral("Password"));
  scEdit_Input->setFont(QFont(QStringLiteral("Roboto"), 15));
  // Hidden in ordinary boxes; ApplyKind shows it for MK_Input and MU_InputMessageForm shows it by
  // itself.
  scEdit_Input->setVisible(false);
  scEdit_Input->installEventFilter(this);
  scGPCharImage_LockInsAccount = new QLabel(scGPPanel_MiddleContainer);
  scGPCharImage_LockInsAccount->setObjectName(QStringLiteral("scGPCharImage_LockInsAccount"));
  scGPCharImage_LockInsAccount->setText(QString::fromUtf8("\xF0\x9F\x94\x92"));
  scGPCharImage_LockInsAccount->setVisible(false);
  text->addWidget(MessageLabel, 1);
  text->addWidget(scEdit_Input);
  text->addStretch();
  middle->addWidget(scGPPanel_ImageInfo);
  middle->addWidget(scGPPanel_MiddleContainer, 1);
  main->addWidget(MiddlePannel, 1);

  // Buttons at the bottom, aligned right.
  scGPPanel_ContainerButton = panel(scGPPanel_MainContent, "scGPPanel_ContainerButton");
  scGPPanel_ContainerButton->setFixedHeight(40);
  auto* buttons = new QHBoxLayout(scGPPanel_ContainerButton);
  buttons->setContentsMargins(0, 5, 5, 5);
  OkButton = new QPushButton(QStringLiteral("Confirm"), scGPPanel_ContainerButton);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setFixedSize(kButtonWidth, kButtonHeight);
  OkButton->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(rgbText(0xF4430C)));
  // Enter confirms unless MU_GuardYes later makes the other button the default.
  OkButton->setDefault(true);
  btnAnnulla = new QPushButton(QStringLiteral("Abort"), scGPPanel_ContainerButton);
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnAnnulla->setFixedSize(kButtonWidth, kButtonHeight);
  btnAnnulla->setStyleSheet(QStringLiteral("background: silver;"));
  buttons->addStretch();
  buttons->addWidget(btnAnnulla);
  buttons->addWidget(OkButton);
  main->addWidget(scGPPanel_ContainerButton);

  // All three buttons go through finish, which stops the closer first. Abort and the close button
  // give the same result, so a caller cannot tell them apart.
  connect(OkButton, &QPushButton::clicked, this, [this] { finish(MU_mrOk); });
  connect(btnAnnulla, &QPushButton::clicked, this, [this] { finish(MU_mrAbort); });
  connect(CloseButton_MU, &QToolButton::clicked, this, [this] { finish(MU_mrAbort); });

  // Stays null for an interval of 0 or less, which is why each use of the closer tests the
  // pointer.
  if (CloseIntervalMs > 0) _TTHCloseForm = new TTHCloseForm(this, CloseIntervalMs);
  _LongMessage = false;
  // These two calls take the form once its widgets exist. Texts set later, in fill and ApplyKind,
  // are passed through the translation functions there.
  LF_ModifyFontsFor(this, QStringLiteral("Roboto"));
  LF_TradForm(this);
  MessageImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
}

// The box owns the closer. It has to be deleted here, while the form is still whole, because the
// widgets go only afterwards in the base destructors.
TMessageForm::~TMessageForm() {
  // The closer ends before the box goes away.
  delete _TTHCloseForm;
  _TTHCloseForm = nullptr;
}

QString TMessageForm::Title() const { return lblTitle->text(); }

// The frameless box does not display its window title, but the log lines of fill and TYesGuard
// read it.
void TMessageForm::SetTitle(const QString& Title) {
  lblTitle->setText(Title);
  setWindowTitle(Title);
}

// Can run again on the same box: margin and second button are put back before the new kind is
// applied.
void TMessageForm::ApplyKind(int NewKind) {
  // Icon, colour and buttons of each kind; a kind without a second button shows its one
  // button centred.
  struct Look {
    int index;
    uint32_t color;
    QStyle::StandardPixmap pixmap;
    QString ok;
    QString cancel;
  };
  // rgb() carries alpha in the top byte: 0xFF3080D0 becomes 0x3080D0, which rgbText writes with
  // six digits.
  const uint32_t highlight = palette().color(QPalette::Highlight).rgb() & 0xFFFFFF;
  const auto info = QStyle::SP_MessageBoxInformation, question = QStyle::SP_MessageBoxQuestion,
             critical = QStyle::SP_MessageBoxCritical, warning = QStyle::SP_MessageBoxWarning;
  // The rows are picked by the number of the kind, so they must stay in the order of the MK_
  // constants, and a new kind needs a row and a wider range check below. The table is built at
  // each call, so the button texts follow the current language.
  const Look looks[] = {
      {90, highlight, info, LF_TradStr(QStringLiteral("Ok")), QString()},
      {89, highlight, question, LF_TradStr(QStringLiteral("Yes")), LF_TradStr(QStringLiteral("No"))},
      {87, 0xFF4040, critical, LF_TradStr(QStringLiteral("Close")), QString()},
      {113, 0xF0D50F, warning, LF_TradStr(QStringLiteral("Ok")), QString()},
      {89, highlight, question, LF_TradStr(QStringLiteral("OK")), LF_TradStr(QStringLiteral("Abort"))},
      {113, 0xF0D50F, warning, LF_TradStr(QStringLiteral("OK")), QString()},
  };
  // A number outside the range would index past the table; it is treated as information, as in
  // standardCaption.
  Kind = NewKind >= MK_Information && NewKind <= MK_WarningEx ? NewKind : MK_Information;
  const Look& look = looks[Kind];
  ImageIndex = look.index;
  ImageColor = look.color;
  OkButton->setText(look.ok);
  QMargins m = scGPPanel_ContainerButton->layout()->contentsMargins();
  // Undoes the wide margin an earlier single-button kind may have left.
  m.setRight(5);
  scGPPanel_ContainerButton->layout()->setContentsMargins(m);
  btnAnnulla->setVisible(true);
  if (look.cancel.isEmpty())
    CentreSingleButton();
  else
    btnAnnulla->setText(look.cancel);
  if (Kind == MK_Input) scEdit_Input->setVisible(true);
  MessageImage->setPixmap(style()->standardIcon(look.pixmap).pixmap(48, 48));
  MessageImage->setStyleSheet(QStringLiteral("color: %1;").arg(rgbText(ImageColor)));
}

// The stretch pushes the button against the right margin, so that margin places it: 448 / 2 - 121
// / 2 - 4 = 224 - 60 - 4 = 160, and the button covers 167 to 288 of 448. The starting width is
// used, as fill calls this before the box is shown or grown.
void TMessageForm::CentreSingleButton() {
  btnAnnulla->setVisible(false);
  QMargins m = scGPPanel_ContainerButton->layout()->contentsMargins();
  const int containerWidth = kClientWidth - 2;
  m.setRight(containerWidth / 2 - kButtonWidth / 2 - 4);
  scGPPanel_ContainerButton->layout()->setContentsMargins(m);
}

void TMessageForm::GuardYes(int AfterMs) { MU_GuardYes(this, OkButton, btnAnnulla, AfterMs); }

// The guard belongs to the box, so nobody deletes it. Call this before the box is shown: the wait
// starts at the Show event, and without one Yes stays disabled.
void MU_GuardYes(QDialog* Box, QPushButton* Yes, QPushButton* No, int AfterMs) { new TYesGuard(Box, Yes, No, AfterMs); }

// The closer is stopped before done(), so a timed close already on its way finds Stopped() and
// cannot replace the person's answer.
void TMessageForm::finish(int result) {
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  done(result);
}

void TMessageForm::CloseAuto() {
  // The call was queued from the closer's thread; by now a button may have ended the box or it may
  // be hidden, and then the result must stay as it is.
  if (!_TTHCloseForm || _TTHCloseForm->Stopped() || !isVisible()) return;
  _TTHCloseForm->CloseThread();
  done(_IsMrOkCloseAuto ? MU_mrOk : MU_mrAbort);
}

// QDialog calls this for Escape. Its own version would end the box with QDialog::Rejected and not
// tell the closer.
void TMessageForm::reject() { finish(MU_mrAbort); }

void TMessageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The property limits the growth to the first show; without it each show would add another 15
  // percent. A height of 180 becomes 207.
  if (_LongMessage && !property("grown").toBool()) {
    setProperty("grown", true);
    resize(qRound(width() * 1.15), qRound(height() * 1.15));
    MessageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // A text longer than the box holds: the box grows downwards until all of it shows (within
  // the screen), never cutting its own text off.
  if (MessageLabel->isVisible() && !MessageLabel->text().isEmpty()) {
    // The label must have its new width before it is measured, as the wrapped height depends on
    // it.
    if (layout()) layout()->activate();
    const int need = MessageLabel->heightForWidth(MessageLabel->width());
    if (need > MessageLabel->height()) {
      // With a box 180 high, a label 60 high and a text that needs 110, the box becomes 180 + 110
      // - 60 = 230, or the available screen height if that is less.
      int grown = height() + need - MessageLabel->height();
      if (QScreen* screen = this->screen()) grown = std::min(grown, screen->availableGeometry().height());
      resize(width(), grown);
    }
  }
  // Comes after the resizing, since it uses the final size. On a free area of 1920 x 1080 at 0,0 a
  // box of 450 x 180 goes to 959 - 224, 539 - 89, which is 735,450.
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  if (_TTHCloseForm) _TTHCloseForm->Start();
  // winId() is an X window only on the xcb platform, so no timer is made elsewhere. It is created
  // once, runs while the box is visible, and hideEvent stops it.
  if (!keepInFront_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
    keepInFront_ = new QTimer(this);
    keepInFront_->setInterval(250);
    connect(keepInFront_, &QTimer::timeout, this, [this] {
      if (isVisible()) corvane::platform::raiseAboveOwnLaterWindows(winId());
    });
  }
  if (keepInFront_) keepInFront_->start();
}

void TMessageForm::hideEvent(QHideEvent* event) {
  if (keepInFront_) keepInFront_->stop();
  QDialog::hideEvent(event);
}

void TMessageForm::closeEvent(QCloseEvent* event) {
  // While the box is visible, QDialog's closeEvent goes on to reject() and so to finish, which
  // calls CloseThread a second time; it has to bear that.
  if (_TTHCloseForm) _TTHCloseForm->CloseThread();
  QDialog::closeEvent(event);
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
  // A missing "tag" property reads as 0, so this runs at the first focus only. Setting it to 1
  // below keeps a later focus from erasing the typed password or adding a second reveal button.
  if (watched == scEdit_Input && event->type() == QEvent::FocusIn && scEdit_Input->property("tag").toInt() == 0) {
    // First entry: the reveal button appears and the edit starts empty.
    auto* reveal = scEdit_Input->addAction(style()->standardIcon(QStyle::SP_DialogYesButton),
                                           QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("actReveal"));
    reveal->setCheckable(true);
    connect(reveal, &QAction::toggled, scEdit_Input, [this](bool on) {
      scEdit_Input->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    scEdit_Input->clear();
    scEdit_Input->setProperty("tag", 1);
  }
  if (watched == pan_title || watched == lblTitle) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) {
        dragging_ = true;
        // Where in the box it was grabbed, kept constant while moving: grabbed at 510,310 with the
        // box at 500,300 gives 10,10, and a pointer at 600,350 then puts the box at 590,340.
        dragOffset_ = me->globalPosition().toPoint() - frameGeometry().topLeft();
      }
    } else if (event->type() == QEvent::MouseMove && dragging_) {
      move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- MU_ functions ----

namespace {

// A box without a title carries the standard caption of its kind in the current language.
QString standardCaption(int kind) {
  switch (kind) {
    case MK_Confirmation:
    case MK_Input:
      return LF_StdDialogText(TStdDialogText::Confirm);
    case MK_Error:
      return LF_StdDialogText(TStdDialogText::Error);
    case MK_Warning:
    case MK_WarningEx:
      return LF_StdDialogText(TStdDialogText::Warning);
    default:
      return LF_StdDialogText(TStdDialogText::Information);
  }
}

// A box of a kind with its title and text.
void fill(TMessageForm& form, int Kind, const QString& Title, const QString& Text, const QStringList& Values,
          bool StayOnTop, bool LongMessage, bool OkOnAutoClose) {
  QMargins padding = form.scGPPanel_MiddleContainer->layout()->contentsMargins();
  padding.setRight(40);
  padding.setTop(25);
  form.scGPPanel_MiddleContainer->layout()->setContentsMargins(padding);
  form.SetTitle(Title.isEmpty() ? standardCaption(Kind) : LF_TradStrParams(Title, Values));
  form.MessageLabel->setText(LF_TradStrParams(Text, Values));
  // What a box says, in the debug log: the person's view of a run read back.
  GF_WriteLog(QStringLiteral("[TMessageForm.Show] ") + form.windowTitle() + QStringLiteral(": ") + form.MessageLabel->text());
  form._IsMrOkCloseAuto = OkOnAutoClose;
  form.ApplyKind(Kind);
  // Must be done before the show: Qt hides a visible window when its flags change.
  if (StayOnTop) form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  form._LongMessage = LongMessage;
}

int present(TMessageForm& form) {
  // The presenter's return value counts as the modal result, and no event loop runs here.
  if (gPresenter) return gPresenter->Present(form);
  return form.exec();
}

}  // namespace

int MU_ShowMessageForm(int Kind, const QString& Title, const QString& Text, const QStringList& Values,
                       bool AutoClose, int IntervalMs, bool StayOnTop, bool LongMessage, bool OkOnAutoClose) {
  // The box closes by itself exactly when the interval is above 0.
  Q_UNUSED(AutoClose);
  // The box lives on the stack and is gone on return, with its closer; the result is all that
  // remains.
  TMessageForm form(nullptr, IntervalMs);
  fill(form, Kind, Title, Text, Values, StayOnTop, LongMessage, OkOnAutoClose);
  return present(form);
}

// Blocks until the box has closed, as do the warning and the error below. With a single button
// there is no choice to report, so the result is dropped.
void MU_ShowInfo(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                 int IntervalMs) {
  MU_ShowMessageForm(MK_Information, Title, Text, Values, AutoClose, IntervalMs);
}

void MU_ShowWarning(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                    int IntervalMs) {
  MU_ShowMessageForm(MK_Warning, Title, Text, Values, AutoClose, IntervalMs);
}

void MU_ShowError(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                  int IntervalMs) {
  MU_ShowMessageForm(MK_Error, Title, Text, Values, AutoClose, IntervalMs);
}

// Yes is MU_mrOk; No, Escape and the close button all give MU_mrAbort.
int MU_ShowConfirm(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                   int IntervalMs, bool StayOnTop, bool LongMessage) {
  return MU_ShowMessageForm(MK_Confirmation, Title, Text, Values, AutoClose, IntervalMs, StayOnTop, LongMessage);
}

namespace {

// Marks a guarded question open for as long as it lives; not taken (and logged) when the same
// question is open already: it is then answered No at once rather than stacked on it.
class TOpenQuestion {
 public:
  TOpenQuestion(const QString& Title, const QStringList& Values) : title_(Title) {
    QStringList& open = openGuardedQuestions();
    // The untranslated title alone is compared: two questions with the same title but different
    // Values or text count as the same one.
    if (open.contains(Title)) {
      GF_WriteLog(QStringLiteral("[TMessageForm.GuardYes] ") + LF_TradStrParams(Title, Values) +
                      QStringLiteral(": not asked, the same question is open"),
                  true);
      return;
    }
    open.append(Title);
    taken_ = true;
  }
  ~TOpenQuestion() {
    // A question that was refused leaves the entry alone, as it belongs to the one still open.
    if (taken_) openGuardedQuestions().removeOne(title_);
  }
  // A copy would remove the title a second time, so there is none.
  TOpenQuestion(const TOpenQuestion&) = delete;
  TOpenQuestion& operator=(const TOpenQuestion&) = delete;
  bool Taken() const { return taken_; }

 private:
  const QString title_;
  bool taken_ = false;
};

// Shows a prepared box without a modal loop of its own and returns; Answer(modal result) runs
// once the box has closed and its own events are over. A test's presenter answers at once.
void presentLater(std::unique_ptr<TMessageForm> Form, std::function<void(int Result)> Answer) {
  // Here the answer runs before this function returns, with the box already destroyed; callers
  // must be ready for both orders.
  if (gPresenter) {
    const int result = gPresenter->Present(*Form);
    Form.reset();
    Answer(result);
    return;
  }
  // From here the box belongs to nobody but itself; the finished handler frees it.
  TMessageForm* box = Form.release();
  box->setModal(false);
  QObject::connect(box, &QDialog::finished, box, [box, Answer = std::move(Answer), once = false](int Result) mutable {
    // Answer is moved out at the first signal, so a second one would call an empty function.
    if (once) return;
    once = true;
    box->deleteLater();
    // The application is the timer's context, not the box, so the answer still runs when the box
    // is deleted first. For the same reason it carries its own copies and does not touch the box.
    QTimer::singleShot(0, qApp, [Answer = std::move(Answer), Result]() mutable { Answer(Result); });
  });
  box->show();
}

// A guarded confirmation box, not shown yet.
std::unique_ptr<TMessageForm> guardedForm(const QString& Title, const QString& Text, const QStringList& Values,
                                          int YesAfterMs, bool StayOnTop) {
  // Interval 0 means no closer: a guarded question waits for the person.
  auto form = std::make_unique<TMessageForm>(nullptr, 0);
  fill(*form, MK_Confirmation, Title, Text, Values, StayOnTop, false, false);
  form->GuardYes(YesAfterMs);
  return form;
}

}  // namespace

int MU_ShowGuardedConfirm(const QString& Title, const QString& Text, const QStringList& Values, int YesAfterMs,
                          bool StayOnTop) {
  const TOpenQuestion open(Title, Values);
  if (!open.Taken()) return MU_mrAbort;
  // The temporary box lasts until present has returned; the title is released after that, when
  // open goes out of scope.
  return present(*guardedForm(Title, Text, Values, YesAfterMs, StayOnTop));
}

void MU_AskGuardedConfirm(const QString& Title, const QString& Text, const QStringList& Values, int YesAfterMs,
                          std::function<void(bool Yes)> OnAnswer, bool StayOnTop) {
  // Held by pointer because the answer below becomes a std::function, which needs copyable
  // captures, and TOpenQuestion cannot be copied.
  auto open = std::make_unique<TOpenQuestion>(Title, Values);
  // Read now, because open is moved into the answer and is null afterwards.
  const bool taken = open->Taken();
  // The answer is acted on with the question still counted open; what it raises ends here.
  auto answer = [open = std::shared_ptr<TOpenQuestion>(std::move(open)), OnAnswer = std::move(OnAnswer),
                 Title](int Result) mutable {
    if (OnAnswer)
      UN_Guard(QStringLiteral("TMessageForm.GuardYes ") + Title, [&] { OnAnswer(Result == MU_mrOk); });
    // Releases the title only after OnAnswer is through: asking the same question from inside
    // OnAnswer gets No at once.
    open.reset();
  };
  if (!taken) {
    // The refusal reaches OnAnswer as false before this function returns.
    answer(MU_mrAbort);
    return;
  }
  presentLater(guardedForm(Title, Text, Values, YesAfterMs, StayOnTop), std::move(answer));
}

void MU_ShowMessageFormLater(int Kind, const QString& Title, const QString& Text, const QStringList& Values,
                             int IntervalMs, std::function<void(int Result)> OnResult, bool StayOnTop,
                             bool LongMessage, bool OkOnAutoClose) {
  auto form = std::make_unique<TMessageForm>(nullptr, IntervalMs);
  fill(*form, Kind, Title, Text, Values, StayOnTop, LongMessage, OkOnAutoClose);
  presentLater(std::move(form), [OnResult = std::move(OnResult), Title](int Result) {
    // An empty OnResult is allowed; the box is shown all the same.
    if (OnResult) UN_Guard(QStringLiteral("TMessageForm.Show ") + Title, [&] { OnResult(Result); });
  });
}

int MU_ShowWarningEx(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                     int IntervalMs, bool StayOnTop, bool LongMessage, bool OkOnAutoClose) {
  return MU_ShowMessageForm(MK_WarningEx, Title, Text, Values, AutoClose, IntervalMs, StayOnTop, LongMessage,
                            OkOnAutoClose);
}

QString MU_InputMessageForm(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                            int IntervalMs) {
  Q_UNUSED(Text);
  Q_UNUSED(AutoClose);
  TMessageForm form(nullptr, IntervalMs);
  // Set directly, without ApplyKind: this box has no icon and its own button texts, so padding,
  // texts and visibility are set by hand below. An empty title gets no standard caption here.
  form.Kind = MK_Input;
  form.scGPPanel_ImageInfo->setVisible(false);
  QMargins padding = form.scGPPanel_MiddleContainer->layout()->contentsMargins();
  padding.setLeft(40);
  padding.setRight(40);
  padding.setTop(37);
  form.scGPPanel_MiddleContainer->layout()->setContentsMargins(padding);
  // The lock sits inside the edit at its left end.
  form.scEdit_Input->addAction(form.style()->standardIcon(QStyle::SP_DialogSaveButton), QLineEdit::LeadingPosition);
  form.SetTitle(LF_TradStrParams(Title, Values));
  form.MessageLabel->setVisible(false);
  form.OkButton->setText(LF_TradStr(QStringLiteral("Unlock")));
  form.btnAnnulla->setText(LF_TradStr(QStringLiteral("Abort")));
  form.btnAnnulla->setVisible(true);
  form.scEdit_Input->clear();
  form.scEdit_Input->setVisible(true);
  form.scGPCharImage_LockInsAccount->setVisible(false);
  // A confirmed empty edit returns an empty string. Any other ending returns the fixed word Abort,
  // untranslated whatever language the button shows, so callers must compare with that word.
  if (present(form) == MU_mrOk) return form.scEdit_Input->text();
  return QStringLiteral("Abort");
}

QString MU_InputBox(const QString& Title, const QString& Text, const QStringList& Values, bool AutoClose,
                    int IntervalMs) {
  return MU_InputMessageForm(Title, Text, Values, AutoClose, IntervalMs);
}
