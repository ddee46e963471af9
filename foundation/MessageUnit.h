#pragma once
// The program's message boxes: one styled modal box (TMessageForm) and the MU_ functions that
// fill it. Title and text are translated first and "@1".."@n" filled from the values; a box
// with an interval above 0 closes by itself after it. Modal results: 1 = OK/Yes, 3 = No,
// Abort, the close button or an automatic close (1 for an automatic close when asked).
//
// A box given no title shows the standard caption of its kind (LF_StdDialogText).
//
// Boxes are shown through a presenter: the default one runs the box modally; a test installs
// its own (MU_SetPresenter) to look at each box and answer it without a person.

#include <QDialog>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

#include "UN_ThreadKit.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TMessageForm;

inline constexpr int MU_mrOk = 1;
inline constexpr int MU_mrAbort = 3;
// How long a guarded question shows before its Yes counts (MU_ShowGuardedConfirm).
inline constexpr int MU_kGuardedYesAfterMs = 1000;

// Kinds of box (first argument of MU_ShowMessageForm).
enum TMessageKind : int {
  MK_Information = 0,
  MK_Confirmation = 1,
  MK_Error = 2,
  MK_Warning = 3,
  MK_Input = 4,
  MK_WarningEx = 5,
};

// Shows a prepared box and returns its modal result.
class IMessageBoxPresenter {
 public:
  virtual ~IMessageBoxPresenter() = default;
  virtual int Present(TMessageForm& Form) = 0;
};
// nullptr restores the default presenter (a modal loop).
void MU_SetPresenter(IMessageBoxPresenter* Presenter);

// Waits for the interval of a box on a thread of its own and closes the box on the main
// thread when it has passed.
class TTHCloseForm {
 public:
  // Milliseconds of a monotonic clock; tests may replace it before a box is shown.
  static std::function<int64_t()> Clock;

  TTHCloseForm(TMessageForm* Form, int IntervalMs);
  ~TTHCloseForm();  // asks the thread to stop and waits for it
  TTHCloseForm(const TTHCloseForm&) = delete;
  TTHCloseForm& operator=(const TTHCloseForm&) = delete;

  void Start();
  // Asks the thread to stop; from then on it does not touch the box.
  void CloseThread() { _CloseThread = true; }
  bool Stopped() const { return _CloseThread; }

  TMessageForm* const _MSGForm;
  const int _CloseTimerInterval;
  std::atomic<bool> _CloseThread{false};

 private:
  // One look at the clock; false once the box was closed or the thread asked to stop.
  bool Tick(const std::function<int64_t()>& Now, int64_t Start);
  TPeriodicLoop loop_{QStringLiteral("TTHCloseForm.Execute")};
  bool started_ = false;
};

class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  // CloseIntervalMs above 0 gives the box its closer.
  TMessageForm(QWidget* Owner, int CloseIntervalMs);
  ~TMessageForm() override;

  // Controls (named as in the language table's section "MessageForm").
  QFrame* scGPPanel_MainContent;
  QFrame* pan_title;
  QLabel* lblTitle;
  QLabel* imgMainIcon;
  QToolButton* CloseButton_MU;
  QFrame* MiddlePannel;
  QFrame* scGPPanel_ImageInfo;
  QLabel* MessageImage;
  QFrame* scGPPanel_MiddleContainer;
  QLabel* MessageLabel;
  QLineEdit* scEdit_Input;
  QLabel* scGPCharImage_LockInsAccount;
  QFrame* scGPPanel_ContainerButton;
  QPushButton* btnAnnulla;
  QPushButton* OkButton;

  TTHCloseForm* _TTHCloseForm = nullptr;
  bool _LongMessage = false;
  bool _IsMrOkCloseAuto = false;

  // What the box shows: kind, icon index and colour (0xRRGGBB).
  int Kind = MK_Information;
  int ImageIndex = 90;
  uint32_t ImageColor = 0;

  QString Title() const;
  void SetTitle(const QString& Title);
  // Applies the buttons, icon and colour of a kind.
  void ApplyKind(int NewKind);
  // Hides btnAnnulla and places OkButton in the middle of the button row.
  void CentreSingleButton();
  // MU_GuardYes on OkButton and btnAnnulla.
  void GuardYes(int AfterMs);

  // Called by the closer on the main thread.
  void CloseAuto();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void reject() override;

 private:
  void finish(int result);
  QPoint dragOffset_;
  bool dragging_ = false;
  // While the box is shown it stays in front of windows of the programs this one started
  // (a viewer that opens after the question does not hide it).
  QTimer* keepInFront_ = nullptr;
};

// A question a stray key or click cannot answer yes: No is the default and has the focus, so
// Return and Escape answer it; Yes is off until the box has been shown for AfterMs of the
// boxes' clock (TTHCloseForm::Clock). Where the buttons are once it shows, each press of Yes
// before its moment, and the moment it takes effect are logged with the box's class and title
// ("[TMessageForm.GuardYes] Title: ..."). Called before the box is shown.
void MU_GuardYes(QDialog* Box, QPushButton* Yes, QPushButton* No, int AfterMs);

int MU_ShowMessageForm(int Kind, const QString& Title, const QString& Text, const QStringList& Values,
                       bool AutoClose = false, int IntervalMs = 0, bool StayOnTop = false, bool LongMessage = false,
                       bool OkOnAutoClose = false);
void MU_ShowInfo(const QString& Title, const QString& Text, const QStringList& Values = {}, bool AutoClose = false,
                 int IntervalMs = 0);
void MU_ShowWarning(const QString& Title, const QString& Text, const QStringList& Values = {},
                    bool AutoClose = false, int IntervalMs = 0);
void MU_ShowError(const QString& Title, const QString& Text, const QStringList& Values = {}, bool AutoClose = false,
                  int IntervalMs = 0);
int MU_ShowConfirm(const QString& Title, const QString& Text, const QStringList& Values = {}, bool AutoClose = false,
                   int IntervalMs = 0, bool StayOnTop = false, bool LongMessage = false);
// MU_ShowConfirm with its Yes guarded (TMessageForm::GuardYes): No answers a key pressed by
// chance, and Yes counts only once the question has been shown for YesAfterMs. One at a time:
// the same question (by its title) asked while it is open is answered No without a box. The
// form of every question that another computer's message raises.
int MU_ShowGuardedConfirm(const QString& Title, const QString& Text, const QStringList& Values, int YesAfterMs,
                          bool StayOnTop = false);
int MU_ShowWarningEx(const QString& Title, const QString& Text, const QStringList& Values = {},
                     bool AutoClose = false, int IntervalMs = 0, bool StayOnTop = false, bool LongMessage = false,
                     bool OkOnAutoClose = false);
// The typed text, or "Abort" when the prompt was not confirmed.
QString MU_InputBox(const QString& Title, const QString& Text, const QStringList& Values = {},
                    bool AutoClose = false, int IntervalMs = 0);
QString MU_InputMessageForm(const QString& Title, const QString& Text, const QStringList& Values = {},
                            bool AutoClose = false, int IntervalMs = 0);
